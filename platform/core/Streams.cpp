/*
 * Implements the byte streams. TStream's shared helpers (Size, ReadBuffer, WriteBuffer, CopyFrom)
 * are built only on the virtual Read, Write and Seek, so they work for any subclass. TMemoryStream
 * keeps its bytes in a vector with its own position and grows when written past its end.
 * TFileStream wraps a POSIX file descriptor that is opened in the constructor and closed in the
 * destructor, and the kernel keeps its position. The primitives return byte counts, and only the
 * Buffer helpers turn a short count into EReadError or EWriteError.
 */
#include "platform/core/Streams.h"

#include "platform/core/Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace smulo {

int64_t TStream::Size()
{
    // Seeking to the end reports the size, and the position is then put back. For example, at
    // position 10 of a 100-byte stream this returns 100 and leaves the position at 10. A failing
    // file seek makes the result -1.
    const int64_t here = Position();
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void *buffer, int64_t count)
{
    // A zero count never reaches Read, so an empty read succeeds even on a stream that cannot be
    // read.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream &source, int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t kChunk = 64 * 1024;
    // The buffer holds at most one chunk. For example, copying 150 KiB runs three passes of 64, 64
    // and 22 KiB. A count of 0 on an empty source gives an empty buffer and no pass.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kChunk)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min(left, kChunk);
        // A short read throws partway through, and the chunks already written stay in this stream.
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

// ---- TMemoryStream --------------------------------------------------------

int64_t TMemoryStream::Read(void *buffer, int64_t count)
{
    const int64_t available = Size() - position_;
    // When the position lies beyond the end, available is negative and is clamped to 0, so the
    // read returns 0 and copies nothing.
    const int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(available, 0));
    if (n > 0)
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // A write past the end grows the vector. Any gap between the old end and the position is
    // filled with zero bytes by resize.
    if (position_ + count > Size())
        data_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = position_;
    else if (origin == TSeekOrigin::soEnd)
        base = Size();
    // A seek before the start is clamped to 0. A seek past the end is allowed and takes effect at
    // the next write.
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    data_.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
    // Shrinking below the position pulls the position back to the new end.
    position_ = std::min(position_, Size());
}

void TMemoryStream::Clear()
{
    data_.clear();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream &source)
{
    // The whole source is read from its start and replaces the current contents. The source
    // position is left at its end.
    source.SetPosition(0);
    const int64_t n = source.Size();
    data_.resize(static_cast<size_t>(n));
    source.ReadBuffer(data_.data(), n);
    position_ = 0;
}

void TMemoryStream::SaveToStream(TStream &target) const
{
    // The bytes go to the target's current position, and this stream's own position is not used.
    target.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string &fileName)
{
    // The file stream is a local object, so the file is closed when the load finishes or throws.
    TFileStream file(fileName, TFileStreamMode::fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string &fileName) const
{
    // fmCreate truncates an existing file before the contents are written.
    TFileStream file(fileName, TFileStreamMode::fmCreate);
    SaveToStream(file);
}

// ---- TFileStream ----------------------------------------------------------

TFileStream::TFileStream(const std::string &fileName, TFileStreamMode mode) : fileName_(fileName)
{
    int flags = O_RDONLY;
    if (mode == TFileStreamMode::fmOpenReadWrite)
        flags = O_RDWR;
    else if (mode == TFileStreamMode::fmCreate)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    // The permission bits apply only when fmCreate creates the file. O_CLOEXEC keeps the
    // descriptor out of child processes.
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const char *what = mode == TFileStreamMode::fmCreate ? "Cannot create file \"" : "Cannot open file \"";
        throw EFOpenError(std::string(what) + fileName + "\". " + std::strerror(errno));
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t TFileStream::Read(void *buffer, int64_t count)
{
    int64_t done = 0;
    auto *bytes = static_cast<uint8_t *>(buffer);
    // A single read may return fewer bytes, so this loops and retries after a signal interruption.
    // It stops at end of file (0) or on an error, and returns what was read so far.
    while (done < count) {
        const ssize_t n = ::read(fd_, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void *buffer, int64_t count)
{
    int64_t done = 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    while (done < count) {
        // Same loop as Read: partial writes are continued, EINTR is retried, and any other failure
        // ends the loop with the count written so far.
        const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent)
        whence = SEEK_CUR;
    else if (origin == TSeekOrigin::soEnd)
        whence = SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // Any lseek failure is reported as -1 rather than thrown.
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

void TFileStream::SetSize(int64_t newSize)
{
    // ftruncate either cuts the file or extends it with zero bytes. The descriptor position is
    // then clamped so that it does not point past the new end.
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw EWriteError("Stream write error");
    if (Position() > newSize)
        SetPosition(newSize);
}

} // namespace smulo
