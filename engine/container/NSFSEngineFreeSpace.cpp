// The free-space manager: PFS, GAM and SGAM maps, extents, allocation and
// release of pages.
#include "engine/container/NSFSEngine.h"

#include "platform/core/Exception.h"

#include <algorithm>
#include <climits>

namespace smulo {

namespace {

// Reads bit `bit` of a packed map, lowest bit of each byte first, so bit 10 is bit 2 of byte 1.
// Any index outside the map reads as false, which callers treat as in use, not free and not mixed.
bool GetBit(const std::vector<uint8_t> &map, int64_t bit)
{
    if (bit < 0 || bit / 8 >= static_cast<int64_t>(map.size()))
        return false;
    return (map[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
}

} // namespace

// Derives the map geometry from the page data size and the extent size. It then checks that the
// header's map page counts cover every extent, loads all PFS, GAM and SGAM pages, and counts the
// free (GAM set) and mixed (SGAM set) extents. With salvage set, unreadable map pages load as
// zeros instead of failing.
TFreeSpaceManager::TFreeSpaceManager(TPageFileManager &pageFileManager, bool salvage)
    : pfm_(pageFileManager), extentPageCount_(pageFileManager.Header().ExtentPageCount),
      firstExtentPageNo_(pageFileManager.Header().FirstExtentPageNo), salvage_(salvage)
{
    const TNSFSHeader &header = pfm_.Header();
    const int32_t E = extentPageCount_;
    const int64_t bits = 8LL * pfm_.GetPageDataSize();
    if (E < 1 || E > bits || firstExtentPageNo_ < 1)
        throw Exception("TFreeSpaceManager.Create - invalid extent page count " + std::to_string(E) + ".");
    // One PFS bit per page, rounded down to whole extents and then to whole bytes. Example: 4000
    // data bytes give 32000 bits, so with 8-page extents a PFS page is 4000 bytes covering 4000
    // extents, and a GAM page then covers 32000 extents, which is eight PFS pages' worth.
    pfsBytes_ = static_cast<int32_t>((bits - bits % E) / 8);
    extentsPerPFS_ = static_cast<int32_t>(static_cast<int64_t>(pfsBytes_) * 8 / E);
    // One GAM bit per extent, rounded down to a multiple of the extents one PFS page covers and
    // then to whole bytes.
    const int64_t a = bits - bits % extentsPerPFS_;
    gamBytes_ = static_cast<int32_t>(a / 8);
    extentsPerGAM_ = static_cast<int32_t>(a - a % 8);
    // A new GAM pair is always placed together with a new PFS page.
    if (extentsPerPFS_ < 1 || extentsPerGAM_ < 1 || extentsPerGAM_ % extentsPerPFS_ != 0)
        throw Exception("TFreeSpaceManager.Create - page size " + std::to_string(header.PageSize) +
                        " and extent page count " + std::to_string(E) + " do not fit together.");
    // Trailing pages that do not fill a whole extent are not counted as an extent.
    extentCount_ = (header.PageCount - firstExtentPageNo_) / E;
    if (static_cast<int64_t>(header.PFSPageCount) * extentsPerPFS_ < extentCount_)
        throw Exception("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
    if (static_cast<int64_t>(header.GAMPageCount) * extentsPerGAM_ < extentCount_)
        throw Exception("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
    LoadPFS();
    LoadGAM();
    for (int32_t x = 0; x < extentCount_; ++x) {
        if (GAMBit(x))
            ++freeExtentCount_;
        if (SGAMBit(x))
            ++mixedExtentCount_;
    }
}

// Indexed by page number minus firstExtentPageNo_; a set bit means the page is free.
bool TFreeSpaceManager::PFSBit(int32_t relativePage) const
{
    return GetBit(pfs_, relativePage);
}

// A set GAM bit means the extent is wholly free.
bool TFreeSpaceManager::GAMBit(int32_t extent) const
{
    return GetBit(gam_, extent);
}

// A set SGAM bit marks an extent that non-uniform requests may still take free pages from.
bool TFreeSpaceManager::SGAMBit(int32_t extent) const
{
    return GetBit(sgam_, extent);
}

// Counts a page as a map page if it is the first page of a PFS span or the second or third page of
// a GAM span. Only spans whose map page is loaded count, and offsets are measured from
// firstExtentPageNo_.
bool TFreeSpaceManager::IsMapPage(int32_t pageNo) const
{
    const int64_t r = static_cast<int64_t>(pageNo) - firstExtentPageNo_;
    if (r < 0)
        return false;
    const int64_t pfsSpan = static_cast<int64_t>(extentsPerPFS_) * extentPageCount_;
    if (r % pfsSpan == 0 && r / pfsSpan < pfsPageMap_.ItemCount())
        return true;
    const int64_t gamSpan = static_cast<int64_t>(extentsPerGAM_) * extentPageCount_;
    const int64_t inSpan = r % gamSpan;
    return (inSpan == 1 || inSpan == 2) && r / gamSpan < gamPageMap_.ItemCount();
}

// Throws for an index outside the map. An unchanged bit is not logged, so the undo log holds only
// real changes. While logging_ is on, each change records its map (0 PFS, 1 GAM, 2 SGAM) and its
// prior value for the restore in GetPages.
void TFreeSpaceManager::SetBit(std::vector<uint8_t> &map, uint8_t which, int32_t bit, bool value)
{
    if (bit < 0 || static_cast<size_t>(bit / 8) >= map.size())
        throw Exception("TFreeSpaceManager - map bit out of range, bit = " + std::to_string(bit));
    uint8_t &byte = map[static_cast<size_t>(bit / 8)];
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    const bool old = (byte & mask) != 0;
    if (old == value)
        return;
    if (logging_)
        undo_.push_back({which, bit, old});
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Copies one map page into slice `slice` of the map, `bytes` bytes per slice. The map is resized
// to exactly slice+1 slices, so slices must be loaded in ascending order. A failed read or a wrong
// page type throws unless salvaging; when salvaging, the slice is zeroed and the page number is
// kept in damagedMapPages_.
void TFreeSpaceManager::LoadMapPage(int32_t pageNo, uint8_t pageType, std::vector<uint8_t> &map, int32_t slice,
                                    int32_t bytes, const std::string &message)
{
    TPageHeader page;
    page.Data.assign(static_cast<size_t>(bytes), 0);
    const bool read = pfm_.ReadPage(page, pageNo, false, "", bytes) && page.PageType == pageType;
    if (!read && !salvage_)
        throw Exception(message);
    map.resize(static_cast<size_t>(slice + 1) * static_cast<size_t>(bytes));
    if (!read) {
        // All in use, no extent free or mixed: nothing is handed out.
        std::fill(page.Data.begin(), page.Data.end(), 0);
        damagedMapPages_.push_back(pageNo);
    }
    std::copy(page.Data.begin(), page.Data.end(), map.begin() + static_cast<ptrdiff_t>(slice) * bytes);
}

// Writes slice `slice` of a map as a single unchained page of the given type and throws with
// `message` if the write fails.
void TFreeSpaceManager::SaveMapPage(int32_t pageNo, uint8_t pageType, const std::vector<uint8_t> &map, int32_t slice,
                                    int32_t bytes, const std::string &message)
{
    TPageHeader page;
    page.NextPageNo = -1;
    page.PageType = pageType;
    page.EncryptionType = 0;
    page.ChecksumType = 0;
    const auto begin = map.begin() + static_cast<ptrdiff_t>(slice) * bytes;
    page.Data.assign(begin, begin + bytes);
    if (!pfm_.WritePage(page, pageNo, "", bytes))
        throw Exception(message);
}

// PFS page k sits at page 1 + k * span, where span is the number of pages one PFS page covers.
// Example: 4000 extents of 8 pages give pages 1, 32001 and 64001.
void TFreeSpaceManager::LoadPFS()
{
    pfs_.clear();
    pfsPageMap_.Clear();
    const int64_t span = static_cast<int64_t>(extentsPerPFS_) * extentPageCount_;
    for (int32_t k = 0; k < pfm_.Header().PFSPageCount; ++k) {
        const int64_t pageNo = 1 + k * span;
        if (pageNo > INT32_MAX)
            throw Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(pageNo));
        LoadMapPage(static_cast<int32_t>(pageNo), ptPFS, pfs_, k, pfsBytes_,
                    "TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(pageNo));
        pfsPageMap_.Add(static_cast<int32_t>(pageNo));
    }
}

// GAM page k sits at 2 + k * span, with its SGAM page directly after it. The limit uses >= because
// the SGAM page number is one higher.
void TFreeSpaceManager::LoadGAM()
{
    gam_.clear();
    sgam_.clear();
    gamPageMap_.Clear();
    const int64_t span = static_cast<int64_t>(extentsPerGAM_) * extentPageCount_;
    for (int32_t k = 0; k < pfm_.Header().GAMPageCount; ++k) {
        const int64_t pageNo = 2 + k * span;
        const std::string number = std::to_string(pageNo);
        if (pageNo >= INT32_MAX)
            throw Exception("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + number);
        LoadMapPage(static_cast<int32_t>(pageNo), ptGAM, gam_, k, gamBytes_,
                    "TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + number);
        LoadMapPage(static_cast<int32_t>(pageNo + 1), ptSGAM, sgam_, k, gamBytes_,
                    "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + number);
        gamPageMap_.Add(static_cast<int32_t>(pageNo));
    }
}

// dirtyFlags holds one entry per PFS page; only pages flagged 1 are written.
void TFreeSpaceManager::SavePFS(const TIntegerArray &dirtyFlags)
{
    if (dirtyFlags.ItemCount() != pfsPageMap_.ItemCount())
        throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
    for (int32_t k = 0; k < dirtyFlags.ItemCount(); ++k) {
        if (dirtyFlags[k] != 1)
            continue;
        const int32_t pageNo = pfsPageMap_[k];
        SaveMapPage(pageNo, ptPFS, pfs_, k, pfsBytes_,
                    "TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(pageNo));
    }
}

// Works like SavePFS, but writes both the GAM page and the SGAM page after it for each flagged
// entry.
void TFreeSpaceManager::SaveGAM(const TIntegerArray &dirtyFlags)
{
    if (dirtyFlags.ItemCount() != gamPageMap_.ItemCount())
        throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
    for (int32_t k = 0; k < dirtyFlags.ItemCount(); ++k) {
        if (dirtyFlags[k] != 1)
            continue;
        const int32_t pageNo = gamPageMap_[k];
        const std::string number = std::to_string(pageNo);
        SaveMapPage(pageNo, ptGAM, gam_, k, gamBytes_,
                    "TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + number);
        SaveMapPage(pageNo + 1, ptSGAM, sgam_, k, gamBytes_,
                    "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + number);
    }
}

// Takes free pages of one extent, in page order, until `pages` holds count entries, and adds their
// absolute numbers. It works on an extent whatever its GAM or SGAM state, so GetPages can use the
// hint extent even when it is not free.
void TFreeSpaceManager::AllocateFromExtent(int32_t extent, int32_t count, TIntegerArray &pages, bool uniform,
                                           TIntegerArray &pfsDirty, TIntegerArray &gamDirty)
{
    const int32_t E = extentPageCount_;
    const int32_t first = extent * E;
    const int32_t last = first + E - 1;
    for (int32_t r = first; r <= last && pages.ItemCount() < count; ++r) {
        if (!PFSBit(r))
            continue;
        SetPFS(r, false);
        pfsDirty[extent / extentsPerPFS_] = 1;
        pages.Add(r + firstExtentPageNo_);
        // Taking the first page ends the extent's free state. A non-uniform request leaves the
        // extent mixed so later non-uniform scans can use the rest. A uniform request clears SGAM,
        // so later scans skip its remaining free pages.
        if (r == first) {
            // Only an extent counted as free, with GAM set and SGAM clear, lowers the free count.
            if (freeExtentCount_ > 0 && GAMBit(extent) && !SGAMBit(extent))
                --freeExtentCount_;
            SetGAM(extent, false);
            const bool wasMixed = SGAMBit(extent);
            SetSGAM(extent, !uniform);
            if (!uniform && !wasMixed)
                ++mixedExtentCount_;
            gamDirty[extent / extentsPerGAM_] = 1;
        }
        // The loop reaches the last page only after every earlier page was either taken or already
        // in use. Taking it therefore leaves the extent full: neither free nor mixed.
        if (r == last) {
            if (SGAMBit(extent))
                --mixedExtentCount_;
            SetGAM(extent, false);
            SetSGAM(extent, false);
            gamDirty[extent / extentsPerGAM_] = 1;
        }
    }
}

// x is passed by reference so that a later call resumes where this one stopped. Uniform requests
// take only free extents; other requests also take mixed ones.
void TFreeSpaceManager::ScanExtents(int32_t &x, int32_t count, TIntegerArray &pages, bool uniform,
                                    TIntegerArray &pfsDirty, TIntegerArray &gamDirty)
{
    while (x < extentCount_ && pages.ItemCount() < count) {
        if (GAMBit(x) || (!uniform && SGAMBit(x)))
            AllocateFromExtent(x, count, pages, uniform, pfsDirty, gamDirty);
        ++x;
    }
}

// Appends extents after the current last one until their free pages cover `missing`, and returns
// how many it appended. extentCount_ grows by that number at the end; growing the page file is
// left to the caller.
int32_t TFreeSpaceManager::AddExtents(int32_t missing, bool uniform, TIntegerArray &pfsDirty, TIntegerArray &gamDirty)
{
    const int32_t E = extentPageCount_;
    TNSFSHeader &header = pfm_.Header();
    int64_t gained = 0;
    int32_t added = 0;
    while (gained < missing) {
        const int64_t n = static_cast<int64_t>(extentCount_) + added;
        // Page numbers are 32-bit: stop before the container would outgrow them.
        if ((n + 3) * E + firstExtentPageNo_ >= INT32_MAX)
            break;
        // A new map page is needed when the next extent, index n, is the first one past what the
        // current PFS or GAM pages cover.
        const bool needPFS = n == static_cast<int64_t>(header.PFSPageCount) * extentsPerPFS_;
        const bool needGAM = n == static_cast<int64_t>(header.GAMPageCount) * extentsPerGAM_;
        // An ordinary extent is counted as wholly free and adds E pages, without touching its map
        // bits.
        if (!needPFS && !needGAM) {
            ++added;
            gained += E;
            ++freeExtentCount_;
            continue;
        }
        // c is the relative number of the new extent's first page, which is marked in use for the
        // new PFS page; when a GAM pair is needed, the next two pages are marked for it too. New
        // slices start all free and none mixed.
        const int32_t c = static_cast<int32_t>(n * E);
        ++header.PFSPageCount;
        pfs_.resize(pfs_.size() + static_cast<size_t>(pfsBytes_), 0xFF);
        // Each new map page number follows the previous one by one span, starting at 1 for PFS and
        // at 2 for GAM.
        pfsPageMap_.Add(pfsPageMap_.ItemCount() == 0 ? 1 : pfsPageMap_.Last() + extentsPerPFS_ * E);
        pfsDirty.Add(1);
        SetPFS(c, false);
        int32_t special = 1;
        if (needGAM) {
            ++header.GAMPageCount;
            gam_.resize(gam_.size() + static_cast<size_t>(gamBytes_), 0xFF);
            sgam_.resize(sgam_.size() + static_cast<size_t>(gamBytes_), 0x00);
            SetPFS(c + 1, false);
            SetPFS(c + 2, false);
            gamPageMap_.Add(gamPageMap_.ItemCount() == 0 ? 2 : gamPageMap_.Last() + extentsPerGAM_ * E);
            gamDirty.Add(1);
            special = 3;
        }
        // The number of extents covered by the map pages, rounded up. Example: 3 map pages with E
        // = 8 give one extent with 5 leftover free pages, marked mixed. With E = 2, the first
        // extent is full and the second keeps 1 free page.
        const int32_t spanned = (special + E - 1) / E;
        const int32_t x0 = static_cast<int32_t>(n);
        for (int32_t i = 0; i < spanned - 1; ++i) {
            SetGAM(x0 + i, false);
            SetSGAM(x0 + i, false);
            gamDirty[(x0 + i) / extentsPerGAM_] = 1;
        }
        const int32_t lastExtent = x0 + spanned - 1;
        SetGAM(lastExtent, false);
        if (special % E != 0) {
            SetSGAM(lastExtent, true);
            ++mixedExtentCount_;
            // Leftover pages count toward the request only for non-uniform requests, since a
            // uniform scan never takes a mixed extent.
            if (!uniform)
                gained += E - special % E;
        } else {
            SetSGAM(lastExtent, false);
        }
        gamDirty[lastExtent / extentsPerGAM_] = 1;
        added += spanned;
    }
    extentCount_ += added;
    return added;
}

// Hands out count page numbers. It tries the extent holding nearPageNo first, then scans existing
// extents, then appends extents and grows the file. It returns false with pages empty if the file
// cannot grow, and throws on other failures. In both cases the in-memory maps and header fields
// are put back as they were.
bool TFreeSpaceManager::GetPages(int32_t count, int32_t nearPageNo, TIntegerArray &pages, bool uniform)
{
    pages.Clear();
    if (count <= 0)
        return true;
    TIntegerArray pfsDirty;
    TIntegerArray gamDirty;
    // One dirty flag per existing map page; AddExtents appends a flag for each map page it
    // creates.
    pfsDirty.SetCount(pfsPageMap_.ItemCount());
    gamDirty.SetCount(gamPageMap_.ItemCount());

    // Everything this call may change, to be put back when it fails.
    TNSFSHeader &header = pfm_.Header();
    const size_t pfsSize = pfs_.size();
    const size_t gamSize = gam_.size();
    const TIntegerArray pfsPageMap = pfsPageMap_;
    const TIntegerArray gamPageMap = gamPageMap_;
    const int32_t extentCount = extentCount_;
    const int32_t freeCount = freeExtentCount_;
    const int32_t mixedCount = mixedExtentCount_;
    const int32_t pfsPageCount = header.PFSPageCount;
    const int32_t gamPageCount = header.GAMPageCount;
    const int32_t pageCount = header.PageCount;
    const int64_t streamSize = pfm_.HostFile().GetSize();
    bool grown = false;

    // Replays the undo log newest first, so each bit ends at the value it had before the call. The
    // resizes afterwards drop any slices that AddExtents appended.
    auto restore = [&]() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            std::vector<uint8_t> &map = it->Map == 0 ? pfs_ : (it->Map == 1 ? gam_ : sgam_);
            if (static_cast<size_t>(it->Bit / 8) < map.size()) {
                uint8_t &byte = map[static_cast<size_t>(it->Bit / 8)];
                const uint8_t mask = static_cast<uint8_t>(1u << (it->Bit % 8));
                byte = it->Value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
            }
        }
        undo_.clear();
        logging_ = false;
        pfs_.resize(pfsSize);
        gam_.resize(gamSize);
        sgam_.resize(gamSize);
        pfsPageMap_ = pfsPageMap;
        gamPageMap_ = gamPageMap;
        extentCount_ = extentCount;
        freeExtentCount_ = freeCount;
        mixedExtentCount_ = mixedCount;
        header.PFSPageCount = pfsPageCount;
        header.GAMPageCount = gamPageCount;
        header.PageCount = pageCount;
    };

    logging_ = true;
    undo_.clear();
    try {
        const int32_t E = extentPageCount_;
        const int32_t hint = (nearPageNo - firstExtentPageNo_) / E;
        if (hint >= 0 && hint < extentCount_)
            AllocateFromExtent(hint, count, pages, uniform, pfsDirty, gamDirty);
        int32_t x = 0;
        // Skips the scan when no extent can serve the request. x then stays 0, so the scan after
        // growth starts at the first extent.
        if ((uniform && freeExtentCount_ > 0) || (!uniform && (mixedExtentCount_ > 0 || freeExtentCount_ > 0)))
            ScanExtents(x, count, pages, uniform, pfsDirty, gamDirty);
        if (pages.ItemCount() < count) {
            const int32_t added = AddExtents(count - pages.ItemCount(), uniform, pfsDirty, gamDirty);
            // AddExtents appends nothing only when the 32-bit page number limit is reached on its
            // first step.
            if (added == 0)
                throw Exception("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
            // No map page has been written yet, so putting memory back is enough here.
            if (!pfm_.AddPages(E * added)) {
                restore();
                pages.Clear();
                return false;
            }
            grown = true;
            ScanExtents(x, count, pages, uniform, pfsDirty, gamDirty);
            if (pages.ItemCount() < count)
                throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
        }
        int32_t highest = 0;
        for (int32_t page : pages.Values())
            highest = std::max(highest, page);
        // A handed-out page may lie past the header's page count, so the file is grown to include
        // it. Example: PageCount 100 and highest page 103 add 4 pages.
        if (highest > header.PageCount - 1) {
            if (!pfm_.AddPages(highest - (header.PageCount - 1))) {
                restore();
                // The file had already grown for new extents, so the header is saved again and the
                // stream is cut back to its size on entry.
                if (grown) {
                    try {
                        pfm_.SaveHeader();
                        pfm_.HostFile().SetSize(streamSize);
                    } catch (const Exception &) {
                    }
                }
                pages.Clear();
                return false;
            }
            grown = true;
        }
        // GAM pages are written before PFS pages.
        SaveGAM(gamDirty);
        SavePFS(pfsDirty);
    } catch (...) {
        // Put memory back as it was, then bring the stored header and maps
        // back in line with it as far as the volume allows.
        restore();
        pages.Clear();
        try {
            if (grown) {
                pfm_.SaveHeader();
                pfm_.HostFile().SetSize(streamSize);
            }
            // Only map pages that still exist after the restore are rewritten, from the restored
            // memory, so appended map pages are never written. Any failure here is dropped, and
            // the original exception is rethrown.
            for (int32_t k = 0; k < pfsPageMap_.ItemCount() && k < pfsDirty.ItemCount(); ++k)
                if (pfsDirty[k] == 1)
                    SaveMapPage(pfsPageMap_[k], ptPFS, pfs_, k, pfsBytes_, "");
            for (int32_t k = 0; k < gamPageMap_.ItemCount() && k < gamDirty.ItemCount(); ++k)
                if (gamDirty[k] == 1) {
                    SaveMapPage(gamPageMap_[k], ptGAM, gam_, k, gamBytes_, "");
                    SaveMapPage(gamPageMap_[k] + 1, ptSGAM, sgam_, k, gamBytes_, "");
                }
        } catch (const Exception &) {
        }
        throw;
    }
    logging_ = false;
    undo_.clear();
    return true;
}

// Marks the given pages free, and turns extents that become wholly free back into free extents. It
// then writes the changed map pages and may shorten the page file. Map pages, pages outside the
// file and pages past the last extent are skipped.
void TFreeSpaceManager::FreePages(const TIntegerArray &pages)
{
    if (pages.ItemCount() == 0)
        return;
    const int32_t E = extentPageCount_;
    const int32_t pageCount = pfm_.Header().PageCount;
    std::vector<uint8_t> extentFlags(static_cast<size_t>(extentCount_), 0);
    TIntegerArray pfsDirty;
    TIntegerArray gamDirty;
    pfsDirty.SetCount(pfsPageMap_.ItemCount());
    gamDirty.SetCount(gamPageMap_.ItemCount());

    // The highest page in use.
    int32_t lastUsed = 0;
    const int64_t mapBits = static_cast<int64_t>(pfs_.size()) * 8;
    // Starts at the highest page that is both inside the file and covered by the PFS map. lastUsed
    // stays 0 if every page is free.
    for (int64_t r = std::min<int64_t>(pageCount - firstExtentPageNo_ - 1, mapBits - 1); r >= 0; --r) {
        if (!PFSBit(static_cast<int32_t>(r))) {
            lastUsed = static_cast<int32_t>(r) + firstExtentPageNo_;
            break;
        }
    }

    // Ascending order lets a freed page at the current top move the truncation mark. Example:
    // lastUsed 99 and pages {50, 99} give newLast 98, which cuts the file to 99 pages.
    TIntegerArray sorted = pages;
    sorted.Sort(true);
    int32_t newLast = lastUsed;
    for (int32_t page : sorted.Values()) {
        // Map pages are never released, whatever a damaged caller asks.
        if (page >= firstExtentPageNo_ && page < pageCount && IsMapPage(page))
            continue;
        if (page >= newLast)
            newLast = page - 1;
        if (page >= pageCount || page < firstExtentPageNo_)
            continue;
        const int32_t r = page - firstExtentPageNo_;
        const int32_t x = r / E;
        if (x >= extentCount_)
            continue;
        SetPFS(r, true);
        extentFlags[static_cast<size_t>(x)] = 1;
        pfsDirty[x / extentsPerPFS_] = 1;
    }
    // Only extents touched here are checked. An extent whose pages are all free becomes free and
    // stops being mixed.
    for (int32_t x = 0; x < extentCount_; ++x) {
        if (!extentFlags[static_cast<size_t>(x)])
            continue;
        bool wholeExtentFree = true;
        for (int32_t r = x * E; r < x * E + E && wholeExtentFree; ++r)
            wholeExtentFree = PFSBit(r);
        if (!wholeExtentFree)
            continue;
        if (SGAMBit(x))
            --mixedExtentCount_;
        SetGAM(x, true);
        SetSGAM(x, false);
        gamDirty[x / extentsPerGAM_] = 1;
        ++freeExtentCount_;
    }
    SaveGAM(gamDirty);
    SavePFS(pfsDirty);
    // Truncation only ever shortens the stream.
    if (newLast < lastUsed) {
        try {
            const int64_t cut = static_cast<int64_t>(newLast + 1) * pfm_.Header().PageSize;
            if (cut < pfm_.HostFile().GetSize())
                pfm_.HostFile().SetSize(cut);
        } catch (const Exception &) {
            // The stream merely stays longer than needed.
        }
    }
}

// Marks the given pages in use and returns how many changed. Pages outside the extents or already
// in use are skipped, so a duplicate counts once. Map pages are written only when something
// changed and the container is writable.
int32_t TFreeSpaceManager::MarkPagesInUse(const TIntegerArray &pages)
{
    const int32_t E = extentPageCount_;
    TIntegerArray pfsDirty;
    TIntegerArray gamDirty;
    pfsDirty.SetCount(pfsPageMap_.ItemCount());
    gamDirty.SetCount(gamPageMap_.ItemCount());
    int32_t marked = 0;
    for (int32_t page : pages.Values()) {
        const int32_t r = page - firstExtentPageNo_;
        const int32_t x = r >= 0 ? r / E : -1;
        if (x < 0 || x >= extentCount_ || !PFSBit(r))
            continue;
        SetPFS(r, false);
        pfsDirty[x / extentsPerPFS_] = 1;
        ++marked;
        // A wholly free extent with a page in use is mixed from now on.
        if (GAMBit(x)) {
            SetGAM(x, false);
            if (freeExtentCount_ > 0)
                --freeExtentCount_;
            if (!SGAMBit(x)) {
                SetSGAM(x, true);
                ++mixedExtentCount_;
            }
            gamDirty[x / extentsPerGAM_] = 1;
        }
    }
    if (marked > 0 && !pfm_.ReadOnly()) {
        SaveGAM(gamDirty);
        SavePFS(pfsDirty);
    }
    return marked;
}

} // namespace smulo
