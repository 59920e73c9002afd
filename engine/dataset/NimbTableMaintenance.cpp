// Table maintenance of TNimbTable: renaming, saving an in-memory table,
// the restructure definitions, the table password window hook, and the
// crash-safe exchange of a rebuilt table with the old one. Dataset layer.
//
// Rebuilding (RestructureTable, RepairTable) never touches the old table
// until the new one is complete: the new table is built as "<name>_rebuild",
// flushed and closed; then the old files move to "<name>_swap" (T.dat
// first, so that the name stops naming a table at once), the marker file
// "<name>_rebuild.go" is created, and the new files move to the name (T.dat
// last, so that the name names a table only when every file is there); then
// "<name>_swap" and the marker are deleted. RecoverTableMaintenance
// completes or undoes an exchange a crash cut short.
#include "engine/dataset/NimbTableMaintenanceInternal.h"

#include "platform/core/Exception.h"
#include "platform/data/DataText.h"

#include <mutex>
#include <set>
#include <vector>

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

std::string MarkerName(const std::string &tableName)
{
    return RebuildName(tableName) + ".go";
}

namespace {

void CreateMarker(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    TAbstractFile *file = manager->OpenFile(MarkerName(tableName), storeMode, true, false, false);
    file->Flush();
    manager->CloseFile(file);
}

void DeleteMarker(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    const std::string marker = MarkerName(tableName);
    if (HasFile(manager, marker, storeMode) && !manager->DeleteFile(marker, storeMode))
        throw Exception("Error in TNimbDataset - file " + marker + " cannot be deleted.");
}

// Runs `steps` as one update of the place that holds the table files: in a
// recipe file a crash keeps all of the renames and deletions or none.
template <typename Steps>
void AsOneUpdate(TNimbDatabaseManager *manager, int storeMode, Steps steps)
{
    TAbstractPlainFileSystem *place = manager->GetFileSystem(storeMode);
    if (place)
        place->BeginUpdate();
    try {
        steps();
    } catch (...) {
        if (place)
            place->EndUpdate(false);
        throw;
    }
    if (place)
        place->EndUpdate(true);
}

} // namespace

void ExchangeRebuilt(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode,
                     const std::string &keepOldAs)
{
    AsOneUpdate(manager, storeMode, [&] { ExchangeRebuiltSteps(manager, tableName, storeMode, keepOldAs); });
}

