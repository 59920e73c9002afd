// Table maintenance of TNimbTable: renaming, saving an in-memory table,
// the restructure definitions, the table password window hook, and the
// crash-safe exchange of a rebuilt table with the old one. Dataset layer.
//
// Rebuilding (RestructureTable, RepairTable) never touches the old table
// until the new one is complete: the new table is built as "<name>_rebuild",
// flushed and closed; then the old files move to "<name>_swap" (T.dat
// first, so that the name stops naming a table at once) and the new files
// move to the name (T.dat last, so that the name names a table only when
// every file is there); then "<name>_swap" is deleted. RecoverTableMaintenance
// completes or undoes an exchange a crash cut short.
#include "engine/dataset/NimbTableMaintenanceInternal.h"

#include "platform/core/Exception.h"

#include <mutex>

namespace smulo {

namespace maintenance {

const char *const kDatFirst[] = {".dat", ".idx", ".bif", ".bdf"};
const char *const kDatLast[] = {".bdf", ".bif", ".idx", ".dat"};

std::string RebuildName(const std::string &tableName)
{
    return tableName + "_rebuild";
}

std::string SwapName(const std::string &tableName)
{
    return tableName + "_swap";
}

bool HasFile(TNimbDatabaseManager *manager, const std::string &name, int storeMode)
{
    return manager->FileExists(name, storeMode);
}

bool HasAnyFile(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    for (const char *ext : kDatLast)
        if (HasFile(manager, tableName + ext, storeMode))
            return true;
    return false;
}

void DeleteTableFiles(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    for (const char *ext : kDatLast) {
        const std::string name = tableName + ext;
        if (HasFile(manager, name, storeMode) && !manager->DeleteFile(name, storeMode))
            throw Exception("Error in TNimbDataset - file " + name + " cannot be deleted.");
    }
}

void MoveTableFiles(TNimbDatabaseManager *manager, const std::string &from, const std::string &to, int storeMode,
                    bool datFirst)
{
    const char *const *order = datFirst ? kDatFirst : kDatLast;
    for (int i = 0; i < 4; ++i) {
        const std::string source = from + order[i];
        const std::string target = to + order[i];
        if (!HasFile(manager, source, storeMode))
            continue;
        if (HasFile(manager, target, storeMode) && !manager->DeleteFile(target, storeMode))
            throw Exception("Error in TNimbDataset - file " + target + " cannot be overwritten.");
        if (!manager->RenameFile(source, target, storeMode))
            throw Exception("Error in TNimbDataset - file " + source + " cannot be renamed.");
    }
}

void FreeIdleManager(const std::string &tableName, TNimbDatabaseManager *manager, int storeMode)
{
    TNimbDataManager *dm = qzGetDataManager(tableName, manager, storeMode);
    qzReleaseDataManager(dm);
}

void ExchangeRebuilt(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode,
                     const std::string &keepOldAs)
{
    const std::string rebuild = RebuildName(tableName);
    const std::string swap = SwapName(tableName);
    for (const std::string &name : {tableName, rebuild, swap})
        FreeIdleManager(name, manager, storeMode);
    DeleteTableFiles(manager, swap, storeMode);
    MoveTableFiles(manager, tableName, swap, storeMode, true);
    MoveTableFiles(manager, rebuild, tableName, storeMode, false);
    if (keepOldAs.empty())
        DeleteTableFiles(manager, swap, storeMode);
    else
        MoveTableFiles(manager, swap, keepOldAs, storeMode, false);
}

std::string FreeBackupName(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    std::string name = tableName + "_backup";
    for (int counter = 0; HasAnyFile(manager, name, storeMode); ++counter)
        name = tableName + "_backup" + std::to_string(counter);
    return name;
}

void ReadStoredDefs(TNimbDataManager &dm, TFieldDefs &fieldDefs, TIndexDefs &indexDefs, bool skipAutomatic)
{
    fieldDefs.Clear();
    for (int i = 0; i < dm.FieldCount(); ++i) {
        const TNTblFieldHeader &f = dm.FieldHeader(i);
        int size = 0;
        if (f.FieldType == ftString)
            size = f.FieldSize - 1;
        else if (f.FieldType == ftWideString)
            size = f.FieldSize - 2;
        else if (f.FieldType == ftBytes)
            size = f.FieldSize;
        fieldDefs.Add(f.FieldName.substr(0, TNimbDataManager::kMaxNameLength), f.FieldType, size, f.Required);
    }
    if (dm.TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc)
        fieldDefs.Add(dm.IDFieldName().substr(0, TNimbDataManager::kMaxNameLength), ftAutoInc, 0, false);
    indexDefs.Clear();
    for (int k = 0; k < dm.IndexCount(); ++k) {
        const TNTblIndex &index = dm.Index(k);
        const std::string indexName = index.Header.IndexName.substr(0, TNimbDataManager::kMaxNameLength);
        if (skipAutomatic && (indexName.empty() || indexName[0] == '@'))
            continue;
        std::string fields;
        std::string caseIns;
        std::string desc;
        for (int i = 0; i < index.Header.FieldCount(); ++i) {
            const int fieldNo = index.Header.FieldNos[static_cast<size_t>(i)];
            const std::string name =
                fieldNo < 0 || fieldNo >= dm.FieldCount() ? dm.IDFieldName() : dm.FieldHeader(fieldNo).FieldName;
            fields += (i ? ";" : "") + name;
            if (index.Header.FieldCaseInsensitive(i))
                caseIns += (caseIns.empty() ? "" : ";") + name;
            if (index.Header.FieldDescending(i))
                desc += (desc.empty() ? "" : ";") + name;
        }
        TIndexOptions options;
        const uint8_t bits = index.Header.Options;
        if (bits & kIdxPrimary)
            options.Include(ixPrimary);
        if (bits & kIdxUnique)
            options.Include(ixUnique);
        if (bits & kIdxDescending)
            options.Include(ixDescending);
        if (bits & kIdxCaseInsensitive)
            options.Include(ixCaseInsensitive);
        TIndexDef &def = indexDefs.Add(indexName, fields, options);
        def.SetCaseInsFields(caseIns);
        def.SetDescFields(desc);
    }
}

void CopyIndexDefs(const TIndexDefs &from, TIndexDefs &to)
{
    to.Clear();
    for (int i = 0; i < from.Count(); ++i) {
        const TIndexDef &def = from.Items(i);
        if (def.Name().empty() || def.Name()[0] == '@')
            continue;
        TIndexDef &copy = to.Add(def.Name().substr(0, TNimbDataManager::kMaxNameLength), def.Fields(), def.Options());
        copy.SetDescFields(def.DescFields());
        copy.SetCaseInsFields(def.CaseInsFields());
    }
}

} // namespace maintenance

using namespace maintenance;

// ------------------------------------------------------------------ recovery

void RecoverTableMaintenance(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    const std::string rebuild = RebuildName(tableName);
    const std::string swap = SwapName(tableName);
    if (!HasAnyFile(manager, rebuild, storeMode) && !HasAnyFile(manager, swap, storeMode))
        return;
    for (const std::string &name : {tableName, rebuild, swap})
        FreeIdleManager(name, manager, storeMode);
    if (HasFile(manager, tableName + ".dat", storeMode)) {
        // The exchange had not begun (a build was cut short) or had ended
        // (only deleting the old files was cut short): the name holds a
        // whole table.
        DeleteTableFiles(manager, rebuild, storeMode);
        DeleteTableFiles(manager, swap, storeMode);
        return;
    }
    if (HasFile(manager, rebuild + ".dat", storeMode)) {
        // The old table's T.dat had moved away: the new table is complete
        // (it was closed before the exchange began). Finish the exchange.
        MoveTableFiles(manager, tableName, swap, storeMode, true);
        MoveTableFiles(manager, rebuild, tableName, storeMode, false);
        DeleteTableFiles(manager, swap, storeMode);
        return;
    }
    if (HasFile(manager, swap + ".dat", storeMode)) {
        // No new table to finish with: the old one goes back.
        MoveTableFiles(manager, swap, tableName, storeMode, false);
        DeleteTableFiles(manager, rebuild, storeMode);
    }
}

// ------------------------------------------------------------------ password window

namespace {

std::mutex &PassDialogLock()
{
    static std::mutex lock;
    return lock;
}

TPassDialogFactory &PassDialogSlot()
{
    static TPassDialogFactory factory;
    return factory;
}

} // namespace

void SetPassDialogFactory(TPassDialogFactory factory)
{
    std::lock_guard<std::mutex> guard(PassDialogLock());
    PassDialogSlot() = std::move(factory);
}

bool qzTablePasswordQuery(TNimbDataManager &dataManager, const std::string &text)
{
    TPassDialogFactory factory;
    {
        std::lock_guard<std::mutex> guard(PassDialogLock());
        factory = PassDialogSlot();
    }
    if (!factory)
        return false;
    std::unique_ptr<TPassDialog> dialog = factory();
    if (!dialog)
        return false;
    std::string password;
    if (!dialog->Execute(text, password))
        return false;
    if (password.size() > 255)
        password.resize(255);
    dataManager.SetPassword(password);
    return true;
}

// ------------------------------------------------------------------ TNimbTable

void TNimbTable::InternalInitFieldDefs()
{
    TNimbSessionLock lock(Session());
    const bool wasOpen = IsOpenTable();
    if (!wasOpen)
        OpenTable();
    try {
        TNimbDataset::InternalInitFieldDefs();
        TFieldDefs ignored;
        ReadStoredDefs(*DataManager(), ignored, restructureIndexDefs_, false);
        restructureFieldDefs_.Assign(FieldDefs());
    } catch (...) {
        if (!wasOpen)
            CloseTable();
        throw;
    }
    if (!wasOpen)
        CloseTable();
}

void TNimbTable::InternalRenameTable(const std::string &newName, bool force)
{
    TNimbSessionLock lock(Session());
    if (Active())
        throw Exception("Error in TNimbDataset.InternalRenameTable - table is opened.");
    TFlagHold hold(*this, dbfTable);
    const int storeMode = StoreModeOf(temporary_, inMemory_);
    TNimbDataManager *dm = qzGetDataManager(tableName_, DatabaseManager(), storeMode);
    {
        TManagerHold release(dm);
        if (!force && dm->DatasetCount() > 0)
            throw Exception("TNimbDataSet.InternalRenameTable - Table is busy, table " + tableName_);
        dm->RenameTable(newName);
    }
    // The manager registered under the old name now carries the new one.
    tableName_ = newName;
    indexDefsDue_ = true;
}

void TNimbTable::SaveTable()
{
    TNimbSessionLock lock(Session());
    if (!Active())
        throw Exception("TNimbDataset.InternalSaveTable - table is not opened.");
    if (!inMemory_)
        throw Exception("TNimbDataset.InternalSaveTable - table is not in in-memory mode.");
    CheckBrowseMode();
    TNimbDataManager *dm = DataManager();
    TNimbDatabaseManager *manager = DatabaseManager();
    dm->Lock();
    try {
        dm->FlushBuffers();
        dm->CheckIndexFile();
        std::vector<std::string> extensions;
        if (dm->HasBlobFields()) {
            extensions.push_back(".bdf");
            extensions.push_back(".bif");
        }
        extensions.push_back(".idx");
        extensions.push_back(".dat");
        for (const std::string &ext : extensions)
            if (manager->FileExists(tableName_ + ext, smMemory))
                manager->CopyFile(tableName_ + ext, smMemory, smDatabase);
    } catch (...) {
        dm->Unlock();
        throw;
    }
    dm->Unlock();
}

} // namespace smulo
