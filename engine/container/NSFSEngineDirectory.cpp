// The directory: items in memory with their name and parent indexes
// (TDIRArray), and their pages in the container (TDIRManager).
#include "engine/container/NSFSEngine.h"

#include "engine/container/NSFSEngineInternal.h"
#include "engine/container/NSFSStrFunc.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace smulo {

using namespace nsfs;

namespace {

// Converts between Unix seconds and the 100-ns tick count used by FileTime fields. For example,
// time_t 0 becomes 11644473600 * 10000000 ticks.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL; // seconds from 1601 to 1970
constexpr int64_t kFileTimeUnits = 10000000LL;          // 100-ns units per second
// Upper bound on the separator count in ForceDirectories, which recurses once per path level, so
// it also bounds that recursion depth.
constexpr int kMaxPathDepth = 1024;

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Cuts a name to kNSFSMaxFileNameLength bytes. Every stored, compared or searched name passes
// through here, so a long name and its truncated form find the same entry.
std::string LimitName(const std::string &name)
{
    return name.size() > static_cast<size_t>(kNSFSMaxFileNameLength) ? name.substr(0, kNSFSMaxFileNameLength) : name;
}

} // namespace

// ---- times ------------------------------------------------------------------

int64_t NSFSNowFileTime()
{
    // Returns the current local time as FileTime ticks, already rounded to what a DOS date and
    // time can hold. A value stored now therefore survives the later trip through
    // FileTimeToDosDateTime unchanged.
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // Through a DOS date and time: years 1980 to 2107, even seconds.
    local.tm_year = std::clamp(local.tm_year, 80, 207);
    // Integer division drops odd seconds: 37 becomes 36, because DOS time stores seconds in
    // two-second steps.
    local.tm_sec = local.tm_sec / 2 * 2;
    // -1 makes mktime decide daylight saving itself, since the clamped or rounded fields may no
    // longer match the flag localtime_r set.
    local.tm_isdst = -1;
    const time_t rounded = ::mktime(&local);
    return (static_cast<int64_t>(rounded) + kFileTimeEpochOffset) * kFileTimeUnits;
}

// Packs FileTime ticks into the DOS layout, with the date in the high 16 bits and the time in the
// low 16. It returns 0 when localtime_r cannot convert the seconds.
int32_t FileTimeToDosDateTime(int64_t fileTime)
{
    const time_t seconds = static_cast<time_t>(fileTime / kFileTimeUnits - kFileTimeEpochOffset);
    struct tm local {};
    if (::localtime_r(&seconds, &local) == nullptr)
        return 0;
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    // Date bits run from the top: years since 1980 from bit 9 up, the month 1..12 in bits 5..8,
    // and the day in bits 0..4. The clamp to 1980..2107 keeps the year within its 7 bits.
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // For example, 13:45:30 packs as 13<<11 | 45<<5 | 15, because seconds are stored halved.
    const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return static_cast<int32_t>(date << 16 | time);
}

// ---- TDIRItem ---------------------------------------------------------------

void TDIRItem::Encode(uint8_t *bytes) const
{
    // Zeroing first gives unused bytes a fixed value. It also puts a terminator after any name
    // shorter than the maximum, which Decode relies on.
    std::memset(bytes, 0, kNSFSDirItemSize);
    PutI32(bytes, FirstMapPageNo);
    PutI64(bytes + 4, Size);
    PutI64(bytes + 12, CreationTime);
    PutI64(bytes + 20, LastWriteTime);
    PutI64(bytes + 28, LastAccessTime);
    PutI32(bytes + 36, Attributes);
    PutI32(bytes + 40, ParentID);
    // The password block fills the bytes from 48 up to the flag bytes at 220, so those offsets
    // must stay in step with PasswordBlock's own size.
    PasswordBlock.Encode(bytes + 48);
    bytes[220] = IsDirectory;
    bytes[221] = Deleted;
    bytes[222] = EncryptionType;
    const std::string name = LimitName(FileName);
    // The name is copied without a terminator. At full length it runs to the end of its field, and
    // Decode bounds it with strnlen instead.
    std::memcpy(bytes + 224, name.data(), name.size());
}

void TDIRItem::Decode(const uint8_t *bytes)
{
    FirstMapPageNo = GetI32(bytes);
    Size = GetI64(bytes + 4);
    CreationTime = GetI64(bytes + 12);
    LastWriteTime = GetI64(bytes + 20);
    LastAccessTime = GetI64(bytes + 28);
    Attributes = GetI32(bytes + 36);
    ParentID = GetI32(bytes + 40);
    PasswordBlock.Decode(bytes + 48);
    IsDirectory = bytes[220];
    Deleted = bytes[221];
    EncryptionType = bytes[222];
    const auto *name = reinterpret_cast<const char *>(bytes + 224);
    // strnlen stops at the first zero byte or at the maximum length, whichever comes first, so a
    // full-length name with no terminator still decodes.
    FileName.assign(name, strnlen(name, kNSFSMaxFileNameLength));
}

// ---- paths ------------------------------------------------------------------

