// Byte streams: the abstract TStream that table files, BLOB values and
// photos are moved through, a growable in-memory stream and a disk-file
// stream. Positions and sizes are 64-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smulo {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads at most `count` bytes into `buffer`; returns how many were read.
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    // Writes at most `count` bytes; returns how many were written.
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    // Read or write exactly `count` bytes, or raise EReadError / EWriteError.
    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);

    // Copies `count` bytes from the current position of `source`; a count of
    // 0 copies the whole of `source` from its start. Returns the bytes copied.
    int64_t CopyFrom(TStream &source, int64_t count);

protected:
    TStream() = default;
    TStream(const TStream &) = default;
    TStream &operator=(const TStream &) = default;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    void Clear();
    uint8_t *Memory() { return data_.data(); }
    const uint8_t *Memory() const { return data_.data(); }
    // The whole contents as bytes in a string (handy for comparisons).
    std::string ToString() const { return std::string(data_.begin(), data_.end()); }

    void LoadFromStream(TStream &source);
    void SaveToStream(TStream &target) const;
    void LoadFromFile(const std::string &fileName);
    void SaveToFile(const std::string &fileName) const;

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

enum class TFileStreamMode { fmOpenRead, fmOpenReadWrite, fmCreate };

// A stream over a file on disk; raises EFOpenError when it cannot be opened.
class TFileStream : public TStream {
public:
    TFileStream(const std::string &fileName, TFileStreamMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const std::string &FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

} // namespace smulo
