// Helpers of the connection-layer tests: a stand-in dataset that uses a
// database the way the table dataset does, and the text of a raised error.
#pragma once

#include "engine/dataset/NimbTableDatabase.h"
#include "platform/core/Exception.h"

#include <functional>
#include <string>

namespace smulo::test {

inline std::string ErrorText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return "(no exception)";
}

// Joins a database's list and its manager's list; leaves both when released.
class FakeUser : public TNimbDatabaseUser {
public:
    void Use(TNimbDatabase &database)
    {
        database_ = &database;
        database.AddDatasetUse(this);
        manager_ = database.Handle();
        if (manager_ != nullptr)
            manager_->AddDataset(this);
        active = true;
    }
    void Leave()
    {
        if (manager_ != nullptr)
            manager_->RemoveDataset(this);
        manager_ = nullptr;
        if (database_ != nullptr)
            database_->RemoveDatasetUse(this);
        database_ = nullptr;
        active = false;
    }
    ~FakeUser() override { Leave(); }

    void ReleaseDatabaseUse() override
    {
        ++releases;
        Leave();
    }
    bool ReadOnlyUse() const override { return readOnly; }
    void SetReadOnlyUse(bool value) override { readOnly = value; }
    bool InMemoryUse() const override { return inMemory; }
    bool ActiveUse() const override { return active; }
    void FlushUse() override
    {
        ++flushes;
        if (onFlush)
            onFlush();
    }
    TNimbDatabase *UsedDatabase() const override { return database_; }

    bool readOnly = false;
    bool inMemory = false;
    bool active = false;
    int releases = 0;
    int flushes = 0;
    std::function<void()> onFlush;

private:
    TNimbDatabase *database_ = nullptr;
    TNimbDatabaseManager *manager_ = nullptr;
};

} // namespace smulo::test