void NSFSSplitPath(const std::string &path, bool &hasFolder, std::string &folder, std::string &name)
{
    // The outputs are reset first, so an empty path returns with hasFolder false and both strings
    // empty.
    hasFolder = false;
    folder.clear();
    name.clear();
    if (path.empty())
        return;
    size_t split = std::string::npos;
    // Scans from the second-to-last character down to index 0. A separator in the last position is
    // never taken as the split, so "a\\" yields name "a" after the trailing separator is dropped
    // below.
    for (size_t i = path.size() - 1; i-- > 0;) {
        if (IsSeparator(path[i])) {
            split = i;
            break;
        }
    }
    if (split == std::string::npos && IsSeparator(path[0]) && path.size() > 1)
        split = 0;
    if (split == std::string::npos) {
        name = path;
    } else {
        hasFolder = true;
        // A split at index 0 means the folder is the root. For example, "\\b" gives folder "\\"
        // and name "b", while "a\\b" gives folder "a" and name "b".
        folder = split == 0 ? std::string("\\") : path.substr(0, split);
        name = path.substr(split + 1);
    }
    // Only one trailing separator is removed. A path of just "\\" therefore ends with an empty
    // name and no folder.
    if (!name.empty() && IsSeparator(name.back()))
        name.pop_back();
}

// ---- TDIRArray --------------------------------------------------------------

TDIRArray::TDIRArray(int32_t itemsPerPage) : itemsPerPage_(std::max(itemsPerPage, 1)), growStep_(itemsPerPage_) {}

// Capacity grows in steps that double from itemsPerPage_ up to ten pages' worth. With 4 items per
// page, the steps are 4, 8, 16, 32, 40, 40 and so on. Capacity is kept apart from itemCount_, the
// number of slots in use.
void TDIRArray::Grow(int32_t needed)
{
    while (Capacity() < needed) {
        items_.resize(items_.size() + static_cast<size_t>(growStep_));
        growStep_ = std::min(growStep_ * 2, 10 * itemsPerPage_);
    }
}

// Size 0 resets everything, including open searches and the grow step. Any other size only
// reserves room and may never drop below the items already held.
void TDIRArray::SetSize(int32_t newSize)
{
    if (newSize == 0) {
        items_.clear();
        nameIndex_.clear();
        parentIndex_.clear();
        searchSlots_.clear();
        itemCount_ = 0;
        growStep_ = itemsPerPage_;
        return;
    }
    if (newSize < itemCount_)
        throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " + std::to_string(newSize) +
                        " itemCount = " + std::to_string(itemCount_));
    Grow(newSize);
}

// Returns a reference into items_. A later Grow that resizes the vector can invalidate it, so
// callers that keep the item across an add must copy it, as WriteItem does.
const TDIRItem &TDIRArray::Item(int32_t itemNo) const
{
    if (itemNo < 0 || itemNo >= itemCount_)
        throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(itemNo));
    return items_[static_cast<size_t>(itemNo)];
}

void TDIRArray::ReadItem(int32_t itemNo, TDIRItem &item) const
{
    item = Item(itemNo);
}

// Binary search over nameIndex_, which holds item numbers sorted by NSFSCompareText on their
// names. With byName false, the key is parsed as a decimal ParentID and parentIndex_ is searched
// instead.
int32_t TDIRArray::FindItemPos(const std::string &key, bool byName, bool insertMode, bool findFirst) const
{
    if (!byName)
        return FindParentPos(static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10)), insertMode, findFirst);
    const std::string name = LimitName(key);
    // Lower bound, and whether the entry there is equal.
    int32_t low = 0;
    int32_t high = IndexedCount();
    // Insert mode returns the position just past every entry equal to the name. A new duplicate
    // therefore lands after the older ones. For names [a, b, b, c] and key "b", the result is 3.
    if (insertMode) {
        while (low < high) {
            const int32_t mid = low + (high - low) / 2;
            if (NSFSCompareText(items_[static_cast<size_t>(nameIndex_[mid])].FileName, name) <= 0)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
    // In lookup mode, findFirst keeps moving left on a match, so the leftmost equal entry is
    // found. Without findFirst, the first equal entry the search meets is returned, which may be
    // any of the duplicates.
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = NSFSCompareText(items_[static_cast<size_t>(nameIndex_[mid])].FileName, name);
        if (c < 0)
            low = mid + 1;
        else if (c > 0 || findFirst)
            high = mid;
        else
            return mid;
    }
    // The final check turns "no equal entry" into -1. For example, a key that sorts between two
    // names leaves low pointing at a larger name.
    if (low < IndexedCount() && NSFSSameText(items_[static_cast<size_t>(nameIndex_[low])].FileName, name))
        return low;
    return -1;
}

