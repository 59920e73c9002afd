// A disk that can lose its power: container parts and journals opened
// through PowerCutFactory write to real files, but every write and size
// change of a file is remembered until that file is synced. A power cut
// (Snapshot) copies the files as the disk would hold them after the cut: each
// change not followed by a sync of its file is undone. Creating, renaming and
// deleting names count as done at once.
#pragma once

#include "engine/container/NSFSFileCtrl.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace smulo::test {

struct PowerCutDisk {
    struct Change {
        int64_t offset = 0;
        std::string before; // the bytes the change replaced (inside the old size)
        int64_t sizeBefore = 0;
    };
    std::map<std::string, std::vector<Change>> unsynced; // by path
    std::set<std::string> paths;                         // every file seen
    int changes = 0;                                     // writes and size changes so far
    int cutAt = -1;                                      // Snapshot into cutFolder before this change
    std::string cutFolder;
    bool cut = false;

    // Copies every known file that exists into folder, with its unsynced
    // changes undone (latest first).
    void Snapshot(const std::string &folder)
    {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        for (const std::string &path : paths) {
            std::error_code ec;
            if (!fs::exists(path, ec))
                continue;
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto found = unsynced.find(path);
            if (found != unsynced.end()) {
                for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
                    if (bytes.size() < static_cast<size_t>(it->offset + static_cast<int64_t>(it->before.size())))
                        bytes.resize(static_cast<size_t>(it->offset) + it->before.size(), '\0');
                    bytes.replace(static_cast<size_t>(it->offset), it->before.size(), it->before);
                    bytes.resize(static_cast<size_t>(it->sizeBefore), '\0');
                }
            }
            std::ofstream out(folder + "/" + fs::path(path).filename().string(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }

    // Counts a change; takes the planned snapshot before it is made.
    void BeforeChange()
    {
        ++changes;
        if (changes == cutAt && !cut) {
            Snapshot(cutFolder);
            cut = true;
        }
    }
};

class PowerCutFile : public TNSFSDiskFile {
public:
    PowerCutFile(std::string name, bool exclusive, bool readOnly, std::shared_ptr<PowerCutDisk> disk)
        : TNSFSDiskFile(std::move(name), exclusive, readOnly), disk_(std::move(disk))
    {
        disk_->paths.insert(FileName());
    }

    int64_t Write(const void *buffer, int64_t count) override
    {
        if (ReadOnly() || count < 0)
            return TNSFSDiskFile::Write(buffer, count);
        disk_->BeforeChange();
        const int64_t at = GetPosition();
        if (count == 0) {
            Remember(at);
            return TNSFSDiskFile::Write(buffer, count);
        }
        Remember(at, count);
        return TNSFSDiskFile::Write(buffer, count);
    }

    void SetSize(int64_t size) override
    {
        if (!ReadOnly()) {
            disk_->BeforeChange();
            Remember(size);
        }
        TNSFSDiskFile::SetSize(size);
    }

    void Flush() override
    {
        TNSFSDiskFile::Flush();
        if (!ReadOnly())
            disk_->unsynced.erase(FileName());
    }

    void FlushData() override
    {
        TNSFSDiskFile::FlushData();
        if (!ReadOnly())
            disk_->unsynced.erase(FileName());
    }

    bool Open(bool create) override
    {
        const bool opened = TNSFSDiskFile::Open(create);
        if (opened && create)
            disk_->unsynced.erase(FileName()); // a new, empty file
        return opened;
    }

private:
    // A write of count bytes at `at`: the bytes it replaces.
    void Remember(int64_t at, int64_t count)
    {
        PowerCutDisk::Change change;
        change.offset = at;
        change.sizeBefore = GetSize();
        const int64_t keep = std::clamp<int64_t>(change.sizeBefore - at, 0, count);
        change.before.resize(static_cast<size_t>(keep));
        const int64_t here = GetPosition();
        SetPosition(at);
        if (keep > 0)
            Read(change.before.data(), keep);
        SetPosition(here);
        disk_->unsynced[FileName()].push_back(std::move(change));
    }

    // A size change to newSize: the bytes it cuts off.
    void Remember(int64_t newSize)
    {
        const int64_t size = GetSize();
        Remember(std::min(newSize, size), std::max<int64_t>(size - newSize, 0));
    }

    std::shared_ptr<PowerCutDisk> disk_;
};

inline TNSFSPartFactory PowerCutFactory(std::shared_ptr<PowerCutDisk> disk)
{
    return [disk](const std::string &name, bool exclusive, bool readOnly, bool inMemory) -> std::unique_ptr<TNSFSAbstractFile> {
        if (inMemory)
            return std::make_unique<TNSFSMemoryFile>(name, exclusive, readOnly);
        return std::make_unique<PowerCutFile>(name, exclusive, readOnly, disk);
    };
}

} // namespace smulo::test
