// Helpers shared by the table maintenance sources (NimbTableMaintenance*.cpp)
// of the dataset layer: holding a usage flag or a storage manager for a
// scope, the table files of a location, and the stored structure of a table.
#pragma once

#include "engine/dataset/NimbTableDataset.h"

#include <string>

namespace smulo::maintenance {

// Holds a usage flag of a dataset for a scope.
class TFlagHold {
public:
    TFlagHold(TNimbDataset &dataset, int flag) : dataset_(dataset), flag_(flag), took_(!dataset.DBFlag(flag))
    {
        if (took_)
            dataset_.SetDBFlag(flag_, true);
    }
    ~TFlagHold()
    {
        if (took_) {
            try {
                dataset_.SetDBFlag(flag_, false);
            } catch (...) {
            }
        }
    }
    TFlagHold(const TFlagHold &) = delete;
    TFlagHold &operator=(const TFlagHold &) = delete;

private:
    TNimbDataset &dataset_;
    int flag_;
    bool took_;
};

// Releases a storage manager obtained for one operation.
class TManagerHold {
public:
    explicit TManagerHold(TNimbDataManager *dm) : dm_(dm) {}
    ~TManagerHold()
    {
        try {
            qzReleaseDataManager(dm_);
        } catch (...) {
        }
    }
    TManagerHold(const TManagerHold &) = delete;
    TManagerHold &operator=(const TManagerHold &) = delete;

private:
    TNimbDataManager *dm_;
};

inline int StoreModeOf(bool temporary, bool inMemory)
{
    return temporary ? smTemporary : inMemory ? smMemory : smDatabase;
}

std::string RebuildName(const std::string &tableName);
std::string SwapName(const std::string &tableName);
// The file whose presence says that the old files have left the name.
std::string MarkerName(const std::string &tableName);
bool HasFile(TNimbDatabaseManager *manager, const std::string &name, int storeMode);
// Whether any of the four files of the table exists.
bool HasAnyFile(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode);
// Deletes the files of the table that exist (T.dat last); raises on failure.
void DeleteTableFiles(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode);
// Moves the files of table `from` to table `to`, replacing files of that
// name; T.dat first or last. Raises on failure.
void MoveTableFiles(TNimbDatabaseManager *manager, const std::string &from, const std::string &to, int storeMode,
                    bool datFirst);
// Frees the storage manager of the table when no dataset uses it.
void FreeIdleManager(const std::string &tableName, TNimbDatabaseManager *manager, int storeMode);
// Exchanges the complete, closed "<name>_rebuild" with the table (see the
// top of NimbTableMaintenance.cpp); the old table is deleted, or kept as
// `keepOldAs` when that is not empty.
void ExchangeRebuilt(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode,
                     const std::string &keepOldAs);
// The steps of ExchangeRebuilt and of RecoverTableMaintenance, without the
// update that groups them.
void ExchangeRebuiltSteps(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode,
                     const std::string &keepOldAs);
void RecoverTableMaintenanceSteps(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode);
// "<name>_backup", or "<name>_backup<n>" with the first n from 0 that is free.
std::string FreeBackupName(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode);
// The field and index definitions of the open table of `dm`; names cut to
// 253 characters; skipAutomatic leaves out the indexes named "@...".
void ReadStoredDefs(TNimbDataManager &dm, TFieldDefs &fieldDefs, TIndexDefs &indexDefs, bool skipAutomatic);
// Copies index definitions except the automatic ones ("@...").
void CopyIndexDefs(const TIndexDefs &from, TIndexDefs &to);

// Marks a table of a location as being rebuilt by this process for a scope:
// opening it meanwhile does not try to recover it.
class TMaintenanceMark {
public:
    TMaintenanceMark(TNimbDatabaseManager *manager, const std::string &tableName);
    ~TMaintenanceMark();
    TMaintenanceMark(const TMaintenanceMark &) = delete;
    TMaintenanceMark &operator=(const TMaintenanceMark &) = delete;

private:
    std::string key_;
    bool took_;
};

} // namespace smulo::maintenance
