// The page file manager: container header, pages, checksums, password blocks.
#include "engine/container/NSFSEngine.h"

#include "engine/container/NSFSEngineInternal.h"
#include "engine/crypto/NSFSPassword.h"
#include "engine/crypto/NSFSRng.h"
#include "platform/core/Exception.h"
#include "platform/core/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace smulo {

using namespace nsfs;

namespace {

// The first 8 header bytes. LoadHeader compares them byte for byte before it trusts anything else
// in the header.
constexpr char kContainerSignature[8] = {'Q', 'Z', 'S', 'F', 'S', 'S', 'G', 'N'};
// Kept in header bytes 12..15 as the float's raw bit pattern, which Encode and Decode copy through
// a uint32_t.
constexpr float kContainerVersion = 7.0f;
// The fixed key text that enciphers password-reminder questions.
const std::string kQuestionKey = "NSFS-Question-Key";

// Atomic and process-wide, so any opener can set it with SetNSFSDirUniformThreshold. It starts at
// 8, the extent page count of the normal page-size class.
std::atomic<int32_t> gDirUniformThreshold{8};

// Builds one entry of the reflected table by shifting the index right eight times and folding in
// 0xA001 whenever a 1 bit is shifted out. Index 0 stays 0. Index 1 passes through A001, F001,
// D801, CC01, C601, C301, C181 and ends at 0xC0C1.
uint16_t Crc16Table(uint8_t index)
{
    uint16_t crc = index;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    return crc;
}

// Holds all 256 entries, filled once by the constructor.
struct Crc16 {
    uint16_t table[256];
    Crc16()
    {
        for (int i = 0; i < 256; ++i)
            table[i] = Crc16Table(static_cast<uint8_t>(i));
    }
};

// Table-driven CRC-16 with initial value 0 and no final XOR. Zero bytes give 0. The result is
// widened to 32 bits so that it compares directly with the stored uint32_t checksums.
uint32_t ComputeCrc16(const uint8_t *data, int32_t count)
{
    // A function-local static, so the language builds the table once, on the first call.
    static const Crc16 crc16;
    uint16_t crc = 0;
    for (int32_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16.table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Only '/' counts as a separator. A path without one comes back whole, and a trailing '/' gives an
// empty name.
std::string BaseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One message for every header rejection in LoadHeader, whether the cause is size, signature,
// checksum or values.
const char *kCorruptedHeader = "TNSingleFileSystem.LoadHeader - Invalid NSFS file, header is corrupted.";

} // namespace

// ---- small types ------------------------------------------------------------

void TIntegerArray::Move(int32_t from, int32_t to)
{
    if (from == to)
        return;
    // at() raises std::out_of_range for a bad `from`. `to` indexes the list after the erase, so
    // Move(0, 2) on [a,b,c] gives [b,c,a].
    const int32_t value = items_.at(static_cast<size_t>(from));
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, value);
}

void TIntegerArray::Sort(bool descending)
{
    // std::greater puts the largest values first.
    if (descending)
        std::sort(items_.begin(), items_.end(), std::greater<int32_t>());
    else
        std::sort(items_.begin(), items_.end());
}

int32_t PageSizeOfMode(TDatabaseFileMode mode)
{
    switch (mode) {
    case dfmCompact:
        // Equal to kNSFSMinPageSize, the smallest page the constructor accepts.
        return 544;
    case dfmLarge:
        return 8192;
    // Any value other than compact or large gets the normal size, the same as dfmNormal.
    default:
        return 4096;
    }
}

int32_t ExtentPageCountOfMode(TDatabaseFileMode mode)
{
    switch (mode) {
    case dfmCompact:
        return 2;
    case dfmLarge:
        return 16;
    default:
        // The normal class and any unknown mode use 8, the threshold's starting value.
        return 8;
    }
}

int32_t NSFSDirUniformThreshold()
{
    return gDirUniformThreshold.load();
}

void SetNSFSDirUniformThreshold(int32_t extentPageCount)
{
    gDirUniformThreshold.store(extentPageCount);
}

void TPasswordBlock::Encode(uint8_t *bytes) const
{
    // Layout: key at 0..31, password at 32..63, key and password checksums at 64 and 68, question
    // at 72..171. That is kNSFSPasswordBlockSize, 172 bytes, which `bytes` must hold.
    std::memcpy(bytes, EncryptedKey, 32);
    std::memcpy(bytes + 32, EncryptedPassword, 32);
    PutU32(bytes + 64, KeyChecksum);
    PutU32(bytes + 68, PasswordChecksum);
    std::memcpy(bytes + 72, EncryptedQuestion, 100);
}

void TPasswordBlock::Decode(const uint8_t *bytes)
{
    std::memcpy(EncryptedKey, bytes, 32);
    std::memcpy(EncryptedPassword, bytes + 32, 32);
    KeyChecksum = GetU32(bytes + 64);
    PasswordChecksum = GetU32(bytes + 68);
    std::memcpy(EncryptedQuestion, bytes + 72, 100);
}

void TNSFSHeader::Encode(uint8_t *bytes) const
{
    std::memset(bytes, 0, kNSFSHeaderSize);
    std::memcpy(bytes, Signature, 8);
    // Writes whatever HeaderChecksum the struct holds. SaveHeader later patches bytes 8..11 with
    // the checksum of the image.
    PutU32(bytes + 8, HeaderChecksum);
    uint32_t version = 0;
    // memcpy carries the float's bits into an integer without an aliasing cast.
    std::memcpy(&version, &Version, 4);
    PutU32(bytes + 12, version);
    PutI32(bytes + 16, PageSize);
    PutI32(bytes + 20, ExtentPageCount);
    PutI32(bytes + 24, FirstExtentPageNo);
    PutI32(bytes + 28, GAMPageCount);
    PutI32(bytes + 32, PFSPageCount);
    PutI32(bytes + 36, DIRPageCount);
    PutI32(bytes + 40, FirstDIRPageNo);
    PutI32(bytes + 44, DIRItemCount);
    PutI32(bytes + 48, PageCount);
    // The password block fills bytes 52..223. EncryptionType sits at 224 and the reserved bytes
    // end exactly at 255.
    PasswordBlock.Encode(bytes + 52);
    bytes[224] = EncryptionType;
    std::memcpy(bytes + 225, Reserved, 31);
}

void TNSFSHeader::Decode(const uint8_t *bytes)
{
    std::memcpy(Signature, bytes, 8);
    HeaderChecksum = GetU32(bytes + 8);
    const uint32_t version = GetU32(bytes + 12);
    std::memcpy(&Version, &version, 4);
    PageSize = GetI32(bytes + 16);
    ExtentPageCount = GetI32(bytes + 20);
    FirstExtentPageNo = GetI32(bytes + 24);
    GAMPageCount = GetI32(bytes + 28);
    PFSPageCount = GetI32(bytes + 32);
    DIRPageCount = GetI32(bytes + 36);
    FirstDIRPageNo = GetI32(bytes + 40);
    DIRItemCount = GetI32(bytes + 44);
    PageCount = GetI32(bytes + 48);
    PasswordBlock.Decode(bytes + 52);
    EncryptionType = bytes[224];
    std::memcpy(Reserved, bytes + 225, 31);
}

uint32_t TNSFSHeader::Checksum(const uint8_t *bytes)
{
    uint32_t sum = 0;
    // Starting at 12 leaves out the signature (0..7) and the checksum word itself (8..11). (256 -
    // 12) / 4 gives the 61 words XORed.
    for (int offset = 12; offset < kNSFSHeaderSize; offset += 4)
        sum ^= GetU32(bytes + offset);
    return sum;
}

void TPageHeader::EncodeHeader(uint8_t *bytes) const
{
    PutI32(bytes, NextPageNo);
    PutU32(bytes + 4, Checksum);
    bytes[8] = PageType;
    bytes[9] = EncryptionType;
    bytes[10] = ChecksumType;
    std::memcpy(bytes + 11, Reserved, 21);
}

void TPageHeader::DecodeHeader(const uint8_t *bytes)
{
    NextPageNo = GetI32(bytes);
    Checksum = GetU32(bytes + 4);
    PageType = bytes[8];
    EncryptionType = bytes[9];
    ChecksumType = bytes[10];
    std::memcpy(Reserved, bytes + 11, 21);
}

// ---- TPageFileManager -------------------------------------------------------

TPageFileManager::TPageFileManager(const std::string &fileName, int64_t maxPartSize, int32_t extentPageCount,
                                   int32_t pageSize, bool inMemory, const std::string &answer,
                                   const std::string &question, const std::string &password, uint16_t mode,
                                   TNSFSPartFactory partFactory)
    : fileName_(fileName), inMemory_(inMemory), password_(password)
{
    // The minimum holds for both create and open. The maximum is checked only when creating,
    // because LoadHeader checks a stored page size itself.
    if (pageSize < kNSFSMinPageSize)
        throw Exception("TPageFileManager.Create - page size should be >= " + std::to_string(kNSFSMinPageSize) +
                        "bytes .");
    // Checked even when opening, although the header's extent page count is used afterwards.
    if (extentPageCount <= 0)
        throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");

    if (mode == kNSFSModeCreate) {
        if (pageSize > kNSFSMaxPageSize)
            throw Exception("TPageFileManager.Create - page size should be <= " + std::to_string(kNSFSMaxPageSize) +
                            "bytes .");
        readOnly_ = false;
        // A new container is always opened writable and exclusive, whatever mode bits another open
        // would use.
        exclusive_ = true;
        hostFile_ = std::make_unique<TNSFSHugeFile>(fileName, maxPartSize, inMemory, true, false, partFactory);
        hostFile_->InternalOpen(fileName, true, false);
        header_ = TNSFSHeader();
        std::memcpy(header_.Signature, kContainerSignature, 8);
        header_.Version = kContainerVersion;
        header_.PageSize = pageSize;
        header_.ExtentPageCount = extentPageCount;
        // Page 0 is the header, so extents start at page 1, which LoadHeader later insists on.
        header_.FirstExtentPageNo = 1;
        // Only the header page is counted. AddPages grows PageCount from here.
        header_.PageCount = 1;
        header_.EncryptionType = 0;
        // With an empty password, EncryptionType stays 0 and the password block stays all zero.
        if (!password.empty()) {
            header_.EncryptionType = 1;
            MakePasswordBlock(header_.PasswordBlock, password, question, answer);
        }
        SaveHeader();
        // The key is derived from the block just made with the same password, so containerKey_ is
        // ready for enciphered page writes.
        if (header_.EncryptionType == 1)
            DecodeContainerKey(header_.PasswordBlock, password, containerKey_);
        return;
    }

    // Only the two low mode bits decide writability: kNSFSModeReadWrite (0x22 & 3 = 2) is writable
    // and kNSFSModeReadOnly (0x40 & 3 = 0) is read-only.
    readOnly_ = (mode & 3) == 0;
    exclusive_ = (mode & kNSFSModeExclusive) != 0;
    // stat runs first so that a missing file raises "not found" before the host file tries to open
    // it.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw EFOpenError("File '" + fileName + "' not found");
    hostFile_ = std::make_unique<TNSFSHugeFile>(fileName, -1, inMemory, exclusive_, readOnly_, partFactory);
    // On failure the host file is dropped. A reason text gives EFOpenError, and an empty reason is
    // reported as a corrupted header.
    if (!hostFile_->InternalOpen(fileName, false, true)) {
        const std::string reason = hostFile_->OpenErrorText();
        hostFile_.reset();
        if (!reason.empty())
            throw EFOpenError("File '" + fileName + "' cannot be opened - " + reason);
        throw Exception("File " + BaseName(fileName) + " has corrupted header.");
    }
    // Raises on damage. The stored page size and extent count replace the values passed to the
    // constructor.
    LoadHeader();
    if (header_.EncryptionType != 0)
        DecodeContainerKey(header_.PasswordBlock, password, containerKey_);
}

TPageFileManager::~TPageFileManager() = default;

void TPageFileManager::LoadHeader()
{
    uint8_t bytes[kNSFSHeaderSize];
    // The size test comes first, so a short file fails with the header message rather than a short
    // read.
    if (hostFile_->GetSize() < kNSFSHeaderSize)
        throw Exception(kCorruptedHeader);
    hostFile_->SetPosition(0);
    // Three tests in order: a full 256-byte read, the signature, then the stored checksum at bytes
    // 8..11 against one recomputed over bytes 12..255.
    if (hostFile_->Read(bytes, kNSFSHeaderSize) != kNSFSHeaderSize || std::memcmp(bytes, kContainerSignature, 8) != 0 ||
        GetU32(bytes + 8) != TNSFSHeader::Checksum(bytes))
        throw Exception(kCorruptedHeader);
    TNSFSHeader header;
    header.Decode(bytes);
    // A header with a valid checksum may still carry values no writer of
    // this engine produces; they would break every computation below.
    const bool sane = header.PageSize >= kNSFSMinPageSize && header.PageSize <= kNSFSMaxPageSize &&
                      header.ExtentPageCount >= 1 && header.ExtentPageCount <= 8 * (header.PageSize - 32) &&
                      header.FirstExtentPageNo == 1 && header.PageCount >= 1 && header.GAMPageCount >= 0 &&
                      header.PFSPageCount >= 0 && header.DIRPageCount >= 0 && header.DIRItemCount >= 0 &&
                      header.EncryptionType <= 1 && (header.DIRPageCount == 0 || header.FirstDIRPageNo >= 1);
    if (!sane)
        throw Exception(kCorruptedHeader);
    // Assigned only after every test passes, so a rejected header leaves header_ unchanged.
    header_ = header;
}

void TPageFileManager::SaveHeader()
{
    // A read-only manager never writes page 0. Header changes then live only in memory.
    if (readOnly_)
        return;
    uint8_t bytes[kNSFSHeaderSize];
    header_.Encode(bytes);
    // The checksum covers bytes 12..255, so the stale checksum that Encode wrote at 8..11 does not
    // affect it. It is patched in afterwards.
    header_.HeaderChecksum = TNSFSHeader::Checksum(bytes);
    PutU32(bytes + 8, header_.HeaderChecksum);
    hostFile_->SetPosition(0);
    hostFile_->WriteBuffer(bytes, kNSFSHeaderSize);
}

bool TPageFileManager::ReadPage(TPageHeader &header, int32_t pageNo, bool noDecrypt, const std::string &key,
                                int32_t size)
{
    lastError_ = 0;
    // An empty key selects the container key, which is itself empty for an unencrypted container.
    // Type-0 pages never use a key.
    const std::string &pageKey = key.empty() ? containerKey_ : key;
    if (size == -1)
        size = GetPageDataSize();
    // Allowed range is 0..PageSize-32, for example 0..4064 with 4096-byte pages.
    if (size < 0 || size > GetPageDataSize())
        throw Exception("TPageFileManager.ReadPage - invalid size " + std::to_string(size));
    // Page 0 is the container header and pages at or past PageCount do not
    // exist: a damaged link never reaches them.
    if (pageNo < 1 || pageNo >= header_.PageCount) {
        lastError_ = nsfsErrReadHeader;
        return false;
    }
    const int64_t offset = GetPageOffset(pageNo);
    // PageCount can exceed the stream once freed tail pages are cut. Such a page fails here rather
    // than being read past the end.
    if (offset + kNSFSPageHeaderSize > hostFile_->GetSize()) {
        lastError_ = nsfsErrReadHeader;
        return false;
    }
    // The buffer tests come after the range tests, so an out-of-range page reports
    // nsfsErrReadHeader even with an empty buffer.
    if (size > 0 && header.Data.empty())
        throw Exception("TPageFileManager.ReadPage - pData is nil.");
    if (static_cast<size_t>(size) > header.Data.size())
        throw Exception("TPageFileManager.ReadPage - data buffer too small.");
    // Header and data come in one read.
    scratch_.resize(static_cast<size_t>(kNSFSPageHeaderSize + size));
    // scratch_ is reused between calls. resize allocates only when a larger read than before is
    // requested.
    hostFile_->SetPosition(offset);
    const int64_t got = hostFile_->Read(scratch_.data(), static_cast<int64_t>(scratch_.size()));
    // Fewer than 32 bytes is a header failure. A short read beyond the header is a data failure,
    // checked below.
    if (got < kNSFSPageHeaderSize) {
        lastError_ = nsfsErrReadHeader;
        return false;
    }
    header.DecodeHeader(scratch_.data());
    // With size 0 only the header is decoded. Nothing is checksummed, because the checksum covers
    // data alone.
    if (size == 0)
        return true;
    if (got < static_cast<int64_t>(scratch_.size())) {
        lastError_ = nsfsErrReadData;
        return false;
    }
    std::memcpy(header.Data.data(), scratch_.data() + kNSFSPageHeaderSize, static_cast<size_t>(size));
    // Verified on the data as stored, before deciphering. This matches WritePage, which checksums
    // after enciphering.
    if (!VerifyChecksum(header.Data.data(), size, header.ChecksumType, header.Checksum)) {
        lastError_ = nsfsErrChecksum;
        return false;
    }
    // noDecrypt returns the checked data still enciphered.
    if (!noDecrypt && !DecodeBuffer(header.Data.data(), size, pageKey, header.EncryptionType)) {
        lastError_ = nsfsErrDecipher;
        return false;
    }
    return true;
}

bool TPageFileManager::WritePage(TPageHeader &header, int32_t pageNo, const std::string &key, int32_t size)
{
    lastError_ = 0;
    const std::string &pageKey = key.empty() ? containerKey_ : key;
    if (size == -1)
        size = GetPageDataSize();
    if (size < 0 || size > GetPageDataSize())
        throw Exception("TPageFileManager.WritePage - invalid size " + std::to_string(size));
    if (pageNo < 1 || pageNo >= header_.PageCount) {
        lastError_ = nsfsErrWriteHeader;
        return false;
    }
    // An empty Data or size 0 writes only the 32-byte header, with whatever Checksum the caller's
    // struct holds.
    const bool withData = !header.Data.empty() && size > 0;
    if (withData) {
        if (static_cast<size_t>(size) > header.Data.size())
            throw Exception("TPageFileManager.WritePage - data buffer too small.");
        // Enciphers in place. Afterwards header.Data holds the stored form, not the caller's plain
        // bytes.
        if (!EncodeBuffer(header.Data.data(), size, pageKey, header.EncryptionType)) {
            lastError_ = nsfsErrEncipher;
            return false;
        }
        // The checksum is taken over the enciphered bytes, so a reader can verify a page before
        // deciphering it.
        header.Checksum = ComputeChecksum(header.Data.data(), size, header.ChecksumType);
    }
    // Header and data go out in one write, so that a write the volume
    // refuses leaves the stored page as it was.
    const int64_t offset = GetPageOffset(pageNo);
    std::vector<uint8_t> bytes(static_cast<size_t>(kNSFSPageHeaderSize + (withData ? size : 0)));
    header.EncodeHeader(bytes.data());
    if (withData)
        std::memcpy(bytes.data() + kNSFSPageHeaderSize, header.Data.data(), static_cast<size_t>(size));
    hostFile_->SetPosition(offset);
    const int64_t written = hostFile_->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Under 32 bytes written means the page header itself is incomplete.
    if (written < kNSFSPageHeaderSize) {
        lastError_ = nsfsErrWriteHeader;
        return false;
    }
    if (written < static_cast<int64_t>(bytes.size())) {
        lastError_ = nsfsErrWriteData;
        return false;
    }
    // A page past the end of the stream is always present whole.
    const int64_t pageEnd = offset + header_.PageSize;
    // Example: with PageSize 4096, a header-only write to page 5 at offset 20480 puts out 32
    // bytes. A 20512-byte stream is then grown to 24576.
    if (hostFile_->GetSize() < pageEnd) {
        try {
            hostFile_->SetSize(pageEnd);
        } catch (const Exception &) {
            // A failed growth is reported as a data or header error, depending on what was
            // written.
            lastError_ = withData ? nsfsErrWriteData : nsfsErrWriteHeader;
            return false;
        }
    }
    return true;
}

int32_t TPageFileManager::ReadPageRun(int32_t firstPageNo, int32_t count, std::vector<uint8_t> &pages,
                                      const std::string &key, bool raw)
{
    lastError_ = 0;
    const std::string &pageKey = key.empty() ? containerKey_ : key;
    const int32_t dataSize = GetPageDataSize();
    // Returns 0 with LastError 0. Only LastError separates this from a failure at the first page.
    if (count <= 0)
        return 0;
    // The 64-bit sum keeps firstPageNo + count from overflowing. The last page must stay below
    // PageCount.
    if (firstPageNo < 1 || static_cast<int64_t>(firstPageNo) + count > header_.PageCount) {
        lastError_ = nsfsErrReadHeader;
        return 0;
    }
    // The caller's buffer is resized to exactly count whole pages.
    pages.resize(static_cast<size_t>(count) * static_cast<size_t>(header_.PageSize));
    const int64_t offset = GetPageOffset(firstPageNo);
    // Reads only what the stream holds. Example: 3 pages of 4096 with 5000 bytes left gives page 0
    // whole and page 1 with 904 bytes, which returns 1 with nsfsErrReadData.
    const int64_t available = std::clamp<int64_t>(hostFile_->GetSize() - offset, 0, static_cast<int64_t>(pages.size()));
    int64_t got = 0;
    if (available > 0) {
        hostFile_->SetPosition(offset);
        got = hostFile_->Read(pages.data(), available);
    }
    TPageHeader header;
    // Stops at the first bad page. Earlier pages are verified and, unless raw, deciphered in
    // place; later ones are left as read.
    for (int32_t k = 0; k < count; ++k) {
        const int64_t start = static_cast<int64_t>(k) * header_.PageSize;
        if (got < start + kNSFSPageHeaderSize) {
            lastError_ = nsfsErrReadHeader;
            return k;
        }
        if (got < start + header_.PageSize) {
            lastError_ = nsfsErrReadData;
            return k;
        }
        uint8_t *page = pages.data() + start;
        header.DecodeHeader(page);
        uint8_t *data = page + kNSFSPageHeaderSize;
        // The whole data area is checked, so only pages checksummed over the full data size (size
        // -1 or a page run) pass.
        if (!VerifyChecksum(data, dataSize, header.ChecksumType, header.Checksum)) {
            lastError_ = nsfsErrChecksum;
            return k;
        }
        if (!raw && !DecodeBuffer(data, dataSize, pageKey, header.EncryptionType)) {
            lastError_ = nsfsErrDecipher;
            return k;
        }
    }
    return count;
}

bool TPageFileManager::WritePageRun(int32_t firstPageNo, int32_t count, std::vector<uint8_t> &pages,
                                    const std::string &key, bool raw)
{
    lastError_ = 0;
    const std::string &pageKey = key.empty() ? containerKey_ : key;
    const int32_t dataSize = GetPageDataSize();
    if (count <= 0)
        return true;
    // The buffer must also hold count whole pages, or nothing is written.
    if (firstPageNo < 1 || static_cast<int64_t>(firstPageNo) + count > header_.PageCount ||
        pages.size() < static_cast<size_t>(count) * static_cast<size_t>(header_.PageSize)) {
        lastError_ = nsfsErrWriteHeader;
        return false;
    }
    TPageHeader header;
    for (int32_t k = 0; k < count; ++k) {
        uint8_t *page = pages.data() + static_cast<size_t>(k) * static_cast<size_t>(header_.PageSize);
        // Takes each page's header fields from the caller's image. Only Checksum is replaced
        // below.
        header.DecodeHeader(page);
        uint8_t *data = page + kNSFSPageHeaderSize;
        // raw skips enciphering, but the checksum is still recomputed over the data as it stands.
        if (!raw && !EncodeBuffer(data, dataSize, pageKey, header.EncryptionType)) {
            lastError_ = nsfsErrEncipher;
            return false;
        }
        header.Checksum = ComputeChecksum(data, dataSize, header.ChecksumType);
        // The checksum goes back into the image, so `pages` is left enciphered and checksummed.
        header.EncodeHeader(page);
    }
    const int64_t total = static_cast<int64_t>(count) * header_.PageSize;
    hostFile_->SetPosition(GetPageOffset(firstPageNo));
    const int64_t written = hostFile_->Write(pages.data(), total);
    if (written < total) {
        // Judged on the total written: under 32 bytes is a header error, anything else short is a
        // data error.
        lastError_ = written < kNSFSPageHeaderSize ? nsfsErrWriteHeader : nsfsErrWriteData;
        return false;
    }
    return true;
}

bool TPageFileManager::AddPages(int32_t count)
{
    // Negative counts are refused. Zero rewrites the header with the same PageCount.
    if (count < 0)
        return false;
    const int64_t pages = static_cast<int64_t>(header_.PageCount) + count;
    // PageCount is 32-bit, so any total above INT32_MAX is refused before the stream is touched.
    if (pages > INT32_MAX)
        return false;
    const int64_t target = pages * header_.PageSize;
    try {
        hostFile_->SetSize(target);
        // A SetSize that returns without reaching the target also counts as failure.
        if (hostFile_->GetSize() != target)
            return false;
    } catch (const Exception &) {
        return false;
    }
    // Updated only after the stream has grown.
    header_.PageCount = static_cast<int32_t>(pages);
    try {
        SaveHeader();
    } catch (const Exception &) {
        // Restores the count in memory when the header cannot be written. The grown stream is
        // kept.
        header_.PageCount -= count;
        return false;
    }
    return true;
}

void TPageFileManager::AdoptPasswordBlock(const TPasswordBlock &block, uint8_t encryptionType, const std::string &key)
{
    header_.PasswordBlock = block;
    header_.EncryptionType = encryptionType;
    // An unencrypted adoption clears the key, so later page calls use an empty key.
    containerKey_ = encryptionType != 0 ? key : std::string();
    SaveHeader();
}

void TPageFileManager::InitPageBuffer(TPageHeader &page) const
{
    page.NextPageNo = -1;
    page.EncryptionType = 0;
    page.ChecksumType = 0;
    page.Data.assign(static_cast<size_t>(GetPageDataSize()), 0);
}

void TPageFileManager::FreePageBuffer(TPageHeader &page) const
{
    page.Data.clear();
    // shrink_to_fit asks the vector to release its capacity, not just empty it.
    page.Data.shrink_to_fit();
}

bool TPageFileManager::EncodeBuffer(uint8_t *buffer, int32_t size, const std::string &key, uint8_t type)
{
    if (type == 0)
        return true;
    // An unknown type raises here, while DecodeBuffer returns false for it, so reads report
    // nsfsErrDecipher instead.
    if (type != 1)
        throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
    try {
        // Cipher exceptions become false. Callers then set nsfsErrEncipher.
        EncipherWithKeyText(key, buffer, static_cast<size_t>(size));
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool TPageFileManager::DecodeBuffer(uint8_t *buffer, int32_t size, const std::string &key, uint8_t type)
{
    if (type == 0)
        return true;
    if (type != 1)
        return false;
    try {
        DecipherWithKeyText(key, buffer, static_cast<size_t>(size));
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

int64_t TPageFileManager::GetFreeSpace() const
{
    // An in-memory container is limited by available physical memory instead of a volume.
    if (inMemory_)
        return static_cast<int64_t>(AvailablePhysicalMemory());
    // Falls back to fileName_ while no host file exists.
    return VolumeFreeSpace(hostFile_ ? hostFile_->FileName() : fileName_);
}

bool TPageFileManager::RenameFile(const std::string &newName)
{
    const bool renamed = hostFile_->RenameFile(newName);
    // Refreshed even when the rename fails, so fileName_ always follows the host file's name.
    fileName_ = hostFile_->FileName();
    return renamed;
}

bool TPageFileManager::DeleteFiles()
{
    return hostFile_->DeletePartFiles();
}

void TPageFileManager::FlushBuffers()
{
    hostFile_->FlushBuffers();
}

void TPageFileManager::BeginUpdate()
{
    hostFile_->BeginUpdate();
}

void TPageFileManager::EndUpdate(bool commit)
{
    hostFile_->EndUpdate(commit);
}

uint32_t TPageFileManager::ComputeChecksum(const uint8_t *data, int32_t count, uint8_t type)
{
    if (type == 0) {
        uint32_t sum = 0;
        // Only whole 4-byte words count: with count 6, bytes 4 and 5 are ignored.
        for (int32_t i = 0; i + 4 <= count; i += 4)
            sum ^= GetU32(data + i);
        return sum;
    }
    if (type == 1)
        return ComputeCrc16(data, count);
    // Unknown types give 0. VerifyChecksum accepts them without comparing.
    return 0;
}

bool TPageFileManager::VerifyChecksum(const uint8_t *data, int32_t count, uint8_t type, uint32_t checksum)
{
    if (type > 1)
        return true;
    return ComputeChecksum(data, count, type) == checksum;
}

void TPageFileManager::MakePasswordBlock(TPasswordBlock &block, const std::string &password,
                                         const std::string &question, const std::string &answer)
{
    // The limits match the fixed fields the texts are copied into: 32 bytes for the password and
    // 100 for the question.
    if (password.size() > kNSFSMaxPasswordLength)
        throw Exception("Password length should be shorter then " + std::to_string(kNSFSMaxPasswordLength));
    if (question.size() > kNSFSMaxQuestionLength)
        throw Exception("Question length should be shorter then " + std::to_string(kNSFSMaxQuestionLength));
    uint8_t key[32];
    // Fresh random key bytes. Enciphered with the password, they become the stored key.
    RandomKeyBytes(key, sizeof key);
    block = TPasswordBlock();
    // A CRC of the plain key lets DecodeContainerKey recognise the right password.
    block.KeyChecksum = ComputeCrc16(key, 32);
    std::memcpy(block.EncryptedKey, key, 32);
    EncipherWithKeyText(password, block.EncryptedKey, 32);
    // A reminder is stored only when both question and answer are given. Otherwise
    // EncryptedQuestion, EncryptedPassword and PasswordChecksum stay zero.
    if (!question.empty() && !answer.empty()) {
        std::memcpy(block.EncryptedQuestion, question.data(), question.size());
        std::memcpy(block.EncryptedPassword, password.data(), password.size());
        // The question is enciphered with the fixed key text, so it can be shown without the
        // password.
        EncipherWithKeyText(kQuestionKey, block.EncryptedQuestion, sizeof block.EncryptedQuestion);
        // The CRC covers the zero-padded plain password before the answer enciphers it, so a
        // deciphered password can be checked.
        block.PasswordChecksum = ComputeCrc16(block.EncryptedPassword, 32);
        EncipherWithKeyText(answer, block.EncryptedPassword, 32);
    }
    // Wipes the plain key bytes from the stack.
    std::memset(key, 0, sizeof key);
}

bool TPageFileManager::DecodeContainerKey(const TPasswordBlock &block, const std::string &password, std::string &key)
{
    key.clear();
    // An empty password gives an empty key and false without touching the block.
    if (password.empty())
        return false;
    uint8_t plain[32];
    std::memcpy(plain, block.EncryptedKey, 32);
    DecipherWithKeyText(password, plain, 32);
    // The 32 deciphered bytes plus a trailing NUL form the 33-character key text.
    key.assign(reinterpret_cast<const char *>(plain), 32);
    key.push_back('\0');
    // A mismatch means the password did not recover the key. The key text is still returned.
    const bool valid = ComputeCrc16(plain, 32) == block.KeyChecksum;
    std::memset(plain, 0, sizeof plain);
    return valid;
}

} // namespace smulo