// Same search as by name, but over parentIndex_, which is ordered by ParentID. With findFirst, it
// locates the start of the run of children of one folder that FindFirst and ParentPos walk.
int32_t TDIRArray::FindParentPos(int32_t parentID, bool insertMode, bool findFirst) const
{
    auto parentOf = [this](int32_t pos) { return items_[static_cast<size_t>(parentIndex_[pos])].ParentID; };
    int32_t low = 0;
    int32_t high = IndexedCount();
    if (insertMode) {
        while (low < high) {
            const int32_t mid = low + (high - low) / 2;
            if (parentOf(mid) <= parentID)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        const int32_t p = parentOf(mid);
        if (p < parentID)
            low = mid + 1;
        else if (p > parentID || findFirst)
            high = mid;
        else
            return mid;
    }
    return low < IndexedCount() && parentOf(low) == parentID ? low : -1;
}

// Both indexes are kept sorted by inserting at the upper bound. An item is found in either index
// only while it is not deleted; AddItem, UpdateItem and RemoveLastItem keep that rule.
void TDIRArray::InsertIntoIndexes(int32_t itemNo)
{
    const TDIRItem &item = items_[static_cast<size_t>(itemNo)];
    const int32_t namePos = FindItemPos(item.FileName, true, true, false);
    const int32_t parentPos = FindParentPos(item.ParentID, true, false);
    nameIndex_.insert(nameIndex_.begin() + namePos, itemNo);
    parentIndex_.insert(parentIndex_.begin() + parentPos, itemNo);
}

// Returns the exact position of itemNo in nameIndex_. It starts at the first entry with the same
// name and walks through duplicates until the name changes, returning -1 if the item is not there.
int32_t TDIRArray::NamePos(int32_t itemNo, const TDIRItem &item) const
{
    const int32_t first = FindItemPos(item.FileName, true, false, true);
    if (first < 0)
        return -1;
    for (int32_t pos = first; pos < IndexedCount(); ++pos) {
        if (nameIndex_[pos] == itemNo)
            return pos;
        if (!NSFSSameText(items_[static_cast<size_t>(nameIndex_[pos])].FileName, item.FileName))
            break;
    }
    return -1;
}

// Like NamePos, but within the run of items sharing the same ParentID in parentIndex_.
int32_t TDIRArray::ParentPos(int32_t itemNo, const TDIRItem &item) const
{
    const int32_t first = FindParentPos(item.ParentID, false, true);
    if (first < 0)
        return -1;
    for (int32_t pos = first; pos < static_cast<int32_t>(parentIndex_.size()); ++pos) {
        if (parentIndex_[pos] == itemNo)
            return pos;
        if (items_[static_cast<size_t>(parentIndex_[pos])].ParentID != item.ParentID)
            break;
    }
    return -1;
}

// Must be given the item as it was indexed, not new values. Otherwise the searches look in the
// wrong run of names or parents. A miss means the indexes no longer match the items and raises an
// exception.
void TDIRArray::RemoveFromIndexes(int32_t itemNo, const TDIRItem &old)
{
    const int32_t namePos = NamePos(itemNo, old);
    if (namePos < 0)
        throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(itemNo) +
                        ", ItemCount = " + std::to_string(itemCount_) + ", FileName = \"" + old.FileName + "\"");
    const int32_t parentPos = ParentPos(itemNo, old);
    if (parentPos < 0)
        throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " + std::to_string(itemNo) +
                        ", ItemCount = " + std::to_string(itemCount_) + ", ParentID = " + std::to_string(old.ParentID));
    nameIndex_.erase(nameIndex_.begin() + namePos);
    parentIndex_.erase(parentIndex_.begin() + parentPos);
}

// The stored copy holds the truncated name. A deleted item takes a slot and an item number but
// stays out of both indexes.
void TDIRArray::AddItem(const TDIRItem &item)
{
    Grow(itemCount_ + 1);
    TDIRItem &slot = items_[static_cast<size_t>(itemCount_)];
    slot = item;
    slot.FileName = LimitName(item.FileName);
    ++itemCount_;
    if (!slot.Deleted)
        InsertIntoIndexes(itemCount_ - 1);
}

// The old entries are removed while the slot still holds the old name and ParentID. Then the slot
// is overwritten and indexed again. Reversing the order would search the indexes with values they
// do not contain.
void TDIRArray::UpdateItem(const TDIRItem &item, int32_t itemNo)
{
    if (itemNo < 0 || itemNo >= itemCount_)
        throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(itemNo));
    TDIRItem &slot = items_[static_cast<size_t>(itemNo)];
    if (!slot.Deleted)
        RemoveFromIndexes(itemNo, slot);
    slot = item;
    slot.FileName = LimitName(item.FileName);
    if (!slot.Deleted)
        InsertIntoIndexes(itemNo);
}

// Used to undo an append. The slot is reset to a default item but keeps its vector capacity, so a
// later AddItem reuses it without growing.
void TDIRArray::RemoveLastItem()
{
    if (itemCount_ == 0)
        return;
    const int32_t last = itemCount_ - 1;
    TDIRItem &slot = items_[static_cast<size_t>(last)];
    if (!slot.Deleted)
        RemoveFromIndexes(last, slot);
    slot = TDIRItem();
    --itemCount_;
}

// Writes one page image of itemsPerPage entries starting at firstItem. Slots past the last item
// are zero-filled, so the tail of the final page is always zeros.
void TDIRArray::EncodePage(int32_t firstItem, int32_t itemsPerPage, uint8_t *bytes) const
{
    for (int32_t slot = 0; slot < itemsPerPage; ++slot) {
        const int32_t itemNo = firstItem + slot;
        uint8_t *target = bytes + static_cast<size_t>(slot) * kNSFSDirItemSize;
        if (itemNo < itemCount_)
            items_[static_cast<size_t>(itemNo)].Encode(target);
        else
            std::memset(target, 0, kNSFSDirItemSize);
    }
}

// Resolves a path one component at a time from startID and returns an item number or one of the
// nsfsPath codes. Callers treat any result below -1 as failure, and a ParentID of -1 marks items
// in the root.
int32_t TDIRArray::FindPath(const std::string &path, int32_t startID) const
{
    if (path.empty() || startID < -1 || startID >= itemCount_)
        return nsfsPathInvalid;
    if (path == "\\" || path == "/")
        return nsfsPathRoot;
    int32_t current = startID;
    size_t begin = 0;
    bool firstComponent = true;
    while (begin <= path.size()) {
        size_t end = begin;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::string component = path.substr(begin, end - begin);
        // An empty first component comes from a leading separator and restarts at the root. An
        // empty component anywhere else comes from a doubled or trailing separator, as in "a\\\\b"
        // or "a\\", and makes the path invalid.
        if (component.empty()) {
            if (!firstComponent)
                return nsfsPathInvalid;
            current = nsfsPathRoot;
        } else if (component == "..") {
            if (current >= itemCount_)
                return nsfsPathMissing;
            // When current is not an item (not zero or above), ".." leaves it unchanged, so
            // "..\\x" from the root stays in the root.
            if (current >= 0) {
                current = items_[static_cast<size_t>(current)].ParentID;
                if (current < -1 || current >= itemCount_)
                    return nsfsPathMissing;
            }
        } else {
            const std::string key = LimitName(component);
            const int32_t first = FindItemPos(key, true, false, true);
            // No item anywhere has this name, which yields nsfsPathInvalid. A name that exists
            // only under other folders falls through to the loop and yields nsfsPathMissing
            // instead.
            if (first < 0)
                return nsfsPathInvalid;
            int32_t found = -1;
            // Walks the duplicates of the name in nameIndex_ until one has the current folder as
            // its parent.
            for (int32_t pos = first; pos < IndexedCount(); ++pos) {
                const TDIRItem &item = items_[static_cast<size_t>(nameIndex_[pos])];
                if (!NSFSSameText(item.FileName, key))
                    break;
                if (item.ParentID == current) {
                    found = nameIndex_[pos];
                    break;
                }
            }
            if (found < 0)
                return nsfsPathMissing;
            current = found;
        }
        firstComponent = false;
        if (end >= path.size())
            break;
        begin = end + 1;
    }
    return current;
}

