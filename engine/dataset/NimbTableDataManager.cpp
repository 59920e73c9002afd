// TNimbDataManager: table files, headers, name rules, open, create, close,
// delete and rename. The record primitives are in NimbTableDataManagerRecords.cpp.
#include "engine/dataset/NimbTableDataManager.h"

#include "engine/container/NSFSStrFunc.h"
#include "platform/core/Exception.h"
#include "platform/core/SystemInfo.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace smulo {

namespace {

// Stores v as 4 bytes, lowest byte first, whatever the host byte order; 0x01020304 becomes 04 03
// 02 01. A negative value goes through uint32_t, so Get32 gives back the same int32_t.
void Put32(uint8_t *p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// Reads 4 bytes, lowest first, as Put32 wrote them.
int32_t Get32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Writes the 8-byte bit pattern of v, lowest byte first, so a file has the same bytes on any host.
// GetDouble reads it back bit for bit, NaN included.
void PutDouble(uint8_t *p, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

double GetDouble(const uint8_t *p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<uint64_t>(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// A length-prefixed name in an area of `width` bytes (zero-padded).
void PutName(uint8_t *p, int width, const std::string &name)
{
    std::memset(p, 0, static_cast<size_t>(width));
    const size_t n = std::min(name.size(), static_cast<size_t>(width - 1));
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, name.data(), n);
}

// The stored length byte is capped at width - 1, so a corrupt length byte cannot read past the
// area.
std::string GetName(const uint8_t *p, int width)
{
    const size_t n = std::min<size_t>(p[0], static_cast<size_t>(width - 1));
    return std::string(reinterpret_cast<const char *>(p + 1), n);
}

// The text is cut off at 63 characters, which is more than the "%g" and "%.2f" versions used here
// can need.
std::string FormatDouble(double v, const char *format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string Quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

// These four types are the ones stored with size 0 in the record, as both StoredSizeValid and
// CreateTable require.
bool IsBlobType(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

// The stored size of a field of type `t` read from a file, or -1 when the
// type cannot be stored; `declared` is the stored size to check variable kinds.
bool StoredSizeValid(TFieldType t, int32_t size)
{
    switch (t) {
    case ftString:
        return size >= 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return size == 2;
    case ftInteger:
        return size == 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
        return size == 8;
    case ftBytes:
        return size > 0;
    case ftWideString:
        return size >= 3;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
        return size == 0;
    default:
        return false;
    }
}

// A name breaks the rules when it holds ".", "[" or "]", or begins or ends
// with a space or a control character.
bool NameIsValid(const std::string &name)
{
    if (name.find_first_of(".[]") != std::string::npos)
        return false;
    if (name.empty())
        return true;
    return static_cast<uint8_t>(name.front()) > 0x20 && static_cast<uint8_t>(name.back()) > 0x20;
}

// The length is tested before the characters, so a name that is both too long and invalid reports
// its length.
void CheckName(const std::string &name, bool index)
{
    const std::string kind = index ? "Index name" : "Field name";
    const std::string lower = index ? "index name" : "field name";
    if (static_cast<int>(name.size()) > TNimbDataManager::kMaxNameLength)
        throw Exception(kind + " must have <= " + std::to_string(TNimbDataManager::kMaxNameLength) +
                        " chars. Please shorten " + lower + " " + Quoted(name));
    if (index && name.empty())
        throw Exception("Index name cannot be not blank. Please set non-blank index name.");
    if (!NameIsValid(name))
        throw Exception(
            "Invalid " + lower + " " + Quoted(name) + ". " + "Make sure that the name doen't contain a period (.)," +
            "bracket ([]) leading or trailing space, or non-printable " + "character such as a carriage return");
}

std::mutex &HookMutex()
{
    static std::mutex m;
    return m;
}

TNimbDataManager::TMessageHook &Hook()
{
    static TNimbDataManager::TMessageHook hook;
    return hook;
}

// The hook is copied under the mutex and called after the lock is released. A hook that itself
// calls SetMessageHook therefore does not deadlock, and a hook replaced meanwhile still gets this
// one message.
void ShowMessage(const std::string &message)
{
    TNimbDataManager::TMessageHook hook;
    {
        std::lock_guard<std::mutex> guard(HookMutex());
        hook = Hook();
    }
    if (hook)
        hook(message);
}

// Holds the manager's lock for a scope.
class TManagerGuard {
public:
    explicit TManagerGuard(TNimbDataManager &m) : m_(m) { m_.Lock(); }
    ~TManagerGuard() { m_.Unlock(); }
    TManagerGuard(const TManagerGuard &) = delete;
    TManagerGuard &operator=(const TManagerGuard &) = delete;

private:
    TNimbDataManager &m_;
};

} // namespace

void TNimbDataManager::SetMessageHook(TMessageHook hook)
{
    std::lock_guard<std::mutex> guard(HookMutex());
    Hook() = std::move(hook);
}

// A null file system is rejected here, so every later fs_ call can use it without a check.
TNimbDataManager::TNimbDataManager(TAbstractPlainFileSystem *fileSystem, std::string tableName)
    : fs_(fileSystem), tableName_(std::move(tableName))
{
    if (!fs_)
        throw Exception("TNimbDataManager - no plain file system for table " + Quoted(tableName_));
}

TNimbDataManager::~TNimbDataManager()
{
    // CloseTable can throw when the BLOB row count differs from the table's.
    try {
        CloseTable();
    } catch (...) {
        // A destructor must not raise; the files are closed below regardless.
    }
    // Runs even if CloseTable threw. It nulls each pointer it closes, so after a successful
    // CloseTable this does nothing.
    CloseFiles();
}

void TNimbDataManager::Lock()
{
    lock_.Enter();
    ++lockDepth_;
}

void TNimbDataManager::Unlock()
{
    --lockDepth_;
    lock_.Leave();
}

// recordSize_ starts at 32, the smallest size ComputeLayout can give, and headerSize_ starts at
// the current header size with no fields.
void TNimbDataManager::ResetState()
{
    header_ = TNTblTableHeader();
    fields_.clear();
    hasBlobFields_ = false;
    headersLoaded_ = false;
    dataSize_ = 0;
    nullBytes_ = 0;
    recordSize_ = 32;
    headerSize_ = kTableHeaderSize;
    cache_.reset();
    log_.reset();
    indexes_.clear();
    blobs_ = TNTblBlobStore();
    blobsDirty_ = false;
    damagedRecords_.clear();
    readAheadCount_ = 0;
    lastOpenError_.clear();
}

// ------------------------------------------------------------------ files

TAbstractFile *TNimbDataManager::OpenOneFile(const std::string &name, bool create)
{
    // Any Exception from the file system and a null result both become one exception that names
    // the file and the create and ReadOnly flags.
    TAbstractFile *file = nullptr;
    try {
        file = fs_->OpenFile(name, create, readOnly_, exclusive_);
    } catch (const Exception &) {
        file = nullptr;
    }
    if (!file)
        throw Exception("TNimbDataManager.OpenFiles - can not open file " + Quoted(name) +
                        ", bCreated = " + (create ? "1" : "0") + ", ReadOnly = " + (readOnly_ ? "1" : "0"));
    // If the file system hands back a read-only file, the whole manager turns read-only. This
    // changes how the later files in OpenFiles are opened and whether ReadTableHeader may trim the
    // data file.
    if (file->ReadOnly())
        readOnly_ = true;
    return file;
}

bool TNimbDataManager::OpenFiles(bool create)
{
    // false means only "no .dat file and not creating"; every other failure throws.
    if (!create && !fs_->FileExists(FileName(".dat")))
        return false;
    try {
        dataFile_ = OpenOneFile(FileName(".dat"), create);
        // The header is read before the other files are opened, because hasBlobFields_ from it
        // decides whether the BLOB files are needed.
        if (!create && !headersLoaded_)
            ReadTableHeader();
        const bool indexExists = fs_->FileExists(FileName(".idx"));
        // A missing index file is created when the table is writable. A read-only open of a table
        // without one still fails here.
        indexFile_ = OpenOneFile(FileName(".idx"), create || (!indexExists && !readOnly_));
        // When creating, both BLOB files are always made. CreateTable deletes them again if no
        // field is a BLOB.
        if (create || hasBlobFields_) {
            blobHeaderFile_ = OpenOneFile(FileName(".bif"), create);
            blobDataFile_ = OpenOneFile(FileName(".bdf"), create);
        }
    } catch (...) {
        // Files opened before the failure are closed, so no handle is left behind.
        CloseFiles();
        throw;
    }
    return true;
}

void TNimbDataManager::CloseFiles()
{
    // Closes in reverse order of opening. Close errors are swallowed and each pointer is nulled,
    // so a second call is harmless.
    for (TAbstractFile **file : {&blobDataFile_, &blobHeaderFile_, &indexFile_, &dataFile_}) {
        if (*file) {
            try {
                fs_->CloseFile(*file);
            } catch (...) {
            }
            *file = nullptr;
        }
    }
}

// ------------------------------------------------------------------ headers

void TNimbDataManager::ComputeLayout()
{
    dataSize_ = 0;
    hasBlobFields_ = false;
    // Fields are laid out one after another in their header order. For a string of 11 bytes then
    // an integer, the offsets are 0 and 11 and dataSize_ is 15.
    for (TNTblFieldHeader &f : fields_) {
        f.Offset = dataSize_;
        dataSize_ += f.FieldSize;
        if (IsBlobType(f.FieldType))
            hasBlobFields_ = true;
    }
    // Tables older than 1.24 keep 8 null-flag bytes; newer ones keep one bit per field, so 2
    // fields need (2+7)/8 = 1 byte.
    nullBytes_ = header_.Version < 1.24 ? 8 : (header_.FieldCount + 7) / 8;
    // At least 32 bytes follow the data. With 1 null byte, max(18, 32) = 32, so recordSize_ is 15
    // + 32 = 47. With 200 fields there are 25 null bytes and the tail is 42.
    recordSize_ = dataSize_ + std::max(nullBytes_ + 17, 32);
    const bool old = header_.Version < 4.49;
    // The header holds a table header and one field header per field, in the old or the current
    // size depending on the version.
    headerSize_ = old ? kOldTableHeaderSize + kOldFieldHeaderSize * header_.FieldCount
                      : kTableHeaderSize + kFieldHeaderSize * header_.FieldCount;
}

void TNimbDataManager::ReadTableHeader()
{
    const std::string datName = FileName(".dat");
    const int64_t fileSize = dataFile_->GetSize();
    // Every read is bounds-checked against the real file size first, so a short file gives a "too
    // short" error rather than a partial read.
    auto readAt = [&](int64_t offset, void *buffer, int32_t count) {
        if (offset + count > fileSize)
            throw Exception("Error in TNimbDataManager.OpenTable - file " + datName + " is too short (" +
                            std::to_string(fileSize) + " bytes)");
        dataFile_->SetPosition(static_cast<int32_t>(offset));
        if (dataFile_->Read(buffer, count) != count)
            throw Exception("Error in TNimbDataManager.OpenTable - cannot read file " + datName);
    };

    // Which layout? A current header holds its version at 268, an older one at
    // 40, which in a current header lies inside IDFieldName; so the current
    // position is asked first, and only a file that is not current there is
    // probed at 40.
    uint8_t probe[8];
    double version = 0;
    bool known = false;
    // 276 bytes are needed to read 8 bytes at 268. A value counts as current only if it is finite
    // and at least 4.49 (below 1000).
    if (fileSize >= 276) {
        readAt(268, probe, 8);
        const double v = GetDouble(probe);
        if (std::isfinite(v) && v >= 4.49 && v < 1000) {
            version = v;
            known = true;
        }
    }
    if (!known) {
        readAt(40, probe, 8);
        const double v40 = GetDouble(probe);
        // An old-layout version must lie between 1.11 and 4.49.
        if (v40 > 1.11 && v40 < 4.501 && v40 < 4.49) {
            version = v40;
            known = true;
        } else if (fileSize >= 276) {
            readAt(268, probe, 8);
            version = GetDouble(probe);
        } else {
            version = v40;
        }
    }
    // Written as !(version >= 1) so that a NaN is also rejected.
    if (!(version >= 1) || !std::isfinite(version))
        throw Exception("Error opening table - invalid version = " + FormatDouble(version, "%g"));
    // Anything newer than 4.50 is refused; a version of 4.6 is reported as "4.60".
    if (version > 4.5 + 1e-9)
        throw Exception("Error in TNimbDataManager.OpenTable - Invalid db engine version in file " + tableName_ +
                        ".dat (version = " + FormatDouble(version, "%.2f") + ", internalCurrentVersion = 4.50) !");
    const bool old = version < 4.49;
    const int tableHeaderSize = old ? kOldTableHeaderSize : kTableHeaderSize;
    const int fieldHeaderSize = old ? kOldFieldHeaderSize : kFieldHeaderSize;
    const int nameWidth = old ? 24 : 256;
    const int fieldNameWidth = old ? 21 : 256;
    // Offsets follow from the name width. Current layout: the name is at 4..259, FieldCount at
    // 260, RecordCount at 264, version at 268, flags at 276, ChangeCount at 280. Old layout:
    // 4..27, 28, 32, 40, 48, 52.
    const int base = 4 + nameWidth; // FieldCount
    const int flags = old ? 48 : 276;

    std::vector<uint8_t> h(static_cast<size_t>(tableHeaderSize));
    readAt(0, h.data(), tableHeaderSize);
    header_.LastRowID = Get32(&h[0]);
    header_.IDFieldName = GetName(&h[4], nameWidth);
    header_.FieldCount = Get32(&h[static_cast<size_t>(base)]);
    header_.RecordCount = Get32(&h[static_cast<size_t>(base + 4)]);
    header_.Version = version;
    header_.IDFieldMode = h[static_cast<size_t>(flags)];
    header_.BLOBCompression = h[static_cast<size_t>(flags + 1)];
    header_.Encrypted = h[static_cast<size_t>(flags + 2)];
    header_.ChangeCount = Get32(&h[static_cast<size_t>(flags + 4)]);
    // A blank stored id name reads as "id".
    if (header_.IDFieldName.empty())
        header_.IDFieldName = "id";

    // The field count is checked against the file size before any field headers are read or
    // allocated, so a huge count cannot cause a huge allocation.
    if (header_.FieldCount < 0 ||
        tableHeaderSize + static_cast<int64_t>(fieldHeaderSize) * header_.FieldCount > fileSize)
        throw Exception("Error in TNimbDataManager.OpenTable - invalid field count = " +
                        std::to_string(header_.FieldCount) + " in file " + datName);
    if (header_.RecordCount < 0)
        throw Exception("Error in TNimbDataManager.OpenTable - invalid record count = " +
                        std::to_string(header_.RecordCount) + " in file " + datName);
    // Only compression levels 0 to 3 are accepted.
    if (header_.BLOBCompression > 3)
        throw Exception("Error in TNimbDataManager.OpenTable - invalid BLOB compression level = " +
                        std::to_string(header_.BLOBCompression) + " in file " + datName);

    const size_t fieldBytes = static_cast<size_t>(fieldHeaderSize) * static_cast<size_t>(header_.FieldCount);
    std::vector<uint8_t> fh(fieldBytes);
    if (fieldBytes > 0)
        readAt(tableHeaderSize, fh.data(), static_cast<int32_t>(fieldBytes));
    fields_.clear();
    int64_t dataSize = 0;
    for (int i = 0; i < header_.FieldCount; ++i) {
        // Each field header holds the name, then the type byte at nameWidth, the size at nameWidth
        // + 3 and the Required byte at nameWidth + 7. BuildHeaders writes the same positions.
        const uint8_t *p = fh.data() + static_cast<size_t>(i) * static_cast<size_t>(fieldHeaderSize);
        TNTblFieldHeader f;
        f.FieldName = GetName(p, fieldNameWidth);
        f.FieldType = static_cast<TFieldType>(p[fieldNameWidth]);
        f.FieldSize = Get32(p + fieldNameWidth + 3);
        f.Required = p[fieldNameWidth + 7] != 0;
        if (!StoredSizeValid(f.FieldType, f.FieldSize))
            throw Exception("Error in TNimbDataManager.OpenTable - field " + Quoted(f.FieldName) + " of file " +
                            datName + " has an invalid type " + std::to_string(static_cast<int>(f.FieldType)) +
                            " or size " + std::to_string(f.FieldSize));
        dataSize += f.FieldSize;
        // The summed data size is capped at 64 << 20 = 67,108,864 bytes, checked as each field is
        // added.
        if (dataSize > (64 << 20))
            throw Exception("Error in TNimbDataManager.OpenTable - record size of file " + datName +
                            " is out of range");
        fields_.push_back(std::move(f));
    }
    ComputeLayout();
    headersLoaded_ = true;

    int64_t needed = headerSize_ + static_cast<int64_t>(header_.RecordCount) * recordSize_;
    // In read-only repair mode a count the file cannot hold is cut down. For example, with
    // headerSize 300, recordSize 50, RecordCount 10 and a 700-byte file: 800 bytes would be
    // needed, whole = 400 / 50 = 8, RecordCount becomes 8, and the open goes on with
    // lastOpenError_ set.
    if (repairMode_ && readOnly_ && (needed > INT32_MAX || needed > fileSize)) {
        // A repair reads the records the file holds whole and says so.
        const int32_t whole = static_cast<int32_t>((fileSize - headerSize_) / recordSize_);
        lastOpenError_ = "Error in TNimbDataManager.OpenTable - file " + datName + " is damaged: RecordCount = " +
                         std::to_string(header_.RecordCount) + ", the file holds " + std::to_string(whole) +
                         " whole records.";
        header_.RecordCount = whole;
        needed = headerSize_ + static_cast<int64_t>(whole) * recordSize_;
    }
    // Outside repair, a file shorter than its record count needs is refused. The INT32_MAX check
    // matches the int32_t positions the file calls take.
    if (needed > INT32_MAX || needed > fileSize)
        throw Exception("Error in TNimbDataManager.OpenTable - file " + datName +
                        " is damaged: RecordCount = " + std::to_string(header_.RecordCount) + " needs " +
                        std::to_string(needed) + " bytes, the file holds " + std::to_string(fileSize));
    // Extra bytes past the last record are trimmed, but only when the table is writable.
    if (fileSize > needed && !readOnly_)
        dataFile_->SetSize(static_cast<int32_t>(needed));
}

// Rebuilds the same layout ReadTableHeader parses, in a zero-filled buffer, from header_ and
// fields_. Its size equals headerSize_ from ComputeLayout for the same version.
std::vector<uint8_t> TNimbDataManager::BuildHeaders() const
{
    const bool old = header_.Version < 4.49;
    const int tableHeaderSize = old ? kOldTableHeaderSize : kTableHeaderSize;
    const int fieldHeaderSize = old ? kOldFieldHeaderSize : kFieldHeaderSize;
    const int nameWidth = old ? 24 : 256;
    const int fieldNameWidth = old ? 21 : 256;
    const int base = 4 + nameWidth;
    const int flags = old ? 48 : 276;
    std::vector<uint8_t> out(static_cast<size_t>(tableHeaderSize + fieldHeaderSize * header_.FieldCount), 0);
    uint8_t *h = out.data();
    Put32(h, header_.LastRowID);
    PutName(h + 4, nameWidth, header_.IDFieldName);
    Put32(h + base, header_.FieldCount);
    Put32(h + base + 4, header_.RecordCount);
    PutDouble(h + (old ? 40 : 268), header_.Version);
    h[flags] = header_.IDFieldMode;
    h[flags + 1] = header_.BLOBCompression;
    h[flags + 2] = header_.Encrypted;
    h[flags + 3] = static_cast<uint8_t>(header_.ChangeCount & 0xFF);
    Put32(h + flags + 4, header_.ChangeCount);
    for (int i = 0; i < header_.FieldCount; ++i) {
        // fields_ must hold at least FieldCount entries; otherwise the build stops with an
        // exception.
        if (static_cast<size_t>(i) >= fields_.size())
            throw Exception("Error in TNimbDataManager.SaveTableHeaders - pFieldHeader 0 pointer!");
        const TNTblFieldHeader &f = fields_[static_cast<size_t>(i)];
        uint8_t *p = h + tableHeaderSize + fieldHeaderSize * i;
        PutName(p, fieldNameWidth, f.FieldName);
        p[fieldNameWidth] = static_cast<uint8_t>(f.FieldType);
        Put32(p + fieldNameWidth + 3, f.FieldSize);
        p[fieldNameWidth + 7] = f.Required ? 1 : 0;
    }
    return out;
}

// Writes at offset 0 only as many bytes as the header occupies, so the records after it are left
// as they are.
void TNimbDataManager::SaveTableHeaders()
{
    const std::vector<uint8_t> bytes = BuildHeaders();
    dataFile_->SetPosition(0);
    if (dataFile_->Write(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        throw Exception("Error in TNimbDataManager.SaveTableHeaders - cannot write the table header of " +
                        FileName(".dat"));
}

int32_t TNimbDataManager::StoredChangeCount()
{
    // These are the ChangeCount positions, flags + 4 in each layout: 48 + 4 in the old one and 276
    // + 4 in the current one.
    const int offset = header_.Version < 4.49 ? 52 : 280;
    uint8_t b[4] = {0, 0, 0, 0};
    dataFile_->SetPosition(offset);
    if (dataFile_->Read(b, 4) != 4)
        return header_.ChangeCount - 1; // unreadable: treat as stale
    return Get32(b);
}

void TNimbDataManager::ConvertToCurrentTable()
{
    if (readOnly_)
        throw Exception("Error in TNimbDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
    if (header_.Version < 1)
        throw Exception(
            "Error in TNimbDataManager.ConvertToCurrentTable - this table format is not supported, version = " +
            FormatDouble(header_.Version, "%g") + ". Please write to the engine's support address for help.");
    // Read every record in the old layout.
    const int oldHeaderSize = headerSize_;
    const int oldRecordSize = recordSize_;
    const int oldNullBytes = nullBytes_;
    const size_t count = static_cast<size_t>(header_.RecordCount);
    std::vector<uint8_t> oldData(count * static_cast<size_t>(oldRecordSize));
    if (!oldData.empty()) {
        dataFile_->SetPosition(oldHeaderSize);
        if (dataFile_->Read(oldData.data(), static_cast<int32_t>(oldData.size())) !=
            static_cast<int32_t>(oldData.size()))
            throw Exception("Error in TNimbDataManager.ConvertToCurrentTable - cannot read the records of " +
                            FileName(".dat"));
    }
    header_.Version = kCurrentVersion;
    readAheadCount_ = 0;
    // Field sizes do not change, so dataSize_ is the same in both layouts. Only nullBytes_,
    // recordSize_ and headerSize_ can change.
    ComputeLayout();
    std::vector<uint8_t> out = BuildHeaders();
    const size_t newStart = out.size();
    out.resize(newStart + count * static_cast<size_t>(recordSize_), 0);
    // Going from 8 null bytes (before 1.24) to (FieldCount+7)/8 bytes, only the smaller count is
    // copied; any new null bytes stay zero.
    const int copyNull = std::min(oldNullBytes, nullBytes_);
    for (size_t r = 0; r < count; ++r) {
        const uint8_t *src = oldData.data() + r * static_cast<size_t>(oldRecordSize);
        uint8_t *dst = out.data() + newStart + r * static_cast<size_t>(recordSize_);
        // Each record is copied in three parts: the data plus the 4 bytes after it, then the null
        // flags, then kCheckTextSize bytes that follow the null flags in both layouts.
        std::memcpy(dst, src, static_cast<size_t>(dataSize_) + 4);
        std::memcpy(dst + dataSize_ + 4, src + dataSize_ + 4, static_cast<size_t>(copyNull));
        std::memcpy(dst + dataSize_ + 4 + nullBytes_, src + dataSize_ + 4 + oldNullBytes, kCheckTextSize);
    }
    // The whole file is rewritten from offset 0, then cut to the new size, since the new layout
    // can be shorter than the old one.
    dataFile_->SetPosition(0);
    if (dataFile_->Write(out.data(), static_cast<int32_t>(out.size())) != static_cast<int32_t>(out.size()))
        throw Exception("Error in TNimbDataManager.ConvertToCurrentTable - cannot write " + FileName(".dat"));
    dataFile_->SetSize(static_cast<int32_t>(out.size()));
    dataFile_->Flush();
}

// ------------------------------------------------------------------ create

void TNimbDataManager::CreateTable(const TFieldDefs &fieldDefs, const TIndexDefs &indexDefs, int cacheSize,
                                   bool autoIndexes)
{
    TManagerGuard guard(*this);
    // An open table is closed first, so creating over it works on closed files.
    if (active_)
        CloseTable();
    // 1. Names first: nothing is created when one breaks the rules.
    for (int i = 0; i < fieldDefs.Count(); ++i)
        CheckName(fieldDefs.Items(i).Name(), false);
    for (int i = 0; i < indexDefs.Count(); ++i)
        CheckName(indexDefs.Items(i).Name(), true);
    // readOnly_ is set from the requested mode even when this throws, so it matches the request
    // afterwards.
    readOnly_ = requestedReadOnly_;
    if (readOnly_)
        throw Exception("TNimbDataManager.CreateTable - cannot create table " + Quoted(tableName_) +
                        " in ReadOnly mode.");
    if (createEncrypted_ && password_.empty())
        throw Exception("TNimbDataManager.CreateTable - an encrypted table needs a password.");
    // From here on the manager holds only the new table's definition. On failure step 4 resets it
    // again.
    ResetState();
    cacheSize_ = cacheSize;
    header_.Version = kCurrentVersion;
    header_.IDFieldMode = kIDFieldModeGenerated;
    header_.BLOBCompression = createCompression_;
    header_.Encrypted = createEncrypted_ ? 1 : 0;
    // A block size of 0 or less falls back to 512.
    blobBlockSize_ = createBlockSize_ > 0 ? createBlockSize_ : 512;

    // 2. The row id column.
    bool haveAutoInc = false;
    // The first AutoInc field becomes the row id column. It gets no field header (step 3 skips
    // it), and the row id is reached as field number FieldCount.
    for (int i = 0; i < fieldDefs.Count(); ++i)
        if (fieldDefs.Items(i).DataType() == ftAutoInc) {
            header_.IDFieldName = fieldDefs.Items(i).Name();
            header_.IDFieldMode = kIDFieldModeAutoInc;
            haveAutoInc = true;
            break;
        }
    // With no AutoInc field, a random name "id" followed by a number is drawn, and drawn again
    // until no field has the same name in any letter case.
    if (!haveAutoInc) {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int32_t> draw(0, 2147483646);
        for (;;) {
            header_.IDFieldName = "id" + std::to_string(draw(random));
            bool clash = false;
            for (int i = 0; i < fieldDefs.Count() && !clash; ++i)
                clash = NSFSSameText(fieldDefs.Items(i).Name(), header_.IDFieldName);
            if (!clash)
                break;
        }
    }

    // 3. Field headers.
    bool autoIncTaken = false;
    for (int i = 0; i < fieldDefs.Count(); ++i) {
        const TFieldDef &def = fieldDefs.Items(i);
        // Only the first AutoInc field is skipped; any later one falls through to the switch and
        // becomes an ordinary integer.
        if (def.DataType() == ftAutoInc && !autoIncTaken) {
            autoIncTaken = true;
            continue;
        }
        if (def.Name().empty())
            throw Exception("TNimbDataManager.CreateTable - field name is empty.");
        TNTblFieldHeader f;
        f.FieldName = def.Name();
        f.FieldType = def.DataType();
        f.Required = def.Required();
        switch (def.DataType()) {
        case ftString:
            // One byte more than the declared size, so Size 20 takes 21 bytes. A size of 0 or less
            // is rejected.
            f.FieldSize = def.Size() + 1;
            if (f.FieldSize <= 1 || def.Size() <= 0)
                throw Exception("Error in TNimbDataManager.CreateTable - illegal string size !");
            break;
        case ftSmallint:
        case ftWord:
        case ftBoolean:
            f.FieldSize = 2;
            break;
        case ftInteger:
            f.FieldSize = 4;
            break;
        case ftAutoInc: // a further AutoInc field is an ordinary integer
            f.FieldType = ftInteger;
            f.FieldSize = 4;
            break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftLargeint:
            f.FieldSize = 8;
            break;
        case ftBytes:
            if (def.Size() <= 0)
                throw Exception("Error in TNimbDataManager.CreateTable - illegal ftBytes size !");
            f.FieldSize = def.Size();
            break;
        case ftBlob:
        case ftMemo:
        case ftGraphic:
        case ftFmtMemo:
            f.FieldSize = 0;
            break;
        case ftWideString:
            if (def.Size() <= 0)
                throw Exception("Error in TNimbDataManager.CreateTable - illegal wide string size !");
            // Two bytes more than the declared size, so Size 10 takes 12 bytes.
            f.FieldSize = def.Size() + 2;
            break;
        default:
            throw Exception("Error in TNimbDataManager.CreateTable - Unsupported DB type!");
        }
        fields_.push_back(std::move(f));
    }
    header_.FieldCount = static_cast<int32_t>(fields_.size());
    ComputeLayout();
    // The limit keeps the header plus one record well inside the int32_t file positions.
    if (headerSize_ + static_cast<int64_t>(recordSize_) > INT32_MAX / 2)
        throw Exception("Error in TNimbDataManager.CreateTable - the record is too large");
    headersLoaded_ = true;

    // 4. Files and headers.
    try {
        // OpenFiles(true) creates all four files. Setting the data file to headerSize_ leaves a
        // table with no records.
        OpenFiles(true);
        SaveTableHeaders();
        dataFile_->SetSize(headerSize_);
        // 5. BLOB files only for tables with BLOB fields.
        if (!hasBlobFields_) {
            fs_->CloseFile(blobDataFile_);
            blobDataFile_ = nullptr;
            fs_->CloseFile(blobHeaderFile_);
            blobHeaderFile_ = nullptr;
            fs_->DeleteFile(FileName(".bdf"));
            fs_->DeleteFile(FileName(".bif"));
        } else {
            CreateBlobHeaders();
        }
        // 6. Indexes.
        CreateIndexes(indexDefs, autoIndexes, fieldDefs);
        // 7. Everything to the files, then closed.
        SaveIndexesIfStale();
        dataFile_->Flush();
    } catch (...) {
        CloseFiles();
        ResetState();
        throw;
    }
    // CreateTable leaves the table closed and the state reset, whether it succeeds or throws.
    // OpenTable must be called to use the new table.
    CloseFiles();
    ResetState();
}

// ------------------------------------------------------------------ open / close

void TNimbDataManager::CreateCache()
{
    int perPage = 1;
    // ChooseFullMode decides from the settings, record size, record count and free memory whether
    // to cache everything. It also sets perPage.
    const bool full = TqzRecordsArray::ChooseFullMode(cachingEnabled_, cacheSize_, recordSize_, header_.RecordCount,
                                                      AvailablePhysicalMemory(), perPage);
    cache_ =
        std::make_unique<TqzRecordsArray>(full, perPage, recordSize_, [this](int first, int count, uint8_t *images) {
            LoadRecords(first, count, images);
        });
}

// Returns 0 when opened or already open, -1 when the .dat file is missing, -5 when the BLOB
// headers fail outside repair mode, -3 for a wrong password, and -4 for any other std::exception.
// lastOpenError_ holds the text for each negative result.
int TNimbDataManager::OpenTable()
{
    TManagerGuard guard(*this);
    if (active_)
        return 0;
    readOnly_ = requestedReadOnly_;
    ResetState();
    try {
        if (!OpenFiles(false)) {
            lastOpenError_ = "TNimbDataManager.OpenTable - table " + Quoted(tableName_) + " does not exist.";
            return -1;
        }
        // The version is recorded before a conversion can raise it.
        versionAtOpen_ = header_.Version;
        // Tables older than 2.199 are rewritten in the current layout. On a read-only table this
        // throws and the open returns -4.
        if (header_.Version < 2.199)
            ConvertToCurrentTable();
        CreateCache();
        try {
            LoadBlobHeaders();
        } catch (const Exception &e) {
            // In repair mode a BLOB header error is ignored and the open goes on.
            if (!repairMode_) {
                CloseFiles();
                ResetState();
                lastOpenError_ = e.Message();
                return -5;
            }
        }
        if (header_.Encrypted && !CheckTablePassword(password_)) {
            CloseFiles();
            ResetState();
            lastOpenError_ = "TNimbDataManager.OpenTable - wrong password for table " + Quoted(tableName_);
            return -3;
        }
        // The log is created only after the password check passes. It gets a block size of 0 when
        // the table has no BLOB fields.
        log_ = std::make_unique<TqzBufferLogArray>(dataFile_, headerSize_, recordSize_, blobDataFile_,
                                                   hasBlobFields_ ? blobBlockSize_ : 0);
        LoadIndexes();
        // An unknown id mode is read as AutoInc.
        if (header_.IDFieldMode != kIDFieldModeAutoInc && header_.IDFieldMode != kIDFieldModeGenerated)
            header_.IDFieldMode = kIDFieldModeAutoInc;
        changeCountAtOpen_ = header_.ChangeCount;
        memoryAtOpen_ = AvailablePhysicalMemory();
        active_ = true;
        // VerifySalvagedBlobs runs only after active_ is set, so the table counts as open while it
        // runs.
        if (blobsSalvaged_)
            VerifySalvagedBlobs();
    } catch (const std::exception &e) {
        CloseFiles();
        ResetState();
        lastOpenError_ = e.what();
        return -4;
    }
    return 0;
}

void TNimbDataManager::CloseTable()
{
    TManagerGuard guard(*this);
    if (!active_)
        return;
    // A read-only table skips all writing and goes straight to freeing memory and closing files.
    if (!readOnly_) {
        // This throws before any cleanup, so on a mismatch the table stays active with its files
        // open.
        if (!repairMode_ && hasBlobFields_ && BlobRowCount() != header_.RecordCount)
            throw Exception("TNimbDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
        try {
            FlushBuffers();
            SaveIndexesIfStale();
            // The data file is set to exactly header plus records, which drops any trailing bytes.
            const int64_t size = headerSize_ + static_cast<int64_t>(header_.RecordCount) * recordSize_;
            if (dataFile_->GetSize() != size)
                dataFile_->SetSize(static_cast<int32_t>(size));
        } catch (const std::exception &) {
            // A failed flush is reported through the message hook instead of thrown, and the table
            // is still closed.
            ShowMessage("TNimbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
                        "application.");
        }
    }
    cache_.reset();
    log_.reset();
    indexes_.clear();
    blobs_ = TNTblBlobStore();
    CloseFiles();
    active_ = false;
    headersLoaded_ = false;
    // After closing, readOnly_ goes back to the requested mode, undoing any switch made by
    // OpenOneFile.
    readOnly_ = requestedReadOnly_;
}

void TNimbDataManager::DeleteTable()
{
    TManagerGuard guard(*this);
    CloseTable();
    // The .dat file is deleted last, so TableExists stays true until every other file is gone.
    // Files that do not exist are skipped.
    for (const char *ext : {".bdf", ".bif", ".idx", ".dat"}) {
        const std::string name = FileName(ext);
        if (fs_->FileExists(name) && !fs_->DeleteFile(name))
            throw Exception("Error in TNimbDataManager.DeleteTable - " + name + " file cannot be deleted.");
    }
}

void TNimbDataManager::RenameTable(const std::string &newName)
{
    TManagerGuard guard(*this);
    CloseTable();
    for (const char *ext : {".bdf", ".bif", ".idx", ".dat"}) {
        const std::string name = FileName(ext);
        const std::string target = newName + ext;
        if (!fs_->FileExists(name))
            continue;
        // A target that differs only in letter case is treated as the same file and is not
        // deleted.
        if (!NSFSSameText(name, target) && fs_->FileExists(target) && !fs_->DeleteFile(target))
            throw Exception("Error in TNimbDataManager.RenameTable - " + name + " file cannot be overwritten");
        // The exact comparison still lets a rename that only changes letter case go ahead.
        if (name != target && !fs_->RenameFile(name, target))
            throw Exception("Error in TNimbDataManager.RenameTable - " + name + " file cannot be renamed.");
    }
    // The name changes only after every file has been renamed. A throw partway leaves the old
    // name, and some files may already be renamed.
    tableName_ = newName;
}

bool TNimbDataManager::TableExists()
{
    TManagerGuard guard(*this);
    return fs_->FileExists(FileName(".dat"));
}

// Names are matched in any letter case. The row id column gets number FieldCount, one past the
// last stored field: with 3 fields, the id name gives 3. That match needs the headers to be
// loaded.
int TNimbDataManager::InternalGetFieldNo(const std::string &fieldName)
{
    TManagerGuard guard(*this);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (NSFSSameText(fields_[i].FieldName, fieldName))
            return static_cast<int>(i);
    if (headersLoaded_ && NSFSSameText(header_.IDFieldName, fieldName))
        return header_.FieldCount;
    throw Exception("Error in TNimbDataManager.InternalGetFieldNo - field " + Quoted(fieldName) + " not found!");
}

// ------------------------------------------------------------------ datasets

void TNimbDataManager::ConnectDataset(TNimbStorageClient *dataset)
{
    TManagerGuard guard(*this);
    // A null or already connected dataset is ignored.
    if (!dataset || std::find(datasets_.begin(), datasets_.end(), dataset) != datasets_.end())
        return;
    // Every connected dataset must agree on both InMemory and Temporary. DetectFileStoreMode
    // checks the same rules over the whole list.
    for (const TNimbStorageClient *other : datasets_) {
        if (other->InMemory() != dataset->InMemory())
            throw Exception("TNimbDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
        if (other->Temporary() != dataset->Temporary())
            throw Exception("TNimbDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    }
    // The password is checked only for an open encrypted table, and only when it differs from the
    // manager's own.
    if (active_ && header_.Encrypted && dataset->TablePassword() != password_ &&
        !CheckTablePassword(dataset->TablePassword()))
        throw Exception("TNimbDataManager.ConnectDataset - Inavlid password for table " + Quoted(tableName_));
    datasets_.push_back(dataset);
}

void TNimbDataManager::DisconnectDataset(TNimbStorageClient *dataset)
{
    TManagerGuard guard(*this);
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
}

int TNimbDataManager::DetectFileStoreMode()
{
    TManagerGuard guard(*this);
    if (datasets_.empty())
        throw Exception("TNimbDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = " +
                        std::to_string(datasets_.size()));
    int temporary = 0;
    int inMemory = 0;
    for (const TNimbStorageClient *d : datasets_) {
        temporary += d->Temporary() ? 1 : 0;
        inMemory += d->InMemory() ? 1 : 0;
    }
    // At most one dataset may be temporary, and a single temporary dataset decides the mode
    // whatever the others are.
    if (temporary > 1)
        throw Exception("TNimbDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
    if (temporary == 1)
        return smTemporary;
    // All datasets in memory gives smMemory and none gives smDatabase. A mix, such as one of two
    // in memory, throws.
    if (inMemory == static_cast<int>(datasets_.size()))
        return smMemory;
    if (inMemory == 0)
        return smDatabase;
    throw Exception(
        "TNimbDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory modes.");
}

} // namespace smulo
