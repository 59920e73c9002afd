// Table maintenance of TNimbTable: importing any dataset into a new table,
// restructuring a table to new definitions and repairing a damaged table by
// copying it record by record. Dataset layer.
#include "engine/dataset/NimbTableMaintenanceInternal.h"

#include "engine/storage/NTblEngineBlob.h"
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"
#include "platform/data/DataSource.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

namespace smulo {

using namespace maintenance;

namespace {

// Relies only on the numeric range of TFieldType: a type counts as a BLOB when its value lies from
// ftBlob to ftTypedBinary, both ends included.
bool IsBlobFieldType(TFieldType type)
{
    return type >= ftBlob && type <= ftTypedBinary;
}

// Folds only the ASCII letters A to Z, with no locale, so comparing names through it ignores ASCII
// case alone.
std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A closed helper table at the same location as `like`.
void PlaceBeside(TNimbTable &table, const TNimbTable &like, bool inMemory, bool temporary, bool cacheEnabled)
{
    // Copying the session, database name and database file name makes the helper resolve to the
    // same place as `like`; the table name is left for the caller to set, and the helper is not
    // opened here.
    table.SetSessionName(like.SessionName());
    table.SetDatabaseName(like.DatabaseName());
    table.SetDatabaseFileName(like.DatabaseFileName());
    table.SetInMemory(inMemory);
    table.SetTemporary(temporary);
    table.SetCacheEnabled(cacheEnabled);
}

// The whole BLOB value of `from` into `to`.
void CopyBlob(TDataSet &source, TField &from, TDataSet &target, TField &to)
{
    std::unique_ptr<TStream> in = source.CreateBlobStream(from, bmRead);
    std::unique_ptr<TStream> out = target.CreateBlobStream(to, bmWrite);
    out->CopyFrom(*in, 0);
}

} // namespace

// ------------------------------------------------------------------ ImportTable

bool TNimbTable::ImportTable(TDataSource *source, const TIndexDefs *indexDefs, std::string &log)
{
    // The session lock is held for the whole import, including the record loop.
    TNimbSessionLock lock(Session());
    if (Active())
        throw Exception("Error in TNimbDataset.InternalImportTable - table is opened.");
    // The dbfTable flag is set for the call and cleared on exit only when this call was the one
    // that set it.
    TFlagHold hold(*this, dbfTable);
    {
        // The manager is released at the end of this block, before the table is created;
        // DatasetCount above zero means another dataset still has this table open.
        TNimbDataManager *dm = qzGetDataManager(tableName_, DatabaseManager(), StoreModeOf(temporary_, inMemory_));
        TManagerHold release(dm);
        if (dm->DatasetCount() > 0)
            throw Exception("TNimbDataSet.InternalImportTable - Table is busy, table " + tableName_);
    }
    if (source == nullptr)
        throw Exception("Error in TNimbDataset.ImportTable - dataSource 0 pointer.");
    TDataSet *data = source->DataSet();
    if (data == nullptr)
        throw Exception("Error in TNimbDataset.ImportTable - dataSet 0 pointer.");
    // Importing a table into itself would read and write the same records, so it is refused.
    if (data == this)
        throw Exception("Error in TNimbDataset.ImportTable - a table cannot be imported into itself.");
    // result starts true; a truncated name, a skipped field or a failed record turns it false, but
    // the import goes on.
    log.clear();
    bool result = true;
    Close();
    FieldDefs().Clear();
    indexDefs_.Clear();
    // A source that is open may still have empty FieldDefs until they are updated from its fields.
    if (data->FieldDefs().Count() == 0 && data->Active())
        data->FieldDefs().Update();
    if (data->FieldDefs().Count() == 0)
        throw Exception("Error in TNimbDataset.ImportTable - dataSet.FieldDefs 0 pointer.");

    // Field definitions by the type mapping.
    const TFieldDefs &sourceDefs = data->FieldDefs();
    std::vector<std::string> skipped;
    std::string autoIncField;
    for (int i = 0; i < sourceDefs.Count(); ++i) {
        const TFieldDef &def = sourceDefs.Items(i);
        std::string name = def.Name();
        // A cut name is what the new table stores, while later steps look fields up by the
        // source's full name.
        if (static_cast<int>(name.size()) > TNimbDataManager::kMaxNameLength) {
            name.resize(TNimbDataManager::kMaxNameLength);
            result = false;
            log += "Field name longer than " + std::to_string(TNimbDataManager::kMaxNameLength) +
                   " chars is not supported! FieldName = " + name + " is truncated.\r\n";
        }
        TFieldType type = def.DataType();
        int size = 0;
        // Example of the mapping: ftFixedChar becomes ftString with the source size, ftBCD becomes
        // ftFloat with size 0, and the OLE and typed-binary types become ftBlob. ftAutoInc is kept
        // and its name remembered so that its values become row ids.
        switch (type) {
        case ftString:
        case ftFixedChar:
            type = ftString;
            size = def.Size();
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean:
        case ftLargeint:
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftBlob:
        case ftMemo:
        case ftGraphic:
        case ftFmtMemo:
            break;
        case ftBCD:
            type = ftFloat;
            break;
        case ftAutoInc:
            autoIncField = def.Name();
            break;
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
            type = ftBlob;
            break;
        case ftWideString:
        case ftFloat:
        case ftCurrency:
        case ftBytes:
            size = def.Size();
            break;
        // An unsupported type is left out of the new table, and its name is kept so that indexes
        // using it can be dropped below.
        default:
            skipped.push_back(def.Name());
            result = false;
            log += "Field type not supported! FieldName = " + def.Name() + ". Field skipped.\r\n";
            continue;
        }
        FieldDefs().Add(name, type, size, def.Required());
    }
    // The log line is written before the throw, so a caller that catches the exception still finds
    // the reason in `log`.
    if (FieldDefs().Count() == 0) {
        log += "All fields in table were skipped, so table is also skipped.\r\n";
        throw Exception("Cannot create table without fields");
    }
    if (indexDefs != nullptr) {
        for (int i = 0; i < indexDefs->Count(); ++i) {
            const TIndexDef &def = indexDefs->Items(i);
            if (def.Name().empty())
                continue;
            // The match is a case-insensitive substring test on the whole field list. A skipped
            // field "Id" therefore drops an index on "UserId;Name", because "userid" contains
            // "id".
            const std::string fields = Lower(def.Fields());
            const bool usesSkipped = std::any_of(skipped.begin(), skipped.end(), [&](const std::string &name) {
                return fields.find(Lower(name)) != std::string::npos;
            });
            if (usesSkipped) {
                log += "Index contains skipped field! IndexName = " + def.Name() + ". Index skipped.\r\n";
                continue;
            }
            TIndexOptions options;
            // Only these four options are carried over; any other option of the source index is
            // dropped.
            for (TIndexOption option : {ixPrimary, ixUnique, ixDescending, ixCaseInsensitive})
                if (def.Options().Contains(option))
                    options.Include(option);
            TIndexDef &copy = indexDefs_.Add(def.Name(), def.Fields(), options);
            copy.SetDescFields(def.DescFields());
            copy.SetCaseInsFields(def.CaseInsFields());
        }
    }

    // A BLOB field whose first value is a bitmap becomes a graphic field.
    data->First();
    // Only the first record is looked at. A source field that is null there, or is not a BLOB,
    // keeps its mapped type, and a stream that cannot be read is ignored.
    if (!data->Eof()) {
        for (int i = 0; i < sourceDefs.Count(); ++i) {
            TField *field = data->FindField(sourceDefs.Items(i).Name());
            TFieldDef *target = FieldDefs().FindDef(sourceDefs.Items(i).Name());
            if (!field || !target || !IsBlobFieldType(field->DataType()) || field->IsNull())
                continue;
            try {
                std::unique_ptr<TStream> stream = data->CreateBlobStream(*field, bmRead);
                if (IsStreamGraphic(*stream))
                    target->SetDataType(ftGraphic);
            } catch (const std::exception &) {
            }
        }
    }

    // Failing to create or open the new table is reported through the log and the return value,
    // not by an exception.
    try {
        CreateTable();
    } catch (const std::exception &) {
        log += "\r\nTable cannot be created!";
        return false;
    }
    try {
        Open();
    } catch (const std::exception &) {
        log += "\r\nTable cannot be opened!";
        return false;
    }

    double percent = 0;
    const int count = data->RecordCount();
    // The tiny total keeps 100.0 / total finite when the source is empty; the loop then does not
    // run.
    const double total = count == 0 ? 0.000001 : count;
    // The source's autoinc field is left out of the value copy below; its value is used only as
    // the row id.
    TField *sourceAutoInc = autoIncField.empty() ? nullptr : data->FindField(autoIncField);
    int recordNo = 0;
    for (data->First(); !data->Eof(); data->Next()) {
        ++recordNo;
        // Progress is reported before each record, as the share of records already done. With 4
        // records the values are 0, 25, 50 and 75, then 100 after the loop.
        if (OnProgress())
            OnProgress()(*this, percent, qzppImport);
        try {
            Append();
            for (int i = 0; i < data->FieldCount(); ++i) {
                TField &from = data->Fields()[i];
                // Only data fields are copied, so calculated and lookup fields of the source are
                // skipped.
                if (from.FieldKind() != fkData || &from == sourceAutoInc)
                    continue;
                TField *to = FindField(from.FieldName());
                if (to == nullptr || from.IsNull())
                    continue;
                // The switch is on the target's type, and each case reads the source through the
                // matching accessor, so a source ftFixedChar arrives through AsString.
                switch (to->DataType()) {
                case ftString:
                case ftFixedChar:
                    to->SetAsString(from.AsString());
                    break;
                case ftSmallint:
                case ftInteger:
                case ftWord:
                    to->SetAsInteger(from.AsInteger());
                    break;
                case ftLargeint:
                    to->SetAsLargeInt(from.AsLargeInt());
                    break;
                case ftBoolean:
                    to->SetAsBoolean(from.AsBoolean());
                    break;
                case ftFloat:
                case ftCurrency:
                case ftBCD:
                    to->SetAsFloat(from.AsFloat());
                    break;
                case ftDate:
                case ftTime:
                case ftDateTime:
                    to->SetAsDateTime(from.AsDateTime());
                    break;
                case ftBytes:
                case ftWideString:
                    to->Assign(from);
                    break;
                case ftBlob:
                case ftMemo:
                case ftGraphic:
                case ftFmtMemo:
                    // A BLOB value is copied only when the source type lies in the range ftBlob to
                    // ftFmtMemo.
                    if (from.DataType() >= ftBlob && from.DataType() <= ftFmtMemo)
                        CopyBlob(*data, from, *this, *to);
                    break;
                default:
                    break;
                }
            }
            // The source's row id is kept when it is free; the last row id
            // never goes down.
            if (sourceAutoInc != nullptr && !sourceAutoInc->IsNull() && sourceAutoInc->AsInteger() > 0)
                DataManager()->SetRowID(ActiveBuffer(), sourceAutoInc->AsInteger());
            // A record that fails is logged with its 1-based number, and the loop goes on with the
            // next record.
            Post();
        } catch (const std::exception &) {
            result = false;
            log += "Insert records error, record number = !" + std::to_string(recordNo) + "\r\n";
            // If the record is still being inserted, one more Post is tried; if that also fails,
            // the record is cancelled so that the next Append starts from browse state.
            if (State() == dsInsert) {
                try {
                    Post();
                } catch (const std::exception &) {
                    Cancel();
                }
            }
        }
        percent += 100.0 / total;
    }
    if (OnProgress())
        OnProgress()(*this, 100, qzppImport);
    return result;
}

// ------------------------------------------------------------------ RestructureTable

void TNimbTable::RestructureTable(bool encrypted, const std::string &password, TCompressionLevel blobCompression,
                                  int blobBlockSize)
{
    // As in ImportTable, the table must be closed and no other dataset may be using it.
    TNimbSessionLock lock(Session());
    if (Active())
        throw Exception("Error in TNimbDataset.InternalRestructureTable - table is opened.");
    TFlagHold hold(*this, dbfTable);
    TNimbDatabaseManager *manager = DatabaseManager();
    const int storeMode = StoreModeOf(temporary_, inMemory_);
    {
        TNimbDataManager *dm = qzGetDataManager(tableName_, manager, storeMode);
        TManagerHold release(dm);
        if (dm->DatasetCount() > 0)
            throw Exception("TNimbDataSet.InternalRestructureTable - Table is busy, table " + tableName_);
    }
    // Any exchange that a crash cut short is finished or undone first, so that files left under
    // "_rebuild" or "_swap" are not mixed into this rebuild.
    RecoverTableMaintenance(manager, tableName_, storeMode);
    // While the mark lives, RecoverTableBeforeUse returns at once for this table, so the rebuild
    // files that exist during the copy are not taken for a crashed exchange.
    TMaintenanceMark mark(manager, tableName_);
    const std::string rebuild = RebuildName(tableName_);

    // The old table, read only.
    TNimbTable backup;
    PlaceBeside(backup, *this, inMemory_, temporary_, cacheEnabled_);
    backup.SetTableName(tableName_);
    backup.SetPassword(password_);
    backup.SetReadOnly(true);
    // The old table is opened with its current password; the new password applies only to the new
    // table.
    backup.Open();

    // The new table beside it.
    TNimbTable target;
    PlaceBeside(target, *this, inMemory_, temporary_, cacheEnabled_);
    target.SetTableName(rebuild);
    // These definitions come from InternalInitFieldDefs and may have been changed by the caller
    // since. CopyIndexDefs leaves out the automatic "@..." indexes.
    target.FieldDefs().Assign(restructureFieldDefs_);
    CopyIndexDefs(restructureIndexDefs_, target.IndexDefs());
    target.SetBLOBBlockSize(blobBlockSize);
    target.SetEncrypted(encrypted);
    target.SetPassword(password);
    target.SetBLOBCompression(blobCompression);
    // The automatic indexes are made again by the new table itself.
    target.SetAutoIndexes(autoIndexes_);
    // Giving up closes both tables and deletes only the "_rebuild" files, ignoring errors on the
    // way, so the old table stays as it was.
    auto abandon = [&]() {
        try {
            target.Close();
        } catch (...) {
        }
        try {
            backup.Close();
        } catch (...) {
        }
        try {
            FreeIdleManager(rebuild, manager, storeMode);
            DeleteTableFiles(manager, rebuild, storeMode);
        } catch (...) {
        }
    };
    try {
        target.CreateTable();
        target.Open();
    } catch (const std::exception &e) {
        abandon();
        throw Exception(std::string("Error in TNimbDataset.RestructureTable - ") + e.what());
    }

    double percent = 0;
    const int count = backup.RecordCount();
    const double total = count == 0 ? 0.000001 : count;
    try {
        for (backup.First(); !backup.Eof(); backup.Next()) {
            if (OnProgress())
                OnProgress()(*this, percent, qzppRestructure);
            target.Append();
            for (int i = 0; i < backup.FieldCount(); ++i) {
                TField &from = backup.Fields()[i];
                // A null value is not copied, so the target field keeps whatever Append gave it.
                if (from.FieldKind() != fkData || from.IsNull())
                    continue;
                TField *to = target.FindField(from.FieldName());
                // Example of the positional match: old column 2 "Qty" and new column 2 "Quantity"
                // are both ftInteger, and the old table has no "Quantity", so the value goes to
                // "Quantity".
                if (to == nullptr && i < target.FieldCount()) {
                    // A column whose name changed: same place, same type.
                    TField &candidate = target.Fields()[i];
                    if (backup.FindField(candidate.FieldName()) == nullptr && candidate.DataType() == from.DataType())
                        to = &candidate;
                }
                if (to == nullptr)
                    continue;
                // Unlike the import, the switch here is on the source type, and the target
                // receives the value through the matching setter.
                switch (from.DataType()) {
                case ftString:
                case ftMemo:
                case ftFmtMemo:
                case ftFixedChar:
                    to->SetAsString(from.AsString());
                    break;
                case ftSmallint:
                case ftInteger:
                case ftWord:
                    to->SetAsInteger(from.AsInteger());
                    break;
                case ftBoolean:
                    to->SetAsBoolean(from.AsBoolean());
                    break;
                case ftFloat:
                case ftCurrency:
                case ftBCD:
                    to->SetAsFloat(from.AsFloat());
                    break;
                case ftDate:
                case ftTime:
                case ftDateTime:
                    to->SetAsDateTime(from.AsDateTime());
                    break;
                case ftAutoInc:
                    // An autoinc value becomes the row id of the new record when the target is
                    // also autoinc; otherwise it is stored as a plain integer.
                    if (to->DataType() == ftAutoInc)
                        target.DataManager()->SetRowID(target.ActiveBuffer(), from.AsInteger());
                    else
                        to->SetAsInteger(from.AsInteger());
                    break;
                case ftBlob:
                case ftGraphic:
                    // BLOB and graphic values go only to a BLOB-type target. Memos were handled
                    // above as text.
                    if (IsBlobFieldType(to->DataType()))
                        CopyBlob(backup, from, target, *to);
                    break;
                case ftWideString:
                case ftBytes:
                    to->Assign(from);
                    break;
                case ftLargeint:
                    to->SetAsLargeInt(from.AsLargeInt());
                    break;
                default:
                    break;
                }
            }
            target.Post();
            percent += 100.0 / total;
        }
        // Row ids of records deleted at the end are not given out again.
        const int32_t lastRowID = backup.DataManager()->LastRowID();
        // With old row ids 1, 2 and 3 and record 3 deleted, the old last row id is 3 and the copy
        // ends at 2, so it is raised to 3.
        if (lastRowID > target.DataManager()->LastRowID())
            target.DataManager()->SetLastRowID(lastRowID);
        // Everything reaches the file before the old table is given up.
        target.FlushBuffers();
        // Both tables are closed before the exchange, which frees the idle managers and renames
        // their files.
        target.Close();
        backup.Close();
    } catch (const std::exception &e) {
        abandon();
        throw Exception(std::string("Error in TNimbDataset.RestructureTable - error while saving data. Restructure "
                                    "aborted. ") +
                        e.what());
    }
    // Passing an empty keepOldAs means the old files are deleted once the new table is under the
    // name.
    ExchangeRebuilt(manager, tableName_, storeMode, "");
    // The definitions are cleared so that they are read again from the new file. The stored
    // properties are then set to match the table that now exists.
    FieldDefs().Clear();
    indexDefs_.Clear();
    indexDefsDue_ = true;
    blobBlockSize_ = blobBlockSize;
    encrypted_ = encrypted;
    password_ = password;
    blobCompression_ = blobCompression;
    if (OnProgress())
        OnProgress()(*this, 100, qzppRestructure);
}

// ------------------------------------------------------------------ RepairTable

bool TNimbTable::RepairTable(std::string &log)
{
    TNimbSessionLock lock(Session());
    // The name is copied up front so that every later step uses the same name.
    const std::string name = tableName_;
    if (Active())
        throw Exception("Error in TNimbDataset.InternalRepairTable - table is opened.");
    // The database flag, not the table flag, is held for the call; it is cleared on exit only when
    // this call set it.
    TFlagHold hold(*this, dbfOpened);
    TNimbDatabaseManager *manager = DatabaseManager();
    const int storeMode = StoreModeOf(temporary_, inMemory_);
    RecoverTableMaintenance(manager, name, storeMode);
    TMaintenanceMark mark(manager, name);
    // A repair needs the data file; the other three files can be made again below.
    if (!HasFile(manager, name + ".dat", storeMode))
        throw Exception("Error in TNimbDataset.InternalRepairTable - table \"" + name + "\" does not exist.");
    {
        TNimbDataManager *dm = qzGetDataManager(name, manager, storeMode);
        TManagerHold release(dm);
        if (dm->DatasetCount() > 0)
            throw Exception("TNimbDataSet.InternalRepairTable - Table is busy, table " + name);
    }
    log.clear();
    // Stays false until the source has opened and the new table exists. From there, any lost
    // value, bad record or open warning makes it false.
    bool result = false;

    // A lost index or BLOB file must not cost the records: they come back
    // empty (the BLOB values are then lost, the index is built again).
    for (const char *ext : {".idx", ".bif", ".bdf"}) {
        if (!HasFile(manager, name + ext, storeMode)) {
            // OpenFile with create set makes an empty file, which is closed again at once.
            TAbstractFile *file = manager->OpenFile(name + ext, storeMode, true, false, false);
            manager->CloseFile(file);
            log += "File " + name + ext + " was missing and is recreated empty.\r\n";
        }
    }

    // The old table, read only and tolerant of BLOB damage.
    TNimbDataManager *source = qzGetDataManager(name, manager, storeMode);
    TManagerHold releaseSource(source);
    // Repair mode makes the source tolerate BLOB damage. Read-only keeps the repair from writing
    // to the old files.
    source->SetRepairMode(true);
    source->SetReadOnly(true);
    source->SetPassword(password_);
    // Clearing the modes again matters because the same manager may serve later users of this
    // table.
    auto closeSource = [&]() {
        try {
            source->CloseTable();
        } catch (...) {
        }
        source->SetRepairMode(false);
        source->SetReadOnly(false);
    };
    // A non-zero result means the table could not be opened. The repair then returns false with
    // only the log, and no rebuild files have been made.
    const int opened = source->OpenTable();
    if (opened != 0) {
        closeSource();
        log += "Error in TNimbDataset.RepairTable - can not open table:" + name;
        if (!source->LastOpenError().empty())
            log += " (" + source->LastOpenError() + ")";
        return false;
    }

    const std::string rebuild = RebuildName(name);
    TNimbTable target;
    PlaceBeside(target, *this, inMemory_, temporary_, cacheEnabled_);
    target.SetTableName(rebuild);
    TIndexDefs sourceIndexes;
    // The new table takes the definitions stored in the file, without the automatic "@..."
    // indexes; those are made again through SetAutoIndexes below.
    ReadStoredDefs(*source, target.FieldDefs(), sourceIndexes, true);
    CopyIndexDefs(sourceIndexes, target.IndexDefs());
    target.SetBLOBCompression(static_cast<TCompressionLevel>(source->TableHeader().BLOBCompression));
    // 512 is used when the source reports no positive BLOB block size.
    target.SetBLOBBlockSize(source->BLOBBlockSize() > 0 ? source->BLOBBlockSize() : 512);
    target.SetEncrypted(source->Encrypted());
    target.SetPassword(source->Encrypted() ? source->Password() : std::string());
    // Indexes of single fields made automatically come back the same way.
    for (int k = 0; k < source->IndexCount(); ++k) {
        const std::string &indexName = source->Index(k).Header.IndexName;
        // Example with ID field "RowID": an index "@Name" turns automatic indexes on, while
        // "@RowID" alone does not.
        if (indexName.size() > 1 && indexName[0] == '@' && indexName != "@" + source->IDFieldName())
            target.SetAutoIndexes(true);
    }
    auto abandon = [&]() {
        try {
            target.Close();
        } catch (...) {
        }
        closeSource();
        try {
            FreeIdleManager(rebuild, manager, storeMode);
            DeleteTableFiles(manager, rebuild, storeMode);
        } catch (...) {
        }
    };
    try {
        target.CreateTable();
        target.Open();
    } catch (const std::exception &) {
        abandon();
        throw Exception("Error in TNimbDataset.RepairTable - invalid table structure.");
    }
    // Records the file no longer holds whole are lost: say so, and keep the
    // original.
    result = source->LastOpenError().empty();
    if (!result)
        log += source->LastOpenError() + "\r\n";
    // Records are written straight through the new table's data manager as raw record images, not
    // through dataset fields.
    TNimbDataManager *dm = target.DataManager();

    // Row ids: a record keeps its own unless it is not positive or already
    // given; then it gets the largest so far + 1.
    const int count = source->RecordCount();
    int32_t largest = 0;
    // The first pass finds the largest row id among the readable records. Example with ids 5, 5, 0
    // and 9: largest is 9, and the copies get 5, 10 (the duplicate), 11 (the zero) and 9.
    for (int i = 0; i < count; ++i) {
        try {
            largest = std::max(largest, source->RowID(source->GetRecord(i)));
        } catch (const std::exception &) {
        }
    }
    std::vector<int> blobFields;
    for (int f = 0; f < source->FieldCount(); ++f)
        if (IsBlobFieldType(source->FieldHeader(f).FieldType))
            blobFields.push_back(f);

    // Entries are slots numbered record × BLOB field count + BLOB field position, the same way
    // slot is computed below.
    const std::set<int> lost(source->LostBlobValues().begin(), source->LostBlobValues().end());
    double percent = 0;
    const double total = count == 0 ? 0.000001 : count;
    std::unordered_set<int32_t> given;
    // The buffer is sized for the new table. Each record is zeroed before the source record is
    // copied in, so bytes past the source record size stay zero.
    std::vector<uint8_t> image(static_cast<size_t>(dm->BufferSize()));
    try {
        for (int i = 0; i < count; ++i) {
            if (OnProgress())
                OnProgress()(*this, percent, qzppRepair);
            percent += 100.0 / total;
            // The BLOB values of one record are held here until the record is appended, because
            // they are written by its new record number.
            std::vector<std::unique_ptr<TMemoryStream>> blobs;
            try {
                std::fill(image.begin(), image.end(), 0);
                std::memcpy(image.data(), source->GetRecord(i), static_cast<size_t>(source->RecordSize()));
                // Text slots end within their field.
                for (int f = 0; f < source->FieldCount(); ++f) {
                    const TNTblFieldHeader &header = source->FieldHeader(f);
                    if (source->IsNull(image.data(), f) || header.FieldSize <= 0)
                        continue;
                    uint8_t *slot = image.data() + header.Offset;
                    // For a string of FieldSize 11 the byte at offset 10 is zeroed; a wide string
                    // gets its last two bytes zeroed.
                    if (header.FieldType == ftString || header.FieldType == ftFixedChar)
                        slot[header.FieldSize - 1] = 0;
                    else if (header.FieldType == ftWideString && header.FieldSize >= 2)
                        slot[header.FieldSize - 1] = slot[header.FieldSize - 2] = 0;
                }
                for (size_t b = 0; b < blobFields.size(); ++b) {
                    const int f = blobFields[b];
                    auto stream = std::make_unique<TMemoryStream>();
                    const bool hasValue = !source->IsNull(image.data(), f);
                    bool readable = true;
                    try {
                        if (hasValue)
                            source->ReadBLOBValue(stream.get(), f, i);
                    } catch (const std::exception &) {
                        // An unreadable value is dropped to empty, so the record is kept without
                        // it.
                        stream->Clear();
                        readable = false;
                    }
                    // With 2 BLOB fields, the second BLOB field of record i = 3 is slot 3 × 2 + 1
                    // = 7.
                    const int slot = i * static_cast<int>(blobFields.size()) + static_cast<int>(b);
                    // Loss is logged only when the value was not null and either could not be read
                    // or came back empty while its slot is listed as lost.
                    if (hasValue && (!readable || (stream->Size() == 0 && lost.count(slot) != 0))) {
                        result = false;
                        log += "Record #" + std::to_string(i + 1) + ": the value of field " +
                               source->FieldHeader(f).FieldName + " could not be recovered and is left empty.\r\n";
                    }
                    // An empty stream is stored as null, so nothing is written for it below.
                    dm->SetNull(image.data(), f, stream->Size() == 0);
                    blobs.push_back(std::move(stream));
                }
                int32_t rowID = source->RowID(image.data());
                if (rowID <= 0 || given.count(rowID) != 0)
                    rowID = ++largest;
                dm->SetRowID(image.data(), rowID);
                // The lock covers the append and the BLOB writes together, so recordNo is the
                // index of the record just appended.
                dm->Lock();
                try {
                    dm->AppendRecord(image.data(), 0);
                    const int recordNo = dm->RecordCount() - 1;
                    for (size_t b = 0; b < blobFields.size(); ++b) {
                        if (blobs[b]->Size() == 0)
                            continue;
                        blobs[b]->SetPosition(0);
                        dm->WriteBLOBValue(blobs[b].get(), blobFields[b], recordNo);
                    }
                } catch (...) {
                    dm->Unlock();
                    throw;
                }
                dm->Unlock();
                // An id is recorded as given only after its record is stored, so the id of a
                // record that failed can still be used later.
                given.insert(rowID);
            } catch (const std::exception &) {
                result = false;
                log += "Error in TNimbTable.RepairTable - error while saving data. Invalid record #" +
                       std::to_string(i + 1) + "\r\n";
            }
        }
        // Everything reaches the file before the old table is given up.
        target.FlushBuffers();
        target.Close();
    } catch (const std::exception &e) {
        abandon();
        throw Exception(std::string("Error in TNimbDataset.RepairTable - ") + e.what());
    }
    // The source is closed and its modes reset before the exchange renames its files.
    closeSource();
    // When anything was lost, the old table is kept under a free name such as "Orders_backup", or
    // "Orders_backup0" when that name is taken.
    const std::string keepAs = result ? std::string() : FreeBackupName(manager, name, storeMode);
    ExchangeRebuilt(manager, name, storeMode, keepAs);
    if (!result)
        log += "Errors occured while repairing table. Original table is copied as \"" + keepAs + "\"";
    // The index definitions are read again the next time they are needed, from the repaired table.
    indexDefsDue_ = true;
    if (OnProgress())
        OnProgress()(*this, 100, qzppRepair);
    return result;
}

} // namespace smulo