// Builds the path from the item up to the root and then reverses it. For example, item 5 "b" with
// parent 2 "a", whose parent is -1, gives "\\a\\b". Negative numbers give the root, and numbers
// past the end give an empty string.
std::string TDIRArray::GetFullPath(int32_t itemNo) const
{
    if (itemNo < 0)
        return "\\";
    if (itemNo >= itemCount_)
        return "";
    std::vector<const std::string *> names;
    int32_t current = itemNo;
    // A damaged parent chain that loops ends after ItemCount steps.
    for (int32_t steps = 0; current >= 0 && current < itemCount_ && steps <= itemCount_; ++steps) {
        names.push_back(&items_[static_cast<size_t>(current)].FileName);
        current = items_[static_cast<size_t>(current)].ParentID;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += "\\" + **it;
    return path;
}

void TDIRArray::FillSearchRec(int32_t itemNo, TSearchRec &searchRec) const
{
    const TDIRItem &item = items_[static_cast<size_t>(itemNo)];
    searchRec.Time = FileTimeToDosDateTime(item.LastWriteTime);
    // Only the low 32 bits of the size fit here. FindData below carries the full 64-bit size as
    // two halves.
    searchRec.Size = static_cast<int32_t>(static_cast<uint32_t>(item.Size & 0xFFFFFFFF));
    searchRec.Attr = item.Attributes;
    searchRec.Name = item.FileName;
    searchRec.FindData.dwFileAttributes = static_cast<uint32_t>(item.Attributes);
    searchRec.FindData.ftCreationTime = item.CreationTime;
    searchRec.FindData.ftLastAccessTime = item.LastAccessTime;
    searchRec.FindData.ftLastWriteTime = item.LastWriteTime;
    searchRec.FindData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(item.Size) >> 32);
    searchRec.FindData.nFileSizeLow = static_cast<uint32_t>(item.Size & 0xFFFFFFFF);
    searchRec.FindData.cFileName = item.FileName;
}

// Uses the first free search slot as the handle, or appends a new one. It collects the item
// numbers of every child of the folder that matches, and returns the first of them. Later changes
// to the items do not change the list a search already holds.
int32_t TDIRArray::FindFirst(const std::string &mask, int32_t attr, int32_t startID, TSearchRec &searchRec)
{
    size_t handle = 0;
    while (handle < searchSlots_.size() && searchSlots_[handle].InUse)
        ++handle;
    if (handle == searchSlots_.size())
        searchSlots_.emplace_back();
    SearchSlot &slot = searchSlots_[handle];
    slot.InUse = true;
    slot.Matches.clear();
    slot.Cursor = 0;
    searchRec.FindHandle = static_cast<int32_t>(handle);
    // The exclusion set is the bits of 0x1E not present in attr. For example, attr 0x10 gives
    // 0x0E, so entries carrying any of those bits are skipped unless the caller asked for them.
    searchRec.ExcludeAttr = (attr & 0x1E) ^ 0x1E;

    // Every failure path frees the slot again. FindNext on that handle then reports nsfsFindClosed
    // instead of reading stale matches.
    auto fail = [&](int32_t code) {
        slot.InUse = false;
        slot.Matches.clear();
        return code;
    };
    bool hasFolder = false;
    std::string folder;
    std::string pattern;
    // The last path component is the pattern tested with NSFSMatchesMask, and the rest names the
    // folder to list, resolved from startID.
    NSFSSplitPath(mask, hasFolder, folder, pattern);
    int32_t folderID = startID;
    if (hasFolder)
        folderID = FindPath(folder, startID);
    if (folderID < -1)
        return fail(nsfsPathInvalid);
    // The children of one folder form a single run in parentIndex_. The loop starts at the first
    // child and stops at the first item with another parent.
    const int32_t first = FindParentPos(folderID, false, true);
    if (first < 0)
        return fail(nsfsFindNone);
    for (int32_t pos = first; pos < IndexedCount(); ++pos) {
        const int32_t itemNo = parentIndex_[pos];
        const TDIRItem &item = items_[static_cast<size_t>(itemNo)];
        if (item.ParentID != folderID)
            break;
        if ((item.Attributes & searchRec.ExcludeAttr) != 0)
            continue;
        if (NSFSMatchesMask(item.FileName, pattern))
            slot.Matches.push_back(itemNo);
    }
    if (slot.Matches.empty())
        return fail(nsfsFindNone);
    FillSearchRec(slot.Matches[0], searchRec);
    return 0;
}

