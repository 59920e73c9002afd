// Helpers for the container tests: an open container with its three
// managers, and a part file that fails on demand (fault injection).
#pragma once

#include "engine/container/NSFSEngine.h"
#include "engine/container/NSFSFileCtrl.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <memory>
#include <string>

namespace smulo::test {

// The page file, free-space and directory managers of one container.
struct Container {
    std::unique_ptr<TPageFileManager> pfm;
    std::unique_ptr<TFreeSpaceManager> fsm;
    std::unique_ptr<TDIRManager> dir;

    // Creates a new container.
    static Container Create(const std::string &file, int32_t pageSize = 4096, int32_t extentPageCount = 8,
                            const std::string &password = "", TNSFSPartFactory factory = {}, bool inMemory = false)
    {
        Container c;
        c.pfm = std::make_unique<TPageFileManager>(file, 0, extentPageCount, pageSize, inMemory, "", "", password,
                                                   kNSFSModeCreate, std::move(factory));
        c.fsm = std::make_unique<TFreeSpaceManager>(*c.pfm);
        c.dir = std::make_unique<TDIRManager>(*c.pfm, *c.fsm);
        return c;
    }
    // Opens an existing container read-write (or read-only).
    static Container Open(const std::string &file, const std::string &password = "", bool readOnly = false,
                          TNSFSPartFactory factory = {})
    {
        Container c;
        c.pfm =
            std::make_unique<TPageFileManager>(file, -1, 8, 4096, false, "", "", password,
                                               readOnly ? kNSFSModeReadOnly : kNSFSModeReadWrite, std::move(factory));
        c.fsm = std::make_unique<TFreeSpaceManager>(*c.pfm);
        c.dir = std::make_unique<TDIRManager>(*c.pfm, *c.fsm);
        return c;
    }
    void Close()
    {
        dir.reset();
        fsm.reset();
        pfm.reset();
    }
};

// What the faulty disk does. Counters are shared by every part it creates.
struct FaultPlan {
    int writes = 0;          // writes seen so far
    int failWriteAt = -1;    // this write (1-based) fails
    bool failAfter = false;  // ...and every write after it
    bool shortWrite = false; // a failing write stores half its bytes
    int64_t diskLimit = -1;  // the parts may grow by this many bytes in all, no more (a full disk)
    int64_t used = 0;        // bytes the parts have grown by
};

// A disk part that obeys a FaultPlan.
class FaultyDiskFile : public TNSFSDiskFile {
public:
    FaultyDiskFile(std::string name, bool exclusive, bool readOnly, std::shared_ptr<FaultPlan> plan)
        : TNSFSDiskFile(std::move(name), exclusive, readOnly), plan_(std::move(plan))
    {
    }

    int64_t Write(const void *buffer, int64_t count) override
    {
        if (count <= 0)
            return TNSFSDiskFile::Write(buffer, count);
        ++plan_->writes;
        const bool fail = plan_->failWriteAt > 0 && (plan_->writes == plan_->failWriteAt ||
                                                     (plan_->failAfter && plan_->writes > plan_->failWriteAt));
        if (fail) {
            if (plan_->shortWrite && count > 1)
                return TNSFSDiskFile::Write(buffer, count / 2);
            return 0;
        }
        const int64_t end = GetPosition() + count;
        const int64_t growth = std::max<int64_t>(0, end - GetSize());
        if (plan_->diskLimit >= 0 && plan_->used + growth > plan_->diskLimit)
            return 0;
        plan_->used += growth;
        return TNSFSDiskFile::Write(buffer, count);
    }

    void SetSize(int64_t size) override
    {
        const int64_t growth = size - GetSize();
        if (growth > 0 && plan_->diskLimit >= 0 && plan_->used + growth > plan_->diskLimit)
            throw EWriteError("disk full");
        plan_->used += growth;
        TNSFSDiskFile::SetSize(size);
    }

private:
    std::shared_ptr<FaultPlan> plan_;
};

inline TNSFSPartFactory FaultyFactory(std::shared_ptr<FaultPlan> plan)
{
    return [plan](const std::string &name, bool exclusive, bool readOnly, bool) {
        return std::make_unique<FaultyDiskFile>(name, exclusive, readOnly, plan);
    };
}

} // namespace smulo::test