void ExchangeRebuiltSteps(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode,
                          const std::string &keepOldAs)
{
    const std::string rebuild = RebuildName(tableName);
    const std::string swap = SwapName(tableName);
    for (const std::string &name : {tableName, rebuild, swap})
        FreeIdleManager(name, manager, storeMode);
    DeleteMarker(manager, tableName, storeMode);
    DeleteTableFiles(manager, swap, storeMode);
    // The old files leave (T.dat first); the marker then says that every
    // file left under the name belongs to the new table.
    MoveTableFiles(manager, tableName, swap, storeMode, true);
    CreateMarker(manager, tableName, storeMode);
    MoveTableFiles(manager, rebuild, tableName, storeMode, false);
    if (keepOldAs.empty())
        DeleteTableFiles(manager, swap, storeMode);
    else
        MoveTableFiles(manager, swap, keepOldAs, storeMode, false);
    DeleteMarker(manager, tableName, storeMode);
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

namespace {

std::mutex &MarkLock()
{
    static std::mutex lock;
    return lock;
}

std::set<std::string> &Marks()
{
    static std::set<std::string> marks;
    return marks;
}

std::string MarkKey(TNimbDatabaseManager *manager, const std::string &tableName)
{
    std::string key = manager->LocationKey() + "|" + tableName;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

TMaintenanceMark::TMaintenanceMark(TNimbDatabaseManager *manager, const std::string &tableName)
    : key_(MarkKey(manager, tableName))
{
    std::lock_guard<std::mutex> guard(MarkLock());
    took_ = Marks().insert(key_).second;
}

TMaintenanceMark::~TMaintenanceMark()
{
    if (!took_)
        return;
    std::lock_guard<std::mutex> guard(MarkLock());
    Marks().erase(key_);
}

} // namespace maintenance

using namespace maintenance;

void RecoverTableBeforeUse(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    if (manager == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(MarkLock());
        if (Marks().count(MarkKey(manager, tableName)) != 0)
            return;
    }
    try {
        RecoverTableMaintenance(manager, tableName, storeMode);
    } catch (const std::exception &) {
        // The open itself reports what is wrong.
    }
}

// ------------------------------------------------------------------ recovery

void RecoverTableMaintenance(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    // Nothing was cut short (the usual case, checked on every open): no
    // update is begun, so nothing is written or synced.
    if (!maintenance::HasFile(manager, maintenance::MarkerName(tableName), storeMode) &&
        !maintenance::HasAnyFile(manager, maintenance::RebuildName(tableName), storeMode) &&
        !maintenance::HasAnyFile(manager, maintenance::SwapName(tableName), storeMode))
        return;
    maintenance::AsOneUpdate(manager, storeMode,
                             [&] { maintenance::RecoverTableMaintenanceSteps(manager, tableName, storeMode); });
}

void RecoverAllTableMaintenance(TNimbDatabaseManager *manager)
{
    std::vector<std::string> names;
    manager->GetTableNames(names);
    // A table whose exchange was cut short may be listed only under its
    // helper names ("<name>_rebuild", "<name>_swap").
    std::set<std::string> tables;
    for (const std::string &name : names) {
        std::string base = name;
        for (const std::string suffix : {"_rebuild", "_swap"})
            if (base.size() > suffix.size() && SameText(base.substr(base.size() - suffix.size()), suffix))
                base = base.substr(0, base.size() - suffix.size());
        tables.insert(base);
    }
    for (const std::string &name : tables)
        RecoverTableMaintenance(manager, name, smDatabase);
}

namespace maintenance {

void RecoverTableMaintenanceSteps(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode)
{
    const std::string rebuild = RebuildName(tableName);
    const std::string swap = SwapName(tableName);
    const bool marked = HasFile(manager, MarkerName(tableName), storeMode);
    if (!marked && !HasAnyFile(manager, rebuild, storeMode) && !HasAnyFile(manager, swap, storeMode))
        return;
    TMaintenanceMark mark(manager, tableName);
    for (const std::string &name : {tableName, rebuild, swap})
        FreeIdleManager(name, manager, storeMode);
    if (HasFile(manager, tableName + ".dat", storeMode)) {
        // The exchange had not begun (a build was cut short) or its new
        // T.dat, moved last, is in place (only deleting the old files was
        // cut short): the name holds a whole table.
        DeleteTableFiles(manager, rebuild, storeMode);
        DeleteTableFiles(manager, swap, storeMode);
        DeleteMarker(manager, tableName, storeMode);
        return;
    }
    if (HasFile(manager, rebuild + ".dat", storeMode)) {
        // The old T.dat had moved away, and the new table is complete (it
        // was closed before the exchange began): finish the exchange. Without
        // the marker the files under the name are old ones still to move.
        if (!marked)
            MoveTableFiles(manager, tableName, swap, storeMode, true);
        MoveTableFiles(manager, rebuild, tableName, storeMode, false);
        DeleteTableFiles(manager, swap, storeMode);
        DeleteMarker(manager, tableName, storeMode);
        return;
    }
    if (HasFile(manager, swap + ".dat", storeMode)) {
        // No new table to finish with: the old one goes back.
        if (marked)
            DeleteTableFiles(manager, tableName, storeMode);
        MoveTableFiles(manager, swap, tableName, storeMode, false);
        DeleteTableFiles(manager, rebuild, storeMode);
        DeleteMarker(manager, tableName, storeMode);
    }
}

} // namespace maintenance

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
    // Opening the table for the definitions alone must not leave the
    // database in use by this dataset; the use is held for the whole call
    // (releasing the connection needs the database manager it was added to).
    const bool hadDatabase = DBFlag(dbfOpened);
    auto closeAgain = [&]() {
        if (wasOpen)
            return;
        CloseTable();
        if (!hadDatabase)
            SetDBFlag(dbfOpened, false);
    };
    if (!wasOpen) {
        if (!hadDatabase)
            SetDBFlag(dbfOpened, true);
        try {
            OpenTable();
        } catch (...) {
            if (!hadDatabase)
                SetDBFlag(dbfOpened, false);
            throw;
        }
    }
    try {
        TNimbDataset::InternalInitFieldDefs();
        TFieldDefs ignored;
        ReadStoredDefs(*DataManager(), ignored, restructureIndexDefs_, false);
        restructureFieldDefs_.Assign(FieldDefs());
    } catch (...) {
        closeAgain();
        throw;
    }
    closeAgain();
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