int32_t TDIRArray::FindNext(TSearchRec &searchRec)
{
    if (searchRec.FindHandle < 0 || static_cast<size_t>(searchRec.FindHandle) >= searchSlots_.size())
        return nsfsFindNone;
    SearchSlot &slot = searchSlots_[static_cast<size_t>(searchRec.FindHandle)];
    if (!slot.InUse)
        return nsfsFindClosed;
    // The cursor points at the entry already returned, so the next entry exists only while Cursor
    // + 1 is inside the list.
    if (slot.Cursor + 1 >= slot.Matches.size())
        return nsfsFindNone;
    ++slot.Cursor;
    const int32_t itemNo = slot.Matches[slot.Cursor];
    // An item number collected earlier may lie past the end if items were removed since FindFirst,
    // so the search ends there.
    if (itemNo >= itemCount_)
        return nsfsFindNone;
    FillSearchRec(itemNo, searchRec);
    return 0;
}

// Releases the slot for reuse and marks the record closed. Calling it twice or after a failed
// FindFirst does no harm to other searches.
void TDIRArray::FindClose(TSearchRec &searchRec)
{
    if (searchRec.FindHandle >= 0 && static_cast<size_t>(searchRec.FindHandle) < searchSlots_.size()) {
        SearchSlot &slot = searchSlots_[static_cast<size_t>(searchRec.FindHandle)];
        slot.InUse = false;
        slot.Matches.clear();
        slot.Cursor = 0;
    }
    searchRec.FindHandle = -1;
}

// ---- TDIRManager ------------------------------------------------------------

TDIRManager::TDIRManager(TPageFileManager &pageFileManager, TFreeSpaceManager &freeSpaceManager, bool salvage)
    : pfm_(pageFileManager), fsm_(freeSpaceManager),
      itemsPerPage_(pageFileManager.GetPageDataSize() / kNSFSDirItemSize),
      pageDataSize_(itemsPerPage_ * kNSFSDirItemSize), array_(itemsPerPage_), salvage_(salvage)
{
    // The constructor reads the whole directory at once. itemsPerPage_ is rounded down, so
    // pageDataSize_ covers whole items only. For example, room for 2.5 items gives 2 items per
    // page.
    Load();
}

void TDIRManager::Load()
{
    // Load can run again on a live manager, so every in-memory structure is cleared before the
    // chain is read.
    array_.SetSize(0);
    dirPages_.Clear();
    openCounts_.clear();
    const TNSFSHeader &header = pfm_.Header();
    // A header that claims more items than its pages can hold is rejected before reading. The
    // multiply is done in 64 bits so large counts cannot overflow.
    if (static_cast<int64_t>(header.DIRPageCount) * itemsPerPage_ < header.DIRItemCount)
        throw Exception("TDIRManager.Load - directory item count " + std::to_string(header.DIRItemCount) +
                        " exceeds the directory pages.");
    TPageHeader page;
    page.Data.assign(static_cast<size_t>(pageDataSize_), 0);
    std::set<int32_t> seen;
    int32_t pageNo = header.FirstDIRPageNo;
    salvageNotes_.clear();
    // Item numbers come from position in the chain: slot s of the k-th page is item k *
    // itemsPerPage_ + s. This is why new pages are always linked at the end of the chain.
    for (int32_t k = 0; k < header.DIRPageCount; ++k) {
        // A chain that loops, leaves the stream, or reaches a page of
        // another kind is damaged.
        const bool fresh = seen.insert(pageNo).second;
        // In salvage mode, a page that fails the normal read gets a second try with
        // ReadDirPageAsStored. Without salvage, any failure throws.
        bool read = fresh && pfm_.ReadPage(page, pageNo, false, "", pageDataSize_) && page.PageType == ptDirectory;
        const bool asStored = !read && salvage_ && fresh && ReadDirPageAsStored(pageNo, page);
        if (!read && !asStored) {
            if (!salvage_)
                throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
            salvageNotes_.push_back("Directory page " + std::to_string(pageNo) + " could not be read; the " +
                                    std::to_string(header.DIRItemCount - array_.ItemCount()) +
                                    " items from there on are lost.");
            // In salvage mode, reading stops at the first unreadable page, so the items before it
            // are kept and all later ones are dropped.
            break;
        }
        if (asStored)
            salvageNotes_.push_back("Directory page " + std::to_string(pageNo) +
                                    " is damaged; its items were read as they stand.");
        dirPages_.Add(pageNo);
        for (int32_t slot = 0; slot < itemsPerPage_; ++slot) {
            const int32_t itemNo = k * itemsPerPage_ + slot;
            if (itemNo >= header.DIRItemCount)
                break;
            TDIRItem item;
            item.Decode(page.Data.data() + static_cast<size_t>(slot) * kNSFSDirItemSize);
            // A sound item has flag bytes of 0 or 1, a non-negative size, a parent that is the
            // root or an existing other item, and a non-empty name with no control characters or
            // separators.
            const bool sound = item.Deleted <= 1 && item.IsDirectory <= 1 && item.EncryptionType <= 1 &&
                               item.Size >= 0 && item.ParentID >= -1 && item.ParentID < header.DIRItemCount &&
                               item.ParentID != itemNo && !item.FileName.empty() &&
                               std::none_of(item.FileName.begin(), item.FileName.end(), [](char c) {
                                   return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '/';
                               });
            if (asStored && !sound) {
                // Children keep a folder of their own under this name.
                item = TDIRItem();
                item.Deleted = 1;
                item.IsDirectory = 1;
                item.Attributes = faDirectory;
                item.FileName = "lost" + std::to_string(itemNo);
            }
            array_.AddItem(item);
        }
        pageNo = page.NextPageNo;
    }
    // Open counts start at zero, one counter for each item slot, and stay parallel to the array
    // from here on.
    openCounts_.assign(static_cast<size_t>(array_.ItemCount()), 0);
    // Maps that show a directory page free would let it be handed out and
    // overwritten; the page is taken back into use instead.
    fsm_.MarkPagesInUse(dirPages_);
}

