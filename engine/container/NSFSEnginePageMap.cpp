// The page maps of user files: chains of map pages listing each file's data
// pages, grown and shrunk as files change size.
#include "engine/container/NSFSEngine.h"

#include "engine/container/NSFSEngineInternal.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <climits>
#include <set>

namespace smulo {

using namespace nsfs;

namespace {

// EvictIfFull empties the cache only once it holds more entries than this; each public method
// checks at its start.
constexpr size_t kMaxCachedFiles = 100;

// Rounds a/b up for a positive a, and gives 0 for a zero or negative a; for example CeilDiv(10, 4)
// is 3 and CeilDiv(0, 4) is 0.
int64_t CeilDiv(int64_t a, int64_t b)
{
    return a <= 0 ? 0 : (a + b - 1) / b;
}

// Copies values[from..] into a new list; a `from` at or past the end gives an empty list.
TIntegerArray ToArray(const std::vector<int32_t> &values, size_t from = 0)
{
    TIntegerArray list;
    for (size_t i = from; i < values.size(); ++i)
        list.Add(values[i]);
    return list;
}

} // namespace

// Each map entry is a 4-byte little-endian page number, so a map page holds data size / 4 entries;
// a data size of 4096 gives 1024 entries.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager &pageFileManager, TFreeSpaceManager &freeSpaceManager)
    : pfm_(pageFileManager), fsm_(freeSpaceManager), dataSize_(pageFileManager.GetPageDataSize()),
      entriesPerMap_(pageFileManager.GetPageDataSize() / 4)
{
}

// Returns the cached map of the file, keyed by its first map page, or rebuilds it by walking the
// chain and checking every page number. The reference points into cache_, so callers run
// EvictIfFull before Lookup and not between Lookup and their last use of the reference.
TUserFilePageMapManager::Maps &TUserFilePageMapManager::Lookup(const TDIRItem &fileRec)
{
    if (fileRec.FirstMapPageNo == -1)
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
    // A cached map is returned as it stands, without comparing its length to fileRec.Size;
    // SetFileSize and GetPagesForRange rely on this to see pages appended before the new size is
    // stored.
    auto found = cache_.find(fileRec.FirstMapPageNo);
    if (found != cache_.end())
        return found->second;

    const char *invalidChain = "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.";
    // A negative size, or one needing more than INT32_MAX data pages, is rejected before any page
    // is read.
    if (fileRec.Size < 0 || CeilDiv(fileRec.Size, dataSize_) > INT32_MAX)
        throw Exception(invalidChain);
    // For example, a size of 10000 with a data size of 4096 gives 3 data pages, and with 1024
    // entries per map page that needs 1 map page.
    const int64_t dataCount = CeilDiv(fileRec.Size, dataSize_);
    const int64_t mapCount = CeilDiv(dataCount, entriesPerMap_);
    const int32_t pageCount = pfm_.Header().PageCount;
    // Page 0 and numbers at or past the page count are out of the stream, and the free space
    // manager's own map pages never belong to a file.
    auto validPage = [&](int32_t page) { return page >= 1 && page < pageCount && !fsm_.IsMapPage(page); };
    // A page of a file is in use and listed once; a damaged map that lists a
    // free page would hand it to two files.
    std::set<int32_t> listed;
    // The insert into `listed` is a side effect, so a page listed twice fails on its second
    // appearance.
    auto validDataPage = [&](int32_t page) {
        return validPage(page) && !fsm_.IsPageFree(page) && listed.insert(page).second;
    };
    Maps maps;
    // A file of size 0 keeps one empty map page; only its number is checked, and the page is not
    // read.
    if (mapCount == 0) {
        if (!validPage(fileRec.FirstMapPageNo))
            throw Exception(invalidChain);
        maps.MapPages.push_back(fileRec.FirstMapPageNo);
    } else {
        TPageHeader page;
        page.Data.assign(static_cast<size_t>(dataSize_), 0);
        // `seen` collects the map pages of the chain, so that a loop is caught and no map page is
        // also used as a data page.
        std::set<int32_t> seen;
        int32_t pageNo = fileRec.FirstMapPageNo;
        // The walk stops once enough data pages are listed, not at a NextPageNo of -1. Any chain
        // past that point is not visited.
        while (static_cast<int64_t>(maps.DataPages.size()) < dataCount) {
            // A chain that ends early, loops or leaves the stream is damaged.
            if (pageNo == -1 || !validPage(pageNo) || fsm_.IsPageFree(pageNo) || listed.count(pageNo) != 0 ||
                !seen.insert(pageNo).second)
                throw Exception(invalidChain);
            if (!pfm_.ReadPage(page, pageNo, false, "", dataSize_) || page.PageType != ptUserFileMap)
                throw Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
            maps.MapPages.push_back(pageNo);
            // Entries past dataCount in the last map page are never examined, so whatever they
            // hold does not matter here.
            for (int32_t i = 0; i < entriesPerMap_ && static_cast<int64_t>(maps.DataPages.size()) < dataCount; ++i) {
                const int32_t dataPage = GetI32(page.Data.data() + 4 * i);
                // A data page that is an earlier map page of this chain is rejected here; the
                // opposite case, a later map page that was listed as data, is caught by the
                // `listed` check at the top of the loop.
                if (!validDataPage(dataPage) || seen.count(dataPage) != 0)
                    throw Exception(invalidChain);
                maps.DataPages.push_back(dataPage);
            }
            pageNo = page.NextPageNo;
        }
    }
    if (maps.MapPages.empty())
        throw Exception("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
    if (maps.MapPages[0] != fileRec.FirstMapPageNo)
        throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
    // The find above failed, so this emplace always inserts a new entry.
    return cache_.emplace(fileRec.FirstMapPageNo, std::move(maps)).first->second;
}

// `keep` may be -1 for a file without a map; it is then not found and the whole cache is emptied.
void TUserFilePageMapManager::EvictIfFull(int32_t keep)
{
    // Emptied only between operations, and never of the file at hand: its
    // cached map may list pages that its stored size does not cover yet.
    if (cache_.size() <= kMaxCachedFiles)
        return;
    auto kept = cache_.find(keep);
    if (kept == cache_.end()) {
        cache_.clear();
        return;
    }
    // The kept entry is moved out before clear() destroys it, then put back as the only entry.
    Maps maps = std::move(kept->second);
    cache_.clear();
    cache_.emplace(keep, std::move(maps));
}

void TUserFilePageMapManager::GetMaps(const TDIRItem &fileRec, TIntegerArray &mapPages, TIntegerArray &dataPages)
{
    EvictIfFull(fileRec.FirstMapPageNo);
    // Lookup throws for a file without a map, so GetMaps needs FirstMapPageNo set.
    const Maps &maps = Lookup(fileRec);
    mapPages = ToArray(maps.MapPages);
    dataPages = ToArray(maps.DataPages);
}

// Rewrites map pages from index `from` to the end of the chain. Map page m lists DataPages[m *
// entriesPerMap_ ...], so with 1024 entries map page 2 holds entries 2048 to 3071. Each page links
// to the next, and the last ends the chain with -1.
void TUserFilePageMapManager::WriteMapPages(const Maps &maps, size_t from, const std::string &message)
{
    TPageHeader page;
    for (size_t m = from; m < maps.MapPages.size(); ++m) {
        page.NextPageNo = m + 1 < maps.MapPages.size() ? maps.MapPages[m + 1] : -1;
        page.PageType = ptUserFileMap;
        page.EncryptionType = 0;
        page.ChecksumType = 0;
        // Unused entries are written as 0, a page number that Lookup rejects as out of range.
        page.Data.assign(static_cast<size_t>(dataSize_), 0);
        const size_t first = m * static_cast<size_t>(entriesPerMap_);
        for (size_t i = 0; i < static_cast<size_t>(entriesPerMap_) && first + i < maps.DataPages.size(); ++i)
            PutI32(page.Data.data() + 4 * i, maps.DataPages[first + i]);
        if (!pfm_.WritePage(page, maps.MapPages[m], "", dataSize_))
            throw Exception(message + std::to_string(maps.MapPages[m]));
    }
}

// Writes each page from index `from` on as an empty data page.
void TUserFilePageMapManager::WriteZeroPages(const std::vector<int32_t> &pages, size_t from)
{
    TPageHeader page;
    for (size_t i = from; i < pages.size(); ++i) {
        page.NextPageNo = -1;
        page.PageType = ptUserFileData;
        page.EncryptionType = 0;
        page.ChecksumType = 0;
        page.Data.assign(static_cast<size_t>(dataSize_), 0);
        if (!pfm_.WritePage(page, pages[i], "", dataSize_))
            throw Exception("TUserFilePageMapManager.AppendPages - can not save data page, pageNo = " +
                            std::to_string(pages[i]));
    }
}

// Adds pageCount data pages, and any map pages they need, at the end of the file's map. It returns
// false with lastError_ set when space runs out, and throws on I/O errors. fileRec.Size is not
// changed here; fileRec.FirstMapPageNo is set only for a new file.
bool TUserFilePageMapManager::AppendPages(TDIRItem &fileRec, int32_t pageCount, bool zeroFill)
{
    EvictIfFull(fileRec.FirstMapPageNo);
    if (pageCount <= 0)
        throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
    lastError_ = 0;
    const bool newFile = fileRec.FirstMapPageNo == -1;
    Maps fresh;
    // A new file builds its map in the local `fresh`, which enters the cache only on success. An
    // existing file's cached map is changed in place.
    Maps &maps = newFile ? fresh : Lookup(fileRec);
    const size_t oldMapCount = maps.MapPages.size();
    const size_t oldDataCount = maps.DataPages.size();
    if (static_cast<int64_t>(oldDataCount) + pageCount > INT32_MAX)
        throw Exception("TUserFilePageMapManager.AppendPages - file too large.");
    // For example, 1000 data pages plus 100 more with 1024 entries per map page need 2 map pages;
    // a file with one map page then takes one more.
    const int64_t neededMaps = CeilDiv(static_cast<int64_t>(oldDataCount) + pageCount, entriesPerMap_);

    // Map pages first, then data pages; either failing gives back what this
    // call took.
    TIntegerArray newMaps;
    if (neededMaps > static_cast<int64_t>(oldMapCount)) {
        // Allocation hints ask for pages just after the last map page or data page, or from page 1
        // for an empty map.
        const int32_t near = newFile ? 1 : maps.MapPages.back() + 1;
        if (!fsm_.GetPages(static_cast<int32_t>(neededMaps - static_cast<int64_t>(oldMapCount)), near, newMaps,
                           false)) {
            lastError_ = nsfsErrNoSpace;
            return false;
        }
    }
    const int32_t nearData = maps.DataPages.empty() ? 1 : maps.DataPages.back() + 1;
    // Chosen as soon as the file would hold more than ExtentPageCount data pages.
    const bool uniform = pfm_.Header().ExtentPageCount < static_cast<int64_t>(oldDataCount) + pageCount;
    TIntegerArray newData;
    bool got = false;
    // If the data allocation throws, the map pages just taken are given back before the exception
    // goes on.
    try {
        got = fsm_.GetPages(pageCount, nearData, newData, uniform);
    } catch (...) {
        if (newMaps.ItemCount() > 0)
            fsm_.FreePages(newMaps);
        throw;
    }
    if (!got) {
        if (newMaps.ItemCount() > 0)
            fsm_.FreePages(newMaps);
        lastError_ = nsfsErrNoSpace;
        return false;
    }
    for (int32_t p : newMaps.Values())
        maps.MapPages.push_back(p);
    for (int32_t p : newData.Values())
        maps.DataPages.push_back(p);
    try {
        // New data pages are written before the map that lists them.
        if (zeroFill)
            WriteZeroPages(maps.DataPages, oldDataCount);
        // Writing starts at the old last map page, because its entries now list new pages and its
        // NextPageNo must point at the first new map page. A new file is written from its first
        // map page.
        WriteMapPages(maps, oldMapCount == 0 ? 0 : oldMapCount - 1,
                      "TUserFilePageMapManager.AppendPages - can not save map page, pageNo = ");
    } catch (...) {
        // The in-memory map is cut back and the old last map page rewritten, restoring its -1 link
        // and entries, before the new pages are freed. Errors here are dropped so that the first
        // exception is the one rethrown.
        maps.MapPages.resize(oldMapCount);
        maps.DataPages.resize(oldDataCount);
        try {
            if (oldMapCount > 0)
                WriteMapPages(maps, oldMapCount - 1, "");
            TIntegerArray giveBack = newData;
            for (int32_t p : newMaps.Values())
                giveBack.Add(p);
            fsm_.FreePages(giveBack);
        } catch (const Exception &) {
        }
        throw;
    }
    if (newFile) {
        fileRec.FirstMapPageNo = fresh.MapPages[0];
        cache_[fileRec.FirstMapPageNo] = std::move(fresh);
    }
    return true;
}

// Removes the last pageCount data pages, clamped to the number held. For example, 2050 pages with
// 1024 entries per map, deleting 5, leave 2045 pages on 2 map pages, and the third map page is
// released.
void TUserFilePageMapManager::DeletePagesFromEOF(TDIRItem &fileRec, int32_t pageCount)
{
    EvictIfFull(fileRec.FirstMapPageNo);
    if (fileRec.FirstMapPageNo == -1)
        throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
    Maps &maps = Lookup(fileRec);
    pageCount = std::clamp<int32_t>(pageCount, 0, static_cast<int32_t>(maps.DataPages.size()));
    const size_t newDataCount = maps.DataPages.size() - static_cast<size_t>(pageCount);
    const size_t newMapCount = static_cast<size_t>(CeilDiv(static_cast<int64_t>(newDataCount), entriesPerMap_));
    TIntegerArray release = ToArray(maps.MapPages, newMapCount);
    for (size_t i = newDataCount; i < maps.DataPages.size(); ++i)
        release.Add(maps.DataPages[i]);
    maps.DataPages.resize(newDataCount);
    maps.MapPages.resize(newMapCount);
    // With every page gone the file has no map at all: the cache entry goes and FirstMapPageNo
    // becomes -1, unlike a new empty file, which keeps one map page.
    if (newMapCount == 0) {
        cache_.erase(fileRec.FirstMapPageNo);
        fileRec.FirstMapPageNo = -1;
    } else {
        // The new last map page ends the chain, its unused entries zero,
        // before any page it no longer lists is handed out again.
        WriteMapPages(maps, newMapCount - 1,
                      "TUserFilePageMapManager.DeletePagesFromEOF - can not save map page, pageNo = ");
    }
    // Pages are freed only after the map is rewritten; if the rewrite throws, nothing is freed.
    if (release.ItemCount() > 0)
        fsm_.FreePages(release);
}

// Converts the byte size to a page count and appends or deletes pages to match. For example, with
// a data size of 4096, a size of 4097 needs 2 pages. A file without a map and a new size of 0
// stays without a map.
bool TUserFilePageMapManager::SetFileSize(TDIRItem &fileRec, bool zeroFill, int64_t newSize)
{
    EvictIfFull(fileRec.FirstMapPageNo);
    lastError_ = 0;
    if (newSize < 0)
        throw Exception("TUserFilePageMapManager.SetFileSize - negative size.");
    const int64_t newPages = CeilDiv(newSize, dataSize_);
    if (newPages > INT32_MAX)
        throw Exception("TUserFilePageMapManager.SetFileSize - size too large.");
    if (fileRec.FirstMapPageNo == -1)
        return newPages == 0 || AppendPages(fileRec, static_cast<int32_t>(newPages), zeroFill);
    // The pages the map holds now, whatever fileRec.Size says: a map that
    // was just created for a file of size 0 already lists its pages.
    const int64_t dataPages = static_cast<int64_t>(Lookup(fileRec).DataPages.size());
    if (newPages < dataPages)
        DeletePagesFromEOF(fileRec, static_cast<int32_t>(dataPages - newPages));
    else if (newPages > dataPages)
        return AppendPages(fileRec, static_cast<int32_t>(newPages - dataPages), zeroFill);
    return true;
}

// Fills `pages` with the data pages that cover the byte range. For a write it first grows the file
// to the range end. It returns false for a negative position or count, or when space runs out.
bool TUserFilePageMapManager::GetPagesForRange(TDIRItem &fileRec, bool forWrite, TIntegerArray &pages, int64_t count,
                                               int64_t position)
{
    EvictIfFull(fileRec.FirstMapPageNo);
    pages.Clear();
    if (position < 0 || count < 0)
        return false;
    const int64_t end = position + count;
    if (forWrite) {
        // Appended pages that the write covers whole are written by it; the
        // others (a gap, or the ends of the range) are written as zero pages
        // first, so that every page of the file reads back.
        const int64_t oldPages =
            fileRec.FirstMapPageNo == -1 ? 0 : static_cast<int64_t>(Lookup(fileRec).DataPages.size());
        const int64_t newPages = CeilDiv(end, dataSize_);
        if (newPages > INT32_MAX)
            throw Exception("TUserFilePageMapManager.GetPagesForRange - size too large.");
        if (newPages > oldPages) {
            if (!AppendPages(fileRec, static_cast<int32_t>(newPages - oldPages), false))
                return false;
            const std::vector<int32_t> &data = Lookup(fileRec).DataPages;
            std::vector<int32_t> zero;
            // Page i spans [i*dataSize_, (i+1)*dataSize_). With a data size of 4096, position 5000
            // and count 10000 (end 15000) on an empty file, pages 0, 1 and 3 are zeroed and only
            // page 2 (8192 to 12288) is left to the write.
            for (int64_t i = oldPages; i < newPages; ++i)
                if (i * dataSize_ < position || (i + 1) * dataSize_ > end)
                    zero.push_back(data[static_cast<size_t>(i)]);
            try {
                WriteZeroPages(zero, 0);
            } catch (...) {
                // The pages this call appended are removed again so that the map does not list
                // pages that were never written.
                DeletePagesFromEOF(fileRec, static_cast<int32_t>(newPages - oldPages));
                throw;
            }
        }
    }
    // No map after this point means an empty file that was read, or written with an end of 0. The
    // list stays empty.
    if (fileRec.FirstMapPageNo == -1)
        return true;
    const Maps &maps = Lookup(fileRec);
    const int64_t first = position / dataSize_;
    // The last page is end / dataSize_, so a range ending on a page boundary also lists the page
    // starting there when it exists. For example, position 0 and count 4096 give pages 0 and 1 of
    // a file with two or more pages. The clamp drops indices past the last page held.
    const int64_t last = std::min<int64_t>(end / dataSize_, static_cast<int64_t>(maps.DataPages.size()) - 1);
    for (int64_t i = first; i <= last; ++i)
        pages.Add(maps.DataPages[static_cast<size_t>(i)]);
    return true;
}

} // namespace smulo