// Reads a page straight from the host file at its offset, without the checks of ReadPage. The page
// is accepted only if its header says it is a directory page and its data decodes with the
// container key. A short read, an out-of-range number or an I/O exception returns false.
bool TDIRManager::ReadDirPageAsStored(int32_t pageNo, TPageHeader &page)
{
    if (pageNo < 1 || pageNo >= pfm_.Header().PageCount)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(kNSFSPageHeaderSize + pageDataSize_));
    try {
        pfm_.HostFile().SetPosition(pfm_.GetPageOffset(pageNo));
        if (pfm_.HostFile().Read(bytes.data(), static_cast<int64_t>(bytes.size())) !=
            static_cast<int64_t>(bytes.size()))
            return false;
    } catch (const Exception &) {
        return false;
    }
    page.DecodeHeader(bytes.data());
    if (page.PageType != ptDirectory)
        return false;
    // page.Data must already be pageDataSize_ bytes long. Load sizes it before calling.
    std::copy(bytes.begin() + kNSFSPageHeaderSize, bytes.end(), page.Data.begin());
    return pfm_.DecodeBuffer(page.Data.data(), pageDataSize_, pfm_.ContainerKey(), page.EncryptionType);
}

// Rebuilds the whole data area of one page from the in-memory items. The caller must fill page
// beforehand (usually by ReadPage) so its header fields, such as NextPageNo and EncryptionType,
// are written back unchanged.
void TDIRManager::WriteDirPage(int32_t pageIndex, TPageHeader &page, const std::string &message)
{
    const int32_t pageNo = dirPages_[pageIndex];
    page.PageType = ptDirectory;
    page.ChecksumType = 0;
    page.Data.assign(static_cast<size_t>(pageDataSize_), 0);
    array_.EncodePage(pageIndex * itemsPerPage_, itemsPerPage_, page.Data.data());
    if (!pfm_.WritePage(page, pageNo, "", pageDataSize_))
        throw Exception(message + std::to_string(pageNo));
}

// Updates memory first, because WriteDirPage encodes the page from the array. Every failure after
// that point puts the old item back so memory and disk agree.
void TDIRManager::WriteItem(int32_t itemNo, const TDIRItem &item)
{
    // Copied by value because UpdateItem overwrites the slot the reference would point at.
    const TDIRItem old = array_.Item(itemNo);
    const int32_t pageIndex = itemNo / itemsPerPage_;
    if (pageIndex >= dirPages_.ItemCount())
        throw Exception("TDIRManager.WriteItem - can not load  page, pageNo = -1");
    const int32_t pageNo = dirPages_[pageIndex];
    array_.UpdateItem(item, itemNo);
    if (item.Deleted)
        openCounts_[static_cast<size_t>(itemNo)] = 0;
    TPageHeader page;
    if (!pfm_.ReadPage(page, pageNo, false, "", 0)) {
        array_.UpdateItem(old, itemNo);
        throw Exception("TDIRManager.WriteItem - can not load  page, pageNo = " + std::to_string(pageNo));
    }
    try {
        WriteDirPage(pageIndex, page, "TDIRManager.WriteItem - can not save page, pageNo = ");
    } catch (const Exception &) {
        // Memory keeps what the disk had; try to put the page back whole.
        array_.UpdateItem(old, itemNo);
        try {
            WriteDirPage(pageIndex, page, "");
        } catch (const Exception &) {
        }
        throw;
    }
}

// Returns true and the new item number on success. On running out of space, it returns false with
// lastError_ set. Any other failure throws after the header, array and page list are restored.
bool TDIRManager::AddItem(const TDIRItem &item, int32_t *itemNo)
{
    lastError_ = 0;
    // 1. Reuse the first deleted slot.
    if (array_.IndexedCount() < array_.ItemCount()) {
        for (int32_t slot = 0; slot < array_.ItemCount(); ++slot) {
            if (array_.Item(slot).Deleted) {
                WriteItem(slot, item);
                openCounts_[static_cast<size_t>(slot)] = 0;
                if (itemNo != nullptr)
                    *itemNo = slot;
                return true;
            }
        }
    }
    TNSFSHeader &header = pfm_.Header();
    const int32_t firstDIRPageNo = header.FirstDIRPageNo;
    int32_t newPage = -1;
    bool itemAdded = false;
    try {
        // 2. A new directory page when every page is full.
        if (static_cast<int64_t>(header.DIRPageCount) * itemsPerPage_ == header.DIRItemCount) {
            // The page is requested near the last directory page, or near FirstExtentPageNo when
            // there is none yet.
            const int32_t near = dirPages_.ItemCount() == 0 ? header.FirstExtentPageNo : dirPages_.Last();
            const bool uniform = header.DIRPageCount > NSFSDirUniformThreshold();
            TIntegerArray pages;
            if (!fsm_.GetPages(1, near, pages, uniform)) {
                lastError_ = nsfsErrNoSpace;
                return false;
            }
            newPage = pages[0];
            if (dirPages_.ItemCount() > 0) {
                const int32_t lastPage = dirPages_.Last();
                TPageHeader last;
                if (!pfm_.ReadPage(last, lastPage, false, "", 0))
                    throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " +
                                    std::to_string(lastPage));
                // The new page is linked from the old last page before any counts change, so the
                // chain read by Load stays in order.
                last.NextPageNo = newPage;
                if (!pfm_.WritePage(last, lastPage, "", 0))
                    throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " +
                                    std::to_string(lastPage));
            } else {
                header.FirstDIRPageNo = newPage;
            }
            dirPages_.Add(newPage);
            ++header.DIRPageCount;
        }
        // 3. The item itself.
        ++header.DIRItemCount;
        array_.AddItem(item);
        openCounts_.push_back(0);
        itemAdded = true;
        // 4. The page that now holds the last item.
        const int32_t last = array_.ItemCount() - 1;
        const int32_t pageIndex = last / itemsPerPage_;
        const int32_t pageNo = dirPages_[pageIndex];
        TPageHeader page;
        // An item at offset 0 on its page lives on a brand-new page that has nothing to read yet.
        // Its NextPageNo of -1 makes it the end of the chain.
        if (last % itemsPerPage_ != 0) {
            if (!pfm_.ReadPage(page, pageNo, false, "", 0))
                throw Exception("TDIRManager.AddItem - can not load  page, pageNo = " + std::to_string(pageNo));
        } else {
            page.NextPageNo = -1;
        }
        page.EncryptionType = header.EncryptionType;
        WriteDirPage(pageIndex, page, "TDIRManager.AddItem - can not save page, pageNo = ");
        // 5. The header with the new counts.
        pfm_.SaveHeader();
    } catch (...) {
        // Undo in memory, then give the new page back.
        if (itemAdded) {
            array_.RemoveLastItem();
            openCounts_.pop_back();
            --header.DIRItemCount;
        }
        if (newPage >= 0) {
            if (dirPages_.ItemCount() > 0 && dirPages_.Last() == newPage) {
                dirPages_.Delete(dirPages_.ItemCount() - 1);
                --header.DIRPageCount;
            }
            header.FirstDIRPageNo = firstDIRPageNo;
            try {
                TIntegerArray pages;
                pages.Add(newPage);
                fsm_.FreePages(pages);
            } catch (const Exception &) {
            }
        } else if (itemAdded) {
            // Put the page of the last item back as memory has it.
            try {
                // After RemoveLastItem, ItemCount is back to its old value, which is the number
                // the new item had. Dividing gives the page that was written with it.
                const int32_t pageIndex = array_.ItemCount() / itemsPerPage_;
                TPageHeader page;
                if (pageIndex < dirPages_.ItemCount() && pfm_.ReadPage(page, dirPages_[pageIndex], false, "", 0))
                    WriteDirPage(pageIndex, page, "");
            } catch (const Exception &) {
            }
        }
        throw;
    }
    if (itemNo != nullptr)
        *itemNo = array_.ItemCount() - 1;
    return true;
}

// Returns the new item number, or -1 when the path is empty or the root, the parent cannot be
// resolved or is not a folder, the name is invalid, or there is no space.
int32_t TDIRManager::CreateItem(const std::string &path, bool directory, const std::string &password,
                                const std::string &question, const std::string &answer)
{
    if (path.empty() || path == "\\" || path == "/")
        return -1;
    bool hasFolder = false;
    std::string folder;
    std::string name;
    NSFSSplitPath(path, hasFolder, folder, name);
    // A path without a folder is created in currentDir_. A folder is resolved relative to it.
    const int32_t parent = hasFolder ? array_.FindPath(folder, currentDir_) : currentDir_;
    if (parent < -1)
        return -1;
    // Items live in folders only; "." and ".." are path steps, not names.
    if (parent >= 0 && !array_.Item(parent).IsDirectory)
        return -1;
    if (name.empty() || name == "." || name == "..")
        return -1;
    TDIRItem item;
    item.FileName = LimitName(name);
    item.ParentID = parent;
    item.FirstMapPageNo = -1;
    item.Size = 0;
    const int64_t now = NSFSNowFileTime();
    item.CreationTime = now;
    item.LastWriteTime = now;
    item.LastAccessTime = now;
    item.Attributes = directory ? faDirectory : 0;
    item.IsDirectory = directory ? 1 : 0;
    // Only items given a password are encrypted. The block is built from the password, question
    // and answer by TPageFileManager.
    if (!password.empty()) {
        item.EncryptionType = 1;
        TPageFileManager::MakePasswordBlock(item.PasswordBlock, password, question, answer);
    }
    int32_t itemNo = -1;
    if (!AddItem(item, &itemNo))
        return -1;
    return itemNo;
}

int32_t TDIRManager::CreateFile(const std::string &path, const std::string &password, const std::string &question,
                                const std::string &answer)
{
    return CreateItem(path, false, password, question, answer);
}

// Returns the item number of a file, not a folder, and counts it as open. For an encrypted file,
// it fills key from the password. If saving the new access time throws, the open count is taken
// back before the exception leaves.
int32_t TDIRManager::OpenFile(const std::string &path, const std::string &password, std::string &key)
{
    key.clear();
    const int32_t itemNo = FindItem(path);
    if (itemNo < 0)
        return -1;
    TDIRItem item = array_.Item(itemNo);
    if (item.IsDirectory)
        return -1;
    // The count is raised before WriteItem, and WriteItem only clears counts of deleted items, so
    // the count stays raised after a successful save.
    ++openCounts_[static_cast<size_t>(itemNo)];
    if (item.EncryptionType != 0)
        TPageFileManager::DecodeContainerKey(item.PasswordBlock, password, key);
    if (!pfm_.ReadOnly()) {
        item.LastAccessTime = NSFSNowFileTime();
        try {
            WriteItem(itemNo, item);
        } catch (...) {
            --openCounts_[static_cast<size_t>(itemNo)];
            throw;
        }
    }
    return itemNo;
}

// Out-of-range numbers and counts already at zero are ignored, so an extra close cannot push a
// count below zero.
void TDIRManager::CloseFile(int32_t itemNo)
{
    if (itemNo >= 0 && itemNo < array_.ItemCount() && openCounts_[static_cast<size_t>(itemNo)] > 0)
        --openCounts_[static_cast<size_t>(itemNo)];
}

int32_t TDIRManager::GetOpenCount(int32_t itemNo) const
{
    if (itemNo < 0 || itemNo >= array_.ItemCount())
        return -1;
    return openCounts_[static_cast<size_t>(itemNo)];
}

bool TDIRManager::CheckPassword(const std::string &path, const std::string &password) const
{
    const int32_t itemNo = FindItem(path);
    if (itemNo < 0)
        return false;
    const TDIRItem &item = array_.Item(itemNo);
    // An unencrypted item accepts any password.
    if (item.EncryptionType == 0)
        return true;
    std::string key;
    return TPageFileManager::DecodeContainerKey(item.PasswordBlock, password, key);
}

// Walks up from itemNo and is true if ancestor is itemNo or one of its folders. The steps cap ends
// a parent chain that loops.
bool TDIRManager::IsAncestorOrSelf(int32_t ancestor, int32_t itemNo) const
{
    int32_t current = itemNo;
    for (int32_t steps = 0; current >= 0 && current < array_.ItemCount() && steps <= array_.ItemCount(); ++steps) {
        if (current == ancestor)
            return true;
        current = array_.Item(current).ParentID;
    }
    return false;
}

bool TDIRManager::RenameFile(const std::string &oldPath, const std::string &newPath)
{
    const int32_t target = FindItem(newPath);
    // A new path that already resolves blocks the rename, unless the two path strings compare
    // equal under NSFSSameText.
    if (target >= 0 && !NSFSSameText(oldPath, newPath))
        return false;
    const int32_t itemNo = FindItem(oldPath);
    // Open files cannot be renamed or moved.
    if (itemNo < 0 || openCounts_[static_cast<size_t>(itemNo)] > 0)
        return false;
    bool hasFolder = false;
    std::string folder;
    std::string name;
    NSFSSplitPath(newPath, hasFolder, folder, name);
    if (name.empty() || name == "." || name == "..")
        return false;
    int32_t parent = currentDir_;
    if (hasFolder) {
        parent = array_.FindPath(folder, currentDir_);
        // A missing target folder is created with all its parents. Any failure while doing so,
        // thrown or not, just makes the rename return false.
        if (parent < -1) {
            try {
                if (!ForceDirectories(folder))
                    return false;
            } catch (const Exception &) {
                return false;
            }
            parent = array_.FindPath(folder, currentDir_);
            if (parent < -1)
                return false;
        }
    }
    // The new folder must be a folder, and a folder never moves into itself.
    if (parent >= 0 && (!array_.Item(parent).IsDirectory || IsAncestorOrSelf(itemNo, parent)))
        return false;
    // One write moves the item in both indexes; it is never stored as
    // deleted, so a failed write cannot lose the file.
    TDIRItem item = array_.Item(itemNo);
    item.Deleted = 0;
    item.ParentID = parent;
    item.FileName = LimitName(name);
    const int64_t now = NSFSNowFileTime();
    item.LastWriteTime = now;
    item.LastAccessTime = now;
    WriteItem(itemNo, item);
    return true;
}

// Returns false if the path is the root, if an item of that name already exists in that folder
// (whether file or folder), or if creation fails.
bool TDIRManager::CreateDir(const std::string &path)
{
    if (path.empty() || path == "\\" || path == "/")
        return false;
    // An item of that name in that folder, however the path is spelled.
    bool hasFolder = false;
    std::string folder;
    std::string name;
    NSFSSplitPath(path, hasFolder, folder, name);
    // Rebuilds the path without a trailing separator. For example, "a\\b\\" becomes "a\\b", and
    // root-level "\\x" stays "\\x". FindItem can then see an existing item that the original
    // spelling would miss.
    const std::string canonical = hasFolder ? (folder == "\\" ? "\\" : folder + "\\") + name : name;
    if (FindItem(canonical) >= 0)
        return false;
    return CreateItem(path, true, "", "", "") >= 0;
}

// Searches with the whole path as a mask. The last component is matched by NSFSMatchesMask in its
// folder, and any matching entry with the faDirectory attribute counts.
bool TDIRManager::DirectoryExists(const std::string &path)
{
    if (path == "\\" || path == "/" || path == ".")
        return true;
    if (path.empty())
        return false;
    TSearchRec searchRec;
    int32_t result = array_.FindFirst(path, faDirectory, currentDir_, searchRec);
    bool found = false;
    while (result == 0 && !found) {
        found = (searchRec.Attr & faDirectory) != 0;
        if (!found)
            result = array_.FindNext(searchRec);
    }
    array_.FindClose(searchRec);
    return found;
}

// Creates each missing folder from the top down by recursing on the parent path first. It returns
// false for an empty or too deep path, or when something that is not a folder already holds the
// name.
bool TDIRManager::ForceDirectories(const std::string &path)
{
    if (path.empty())
        return false;
    if (std::count_if(path.begin(), path.end(), IsSeparator) > kMaxPathDepth)
        return false;
    if (DirectoryExists(path))
        return true;
    bool hasFolder = false;
    std::string folder;
    std::string name;
    NSFSSplitPath(path, hasFolder, folder, name);
    // A parent that cannot be made is reported by throwing, unlike the false returns above.
    if (hasFolder && !ForceDirectories(folder))
        throw Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
    // An item with this name exists but is not a folder, so the call fails rather than creating a
    // second entry with the same name.
    if (FindItem(path) >= 0)
        return DirectoryExists(path);
    return CreateDir(path);
}

} // namespace smulo
