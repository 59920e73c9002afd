// TNimbDataManager: index storage. Every index is a complete list of record
// numbers in key order, kept in memory and stored in T.idx with its
// definition. Orderings read from T.idx are trusted only when the file's
// change counter matches the table's and the ordering proves sound (a
// permutation of the record numbers, sorted under our comparison); anything
// else is sorted again.
#include "engine/container/NSFSStrFunc.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Exception.h"
#include "platform/core/SystemInfo.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <algorithm>
#include <cstring>

namespace smulo {

namespace {

class TManagerGuard {
public:
    explicit TManagerGuard(TNimbDataManager &m) : m_(m) { m_.Lock(); }
    ~TManagerGuard() { m_.Unlock(); }
    TManagerGuard(const TManagerGuard &) = delete;
    TManagerGuard &operator=(const TManagerGuard &) = delete;

private:
    TNimbDataManager &m_;
};

std::string Quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

// "A; B;C" -> {"A", "B", "C"} (empty items dropped).
std::vector<std::string> SplitNames(const std::string &list)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The loop runs while start equals the size, so text after the last ';' is still visited; "A;"
    // yields an empty second item, which is dropped. Only spaces are trimmed, not tabs.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        const size_t first = item.find_first_not_of(' ');
        const size_t last = item.find_last_not_of(' ');
        // An item made only of spaces has no non-space character and is skipped rather than added
        // as an empty name.
        if (first != std::string::npos)
            names.push_back(item.substr(first, last - first + 1));
        start = end + 1;
    }
    return names;
}

bool Listed(const std::vector<std::string> &names, const std::string &name)
{
    // A linear scan that uses NSFSSameText for each comparison; an empty list never matches.
    for (const std::string &n : names)
        if (NSFSSameText(n, name))
            return true;
    return false;
}

// Turns the option set into a byte in which each carried option sets the bit numbered by its enum
// ordinal. For example, a set holding only the option whose ordinal is 2 gives 4. Only the six
// options listed here are carried; any other member of the set is lost.
uint8_t OptionBits(TIndexOptions options)
{
    uint8_t bits = 0;
    for (TIndexOption o : {ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained})
        if (options.Contains(o))
            bits = static_cast<uint8_t>(bits | (1u << static_cast<int>(o)));
    return bits;
}

} // namespace

// ------------------------------------------------------------------ access

const TNTblIndex &TNimbDataManager::Index(int indexNo) const
{
    // Throws on an out-of-range number. Some callers use this call only as a bounds check and
    // discard the reference.
    if (indexNo < 0 || indexNo >= static_cast<int>(indexes_.size()))
        throw Exception("TNimbDataManager.OpenIndex - invalid index number = " + std::to_string(indexNo));
    return *indexes_[static_cast<size_t>(indexNo)];
}

int TNimbDataManager::IndexNoOf(const std::string &name) const
{
    for (size_t i = 0; i < indexes_.size(); ++i)
        if (NSFSSameText(indexes_[i]->Header.IndexName, name))
            return static_cast<int>(i);
    return -1;
}

const TqzIntArray &TNimbDataManager::IndexOrdering(int indexNo)
{
    TManagerGuard guard(*this);
    // Validates the number before building, so an invalid index fails here and not inside
    // EnsureIndexBuilt.
    Index(indexNo);
    // The reference returned below points at the live ordering. Later inserts, deletes, drops or
    // rebuilds of this index change what the caller sees through it.
    EnsureIndexBuilt(indexNo, true);
    return indexes_[static_cast<size_t>(indexNo)]->Ordering;
}

int TNimbDataManager::CompareKeys(int indexNo, const uint8_t *a, const uint8_t *b, int keyFieldCount,
                                  bool partial) const
{
    // Goes through Index, so an invalid number throws instead of reading outside indexes_.
    return qzCompareKeys(Index(indexNo).Key, a, b, keyFieldCount, partial);
}

TNTblKeyLayout TNimbDataManager::KeyOf(const IndexHeaderType &d) const
{
    // DataSize is copied into the layout together with the per-field entries, which qzCompareKeys
    // receives as a whole.
    TNTblKeyLayout key;
    key.DataSize = dataSize_;
    for (int i = 0; i < d.FieldCount(); ++i) {
        TNTblKeyField f;
        f.FieldNo = d.FieldNos[static_cast<size_t>(i)];
        // Field number -1 (the row id) keeps a default-constructed entry. Other numbers take type,
        // offset and size from the field header; fields_.at throws for a number past the field
        // list.
        if (f.FieldNo >= 0) {
            const TNTblFieldHeader &h = fields_.at(static_cast<size_t>(f.FieldNo));
            f.FieldType = h.FieldType;
            f.Offset = h.Offset;
            f.Size = h.FieldSize;
            f.Descending = d.FieldDescending(i);
            f.CaseInsensitive = d.FieldCaseInsensitive(i);
        }
        key.Fields.push_back(f);
    }
    return key;
}

// ------------------------------------------------------------------ building

// The image a key is read from. A record whose check text failed is sorted
// by the bytes it deciphered to, so that one damaged record never makes the
// indexes (and with them the table) unusable; reading it still fails.
uint8_t *TNimbDataManager::KeyRecord(int recordNo)
{
    // The returned pointer refers to cache storage. Callers that keep an image while loading other
    // records copy it first.
    return cache_->GetRecord(recordNo, header_.RecordCount);
}

void TNimbDataManager::TellProgress(double percent, bool start, bool finish)
{
    // Every registered dataset receives the same report. percent runs from 0 to 100, and start and
    // finish mark the first and last report of a run.
    for (TNimbStorageClient *d : datasets_)
        d->BuildIndexesProgress(percent, start, finish);
}

// The quicksort keeps a copy of the pivot's image, so that loading other
// records into the cache cannot move it. The larger part is sorted in the
// loop rather than by recursion, which bounds the depth of the stack.
void TNimbDataManager::SortOrdering(TNTblIndex &index, int low, int high, double shareStart, double shareSize,
                                    bool withProgress)
{
    std::vector<uint8_t> pivot(static_cast<size_t>(recordSize_));
    // Used as a bound on i, so the left scan cannot step past the last position of the ordering.
    const int lastPosition = index.Ordering.Count() - 1;
    while (low < high) {
        const int L = low;
        const int R = high;
        // The middle element of the range is the pivot. Its image is copied because the scans
        // below load other records through KeyRecord.
        std::memcpy(pivot.data(), KeyRecord(index.Ordering.Items((L + R) / 2)), pivot.size());
        int i = L;
        int j = R;
        do {
            while (i < lastPosition && qzCompareKeys(index.Key, KeyRecord(index.Ordering.Items(i)), pivot.data()) < 0)
                ++i;
            while (j > 0 && qzCompareKeys(index.Key, KeyRecord(index.Ordering.Items(j)), pivot.data()) > 0)
                --j;
            // Swapping and then stepping both cursors guarantees progress even when both sides
            // hold keys equal to the pivot.
            if (i <= j) {
                const int32_t t = index.Ordering.Items(i);
                index.Ordering.SetItems(i, index.Ordering.Items(j));
                index.Ordering.SetItems(j, t);
                ++i;
                --j;
            }
        } while (j >= i);
        // With consistent comparisons the pivot's own record stops both scans, so j always drops
        // below R. If j stays at R, the range would be partitioned again forever, so sorting stops
        // with an exception instead.
        if (L < j && j == R)
            throw Exception("TNimbDataManager.BuildIndex - Sorting error");
        if (withProgress && header_.RecordCount > 0)
            TellProgress(shareStart + shareSize * R / header_.RecordCount, false, false);
        // Recurse into the smaller part, continue with the larger one.
        if (j - L < R - i) {
            if (L < j)
                SortOrdering(index, L, j, shareStart, shareSize, withProgress);
            low = i;
            high = R;
        } else {
            if (i < R)
                SortOrdering(index, i, R, shareStart, shareSize, withProgress);
            low = L;
            high = j;
        }
    }
}

void TNimbDataManager::EnsureIndexBuilt(int indexNo, bool withProgress)
{
    TManagerGuard guard(*this);
    Index(indexNo);
    TNTblIndex &index = *indexes_[static_cast<size_t>(indexNo)];
    if (index.Built)
        return;
    // An empty table reports no progress at all.
    withProgress = withProgress && header_.RecordCount > 0;
    // The sort starts from the identity ordering 0..n-1.
    index.Ordering.Clear();
    for (int r = 0; r < header_.RecordCount; ++r)
        index.Ordering.Append(r);
    if (withProgress)
        TellProgress(0, true, false);
    try {
        // On an empty table high is -1, so the sort loop never runs and the empty ordering counts
        // as built.
        SortOrdering(index, 0, header_.RecordCount - 1, 0, 100, withProgress);
    } catch (...) {
        // After a failure the ordering is cleared and Built stays false, so the next call starts
        // again from scratch. The finish report still balances the start report.
        index.Ordering.Clear();
        if (withProgress)
            TellProgress(100, false, true);
        throw;
    }
    index.Built = true;
    if (withProgress)
        TellProgress(100, false, true);
}

void TNimbDataManager::EnsureAllIndexesBuilt()
{
    TManagerGuard guard(*this);
    // Each index reports its own 0..100 progress run. Indexes that are already built return at
    // once.
    for (int i = 0; i < static_cast<int>(indexes_.size()); ++i)
        EnsureIndexBuilt(i, true);
}

void TNimbDataManager::RebuildAllIndexes()
{
    TManagerGuard guard(*this);
    // Every index is marked unbuilt first. If a later step throws, the indexes not yet reached
    // stay unbuilt and are built when next needed.
    for (auto &index : indexes_) {
        index->Built = false;
        index->Ordering.Clear();
    }
    const int n = static_cast<int>(indexes_.size());
    // With a single index, EnsureIndexBuilt sends its own progress run; with none, nothing is
    // reported.
    if (n <= 1) {
        if (n == 1)
            EnsureIndexBuilt(0, true);
        return;
    }
    TellProgress(0, true, false);
    try {
        for (int k = 0; k < n; ++k) {
            TNTblIndex &index = *indexes_[static_cast<size_t>(k)];
            for (int r = 0; r < header_.RecordCount; ++r)
                index.Ordering.Append(r);
            // Index k of n reports within its own share of 0..100. For n = 4 and k = 1 that is 25
            // to 50. If this throws, the failed index keeps Built false, and EnsureIndexBuilt
            // clears its partial ordering before building it again.
            SortOrdering(index, 0, header_.RecordCount - 1, 100.0 * k / n, 100.0 / n, true);
            index.Built = true;
            TellProgress(100.0 * (k + 1) / n, false, false);
        }
    } catch (...) {
        TellProgress(100, false, true);
        throw;
    }
    TellProgress(100, false, true);
}

// ------------------------------------------------------------------ searching

// The first position whose record sorts after `image`.
int TNimbDataManager::InsertPosition(TNTblIndex &index, const uint8_t *image)
{
    // This is an upper-bound search, so equal keys are placed after the records already holding
    // them. For keys [1,2,2,3] and image key 2, the result is 3.
    int low = 0;
    int high = index.Ordering.Count();
    // Keys that grow with each append (the row id) go to the end at once.
    if (high > 0 && qzCompareKeys(index.Key, KeyRecord(index.Ordering.Items(high - 1)), image) <= 0)
        return high;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (qzCompareKeys(index.Key, KeyRecord(index.Ordering.Items(mid)), image) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The position of `recordNo`, whose key is that of `image`: the run of equal
// keys is searched first, the whole ordering only if the record is not there.
int TNimbDataManager::PositionOf(TNTblIndex &index, int recordNo, const uint8_t *image)
{
    // This is a lower-bound search: low ends at the first position whose key is not less than the
    // image.
    int low = 0;
    int high = index.Ordering.Count();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (qzCompareKeys(index.Key, KeyRecord(index.Ordering.Items(mid)), image) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    // Scans forward only through the run of keys equal to the image, stopping at the first
    // different key.
    for (int p = low; p < index.Ordering.Count(); ++p) {
        const int32_t r = index.Ordering.Items(p);
        if (r == recordNo)
            return p;
        if (qzCompareKeys(index.Key, KeyRecord(r), image) != 0)
            break;
    }
    // Falls back to a linear search of the whole ordering. Callers treat a negative result as "not
    // in this index".
    return index.Ordering.IndexOf(recordNo);
}

int TNimbDataManager::FindRecordInIndex(int indexNo, int recordNo)
{
    TManagerGuard guard(*this);
    // The index is built, and its number validated, before the record number is checked. An
    // out-of-range record number therefore gives -1 only for a valid index.
    EnsureIndexBuilt(indexNo, true);
    if (recordNo < 0 || recordNo >= header_.RecordCount)
        return -1;
    // The image is copied because PositionOf loads other records into the cache.
    const std::vector<uint8_t> image(KeyRecord(recordNo), KeyRecord(recordNo) + recordSize_);
    return PositionOf(*indexes_[static_cast<size_t>(indexNo)], recordNo, image.data());
}

// ------------------------------------------------------------------ maintenance

void TNimbDataManager::EnsureIndexesBuilt()
{
    // Builds every index that is not yet built, with progress.
    EnsureAllIndexesBuilt();
}

// On tables of at most 10 records, a burst of more than 100 changes less than
// 1000 ms apart maintains only the current index.
bool TNimbDataManager::MaintainOnlyCurrentIndex()
{
    // Larger tables always maintain every index, and their burst counter is reset.
    if (header_.RecordCount > 10) {
        rapidChanges_ = 0;
        return false;
    }
    const uint32_t now = GetTickCount();
    // The unsigned difference stays correct when the tick counter wraps. Each change less than
    // 1000 ms after the previous one adds one; a longer gap resets the count to 0. The 102nd
    // change of an unbroken burst is the first to return true.
    rapidChanges_ = now - lastChangeTick_ < 1000 ? rapidChanges_ + 1 : 0;
    lastChangeTick_ = now;
    return rapidChanges_ > 100;
}

// While only the current index is kept up to date (rapid changes), every
// other index is dropped and rebuilt when it is next needed. Answers whether
// index `k` was dropped.
bool TNimbDataManager::DropIndexUnlessCurrent(TNTblIndex &index, int k, int currentIndexNo, bool onlyCurrent)
{
    // Outside a burst, and for the current index, nothing is dropped.
    if (!onlyCurrent || k == currentIndexNo)
        return false;
    index.Built = false;
    index.Ordering.Clear();
    return true;
}

// Whether index `k` must be adjusted for an update or delete of a record
// still in the table: dropped and unbuilt indexes are left alone, except the
// current one, which is built first.
bool TNimbDataManager::IndexFollowsChange(TNTblIndex &index, int k, int currentIndexNo, bool onlyCurrent)
{
    if (DropIndexUnlessCurrent(index, k, currentIndexNo, onlyCurrent))
        return false;
    // Only the current index is built on demand, without progress. It is built from the cached
    // record as it still stands before the change, so PositionOf can find the record under its old
    // key.
    if (!index.Built && k == currentIndexNo)
        EnsureIndexBuilt(k, false);
    return index.Built;
}

int TNimbDataManager::IndexesInsert(int recordNo, int currentIndexNo)
{
    // The record must already be in the cache and counted in header_.RecordCount, since its key
    // image is read from there.
    const bool onlyCurrent = MaintainOnlyCurrentIndex();
    const std::vector<uint8_t> image(KeyRecord(recordNo), KeyRecord(recordNo) + recordSize_);
    // If no index matches currentIndexNo, the record number itself is returned.
    int result = recordNo;
    for (int k = 0; k < static_cast<int>(indexes_.size()); ++k) {
        TNTblIndex &index = *indexes_[static_cast<size_t>(k)];
        if (DropIndexUnlessCurrent(index, k, currentIndexNo, onlyCurrent))
            continue;
        if (!index.Built) {
            if (k != currentIndexNo)
                continue;
            // A freshly built ordering already holds the record, so only its position is looked
            // up.
            EnsureIndexBuilt(k, false); // includes the new record
            result = PositionOf(index, recordNo, image.data());
            continue;
        }
        // In an index that is already built, the new record goes after every record with an equal
        // key.
        const int position = InsertPosition(index, image.data());
        index.Ordering.Insert(position, recordNo);
        if (k == currentIndexNo)
            result = position;
    }
    return result;
}

int TNimbDataManager::IndexesUpdate(int recordNo, const uint8_t *image, int currentIndexNo)
{
    const bool onlyCurrent = MaintainOnlyCurrentIndex();
    // The old image comes from the cache, so this must run before the new image is stored there;
    // the new key arrives as image.
    const std::vector<uint8_t> oldImage(KeyRecord(recordNo), KeyRecord(recordNo) + recordSize_);
    int result = recordNo;
    for (int k = 0; k < static_cast<int>(indexes_.size()); ++k) {
        TNTblIndex &index = *indexes_[static_cast<size_t>(k)];
        if (!IndexFollowsChange(index, k, currentIndexNo, onlyCurrent))
            continue;
        // A key that did not change keeps its place.
        if (RowID(oldImage.data()) == RowID(image) && CompareKeys(k, oldImage.data(), image) == 0) {
            if (k == currentIndexNo)
                result = PositionOf(index, recordNo, oldImage.data());
            continue;
        }
        // The record is removed before its new position is searched, so it is never compared with
        // itself. The result is the position in the current index, or recordNo if that index was
        // not maintained.
        const int from = PositionOf(index, recordNo, oldImage.data());
        if (from < 0)
            throw Exception("TNimbDataManager.UpdateRecord - invalid record Number, recPos = " +
                            std::to_string(recordNo));
        index.Ordering.Delete(from);
        const int to = InsertPosition(index, image);
        index.Ordering.Insert(to, recordNo);
        if (k == currentIndexNo)
            result = to;
    }
    return result;
}

// Deleting recordNo hands its number to record last: that record's entry is renamed to recordNo
// and the deleted record's entry is removed. The result is the renamed record's position in the
// current index, or -1 when nothing moved.
int TNimbDataManager::IndexesDelete(int recordNo, int last, int currentIndexNo)
{
    const bool onlyCurrent = MaintainOnlyCurrentIndex();
    // Both images are copied up front, so both records must still be in the cache when this is
    // called.
    const std::vector<uint8_t> image(KeyRecord(recordNo), KeyRecord(recordNo) + recordSize_);
    std::vector<uint8_t> lastImage;
    if (recordNo < last)
        lastImage.assign(KeyRecord(last), KeyRecord(last) + recordSize_);
    int result = -1;
    for (int k = 0; k < static_cast<int>(indexes_.size()); ++k) {
        TNTblIndex &index = *indexes_[static_cast<size_t>(k)];
        if (!IndexFollowsChange(index, k, currentIndexNo, onlyCurrent))
            continue;
        const int position = PositionOf(index, recordNo, image.data());
        if (position < 0)
            throw Exception("TNimbDataManager.qzDeleteRecord - invalid record Number, recPos = " +
                            std::to_string(recordNo));
        int lastPosition = -1;
        if (recordNo < last) {
            lastPosition = PositionOf(index, last, lastImage.data());
            if (lastPosition < 0)
                throw Exception("TNimbDataManager.qzDeleteRecord - invalid record Number, last = " +
                                std::to_string(last));
            // The renamed record keeps its key and therefore its place; only the number stored
            // there changes.
            index.Ordering.SetItems(lastPosition, recordNo);
        }
        index.Ordering.Delete(position);
        if (k == currentIndexNo && lastPosition >= 0)
            result = lastPosition > position ? lastPosition - 1 : lastPosition;
    }
    return result;
}

// ------------------------------------------------------------------ adding and deleting

void TNimbDataManager::InternalAddIndex(IndexHeaderType d, bool save)
{
    const std::string where = "Error in TNimbDataManager.InternalAddIndex - ";
    if (d.IndexName.empty())
        throw Exception(where + "name is empty.");
    // Tables of version 4.49 or older allow names of at most 20 characters; newer ones allow 255.
    const size_t maxName = header_.Version <= 4.49 ? 20 : 255;
    if (d.IndexName.size() > maxName)
        throw Exception(where + "name length > ." + std::to_string(maxName == 20 ? kMaxNameLength : 255));
    if (d.FieldNos.empty())
        throw Exception(where + "empty field name list");
    // IndexNoOf compares names with NSFSSameText, so a name counts as taken whenever that
    // comparison matches an existing name.
    if (IndexNoOf(d.IndexName) >= 0)
        throw Exception(where + "index " + Quoted(d.IndexName) + " already exists!");
    // Field number -1 stands for the row id. Every other number must name an existing field of an
    // indexable type.
    for (int32_t f : d.FieldNos)
        if (f < -1 || f >= header_.FieldCount ||
            (f >= 0 && !qzIsIndexableType(fields_[static_cast<size_t>(f)].FieldType)))
            throw Exception(where + "unsupported field type!");
    auto index = std::make_unique<TNTblIndex>();
    index->Key = KeyOf(d);
    index->Header = std::move(d);
    // The index is appended before it is built because EnsureIndexBuilt addresses it by number. If
    // the build throws, it is removed again, so the list is left unchanged.
    indexes_.push_back(std::move(index));
    try {
        EnsureIndexBuilt(static_cast<int>(indexes_.size()) - 1, true);
    } catch (...) {
        indexes_.pop_back();
        throw;
    }
    if (save)
        SaveIndexes();
}

void TNimbDataManager::AddIndex(const std::string &name, const std::string &fields, bool save,
                                const std::string &caseInsFields, const std::string &descFields, uint8_t options)
{
    TManagerGuard guard(*this);
    if (!active_)
        throw Exception("Error in TNimbDataManager.InternalAddIndex - table is not opened.");
    const std::vector<std::string> names = SplitNames(fields);
    if (names.empty())
        throw Exception("Error in TNimbDataManager.InternalAddIndex - empty field name list");
    const std::vector<std::string> desc = SplitNames(descFields);
    const std::vector<std::string> caseIns = SplitNames(caseInsFields);
    IndexHeaderType d;
    d.IndexName = name;
    for (const std::string &fieldName : names) {
        int no = -1;
        try {
            // Any lookup failure is reported as a missing field.
            no = InternalGetFieldNo(fieldName);
        } catch (const Exception &) {
            throw Exception("Error in TNimbDataManager.InternalAddIndex - field " + Quoted(fieldName) + " not found!");
        }
        // A field number equal to FieldCount is stored as -1, the row-id pseudo-field.
        d.FieldNos.push_back(no == header_.FieldCount ? -1 : no);
    }
    d.ResetBits();
    bool allDesc = true;
    bool allCase = true;
    for (int i = 0; i < d.FieldCount(); ++i) {
        const int32_t no = d.FieldNos[static_cast<size_t>(i)];
        const std::string &fieldName = names[static_cast<size_t>(i)];
        // Descending applies only when the option bit is set. It then covers every field if
        // descFields is empty, or only the fields listed there.
        const bool isDesc = (options & kIdxDescending) && (desc.empty() || Listed(desc, fieldName));
        // The row id is treated as ftAutoInc, so it can never be case-insensitive; only string
        // fields can be.
        const TFieldType type = no >= 0 ? fields_[static_cast<size_t>(no)].FieldType : ftAutoInc;
        const bool isString = type == ftString || type == ftWideString;
        const bool isCase =
            (options & kIdxCaseInsensitive) && isString && (caseIns.empty() || Listed(caseIns, fieldName));
        d.SetFieldDescending(i, isDesc);
        d.SetFieldCaseInsensitive(i, isCase);
        allDesc = allDesc && isDesc;
        allCase = allCase && isCase;
    }
    // The index-wide flags are set only when every field carries them.
    d.Descending = allDesc ? 1 : 0;
    d.CaseInsensitive = allCase ? 1 : 0;
    d.Options = options;
    // Names beginning with '$' mark temporary indexes, which are never written to the index file
    // here.
    InternalAddIndex(std::move(d), save && !(name.size() > 0 && name[0] == '$'));
}

void TNimbDataManager::DeleteIndex(const std::string &name, bool temporary)
{
    TManagerGuard guard(*this);
    if (!active_)
        throw Exception("Error in TNimbDataManager.DeleteIndex - table is not opened.");
    if (name.empty())
        throw Exception("Error in TNimbDataManager.DeleteIndex - name is empty.");
    const int no = IndexNoOf(name);
    if (no < 0)
        throw Exception("Error in TNimbDataManager.DeleteIndex - index " + Quoted(name) + " doesn't exist!");
    // At least one index must remain, and number 0 (the row id index) is kept in every case.
    if (indexes_.size() == 1)
        throw Exception("TNimbDataManager.DeleteIndex - last index deleted!");
    if (no == 0)
        throw Exception("TNimbDataManager.DeleteIndex - the row id index " + Quoted(name) + " cannot be deleted.");
    const bool wasTemporary = indexes_[static_cast<size_t>(no)]->Temporary();
    // Every index after no moves down by one number, and each dataset is told which number went.
    indexes_.erase(indexes_.begin() + no);
    for (TNimbStorageClient *dataset : datasets_)
        dataset->IndexRemoved(no);
    // The file is written only when neither the caller nor the index itself marks the deletion as
    // temporary.
    if (!temporary && !wasTemporary)
        SaveIndexes();
}

int TNimbDataManager::AddTemporaryIndex(const std::string &name, const std::vector<int32_t> &fieldNos,
                                        const std::vector<bool> &descending)
{
    TManagerGuard guard(*this);
    if (!active_)
        throw Exception("Error in TNimbDataManager.InternalAddIndex - table is not opened.");
    if (name.empty() || name[0] != '$')
        throw Exception("Error in TNimbDataManager.AddTemporaryIndex - the name must begin with \"$\".");
    IndexHeaderType d;
    d.IndexName = name;
    d.FieldNos = fieldNos;
    d.ResetBits();
    bool allDesc = !fieldNos.empty();
    for (size_t i = 0; i < fieldNos.size(); ++i) {
        // Missing entries in descending mean ascending. For fieldNos {2,5} and descending {true},
        // field 0 is descending and field 1 ascending; Descending is 0, and Options gets
        // kIdxDescending because at least one field is descending.
        const bool desc = i < descending.size() && descending[i];
        d.SetFieldDescending(static_cast<int>(i), desc);
        allDesc = allDesc && desc;
    }
    d.Descending = allDesc ? 1 : 0;
    d.Options = allDesc || std::find(descending.begin(), descending.end(), true) != descending.end() ? kIdxDescending : 0;
    InternalAddIndex(std::move(d), false);
    // The new index was appended by InternalAddIndex, so its number is the last slot.
    return static_cast<int>(indexes_.size()) - 1;
}

void TNimbDataManager::CreateAutomaticIndexes(bool fieldIndexes)
{
    // The row-id index is added first, so it becomes index 0 when indexes_ starts empty, as it
    // does from both callers.
    IndexHeaderType primary;
    primary.IndexName = "@" + header_.IDFieldName;
    primary.FieldNos = {-1};
    primary.ResetBits();
    primary.Options = kIdxPrimary | kIdxUnique;
    InternalAddIndex(std::move(primary), false);
    if (!fieldIndexes)
        return;
    // Each indexable field gets an "@" index. String fields also get an "@@" index whose single
    // key field is case-insensitive.
    for (int i = 0; i < header_.FieldCount; ++i) {
        const TNTblFieldHeader &f = fields_[static_cast<size_t>(i)];
        if (!qzIsIndexableType(f.FieldType))
            continue;
        IndexHeaderType d;
        d.IndexName = "@" + f.FieldName;
        d.FieldNos = {i};
        d.ResetBits();
        // d is passed by copy, so it can be reused below for the case-insensitive variant.
        InternalAddIndex(d, false);
        if (f.FieldType == ftString || f.FieldType == ftWideString) {
            d.IndexName = "@@" + f.FieldName;
            d.ResetBits();
            d.SetFieldCaseInsensitive(0, true);
            d.CaseInsensitive = 1;
            d.Options = kIdxCaseInsensitive;
            InternalAddIndex(d, false);
        }
    }
}

void TNimbDataManager::CreateIndexes(const TIndexDefs &indexDefs, bool autoIndexes, const TFieldDefs & /*fieldDefs*/)
{
    // Any existing indexes are discarded before the definitions are applied.
    indexes_.clear();
    const bool wasActive = active_;
    // AddIndex refuses to run on an inactive table, so the flag is raised for the duration and
    // restored on both the normal and the error path.
    active_ = true; // the files are open while the table is created
    try {
        CreateAutomaticIndexes(autoIndexes);
        for (int i = 0; i < indexDefs.Count(); ++i) {
            const TIndexDef &def = indexDefs.Items(i);
            // Definitions named with '@' are skipped because the automatic indexes were just
            // created above.
            if (!def.Name().empty() && def.Name()[0] == '@')
                continue;
            AddIndex(def.Name(), def.Fields(), false, def.CaseInsFields(), def.DescFields(), OptionBits(def.Options()));
        }
    } catch (...) {
        active_ = wasActive;
        throw;
    }
    active_ = wasActive;
}

// ------------------------------------------------------------------ T.idx

bool TNimbDataManager::OrderingIsValid(const TNTblIndex &index)
{
    const int n = header_.RecordCount;
    // A valid ordering holds exactly one entry per record.
    if (index.Ordering.Count() != n)
        return false;
    // The seen flags reject out-of-range and duplicate record numbers, which together prove a
    // permutation.
    std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
    for (int32_t r : index.Ordering.Data()) {
        if (r < 0 || r >= n || seen[static_cast<size_t>(r)])
            return false;
        seen[static_cast<size_t>(r)] = 1;
    }
    std::vector<uint8_t> previous;
    // Keys must not decrease along the ordering; equal neighbours are accepted.
    for (int p = 0; p < n; ++p) {
        const uint8_t *image = KeyRecord(index.Ordering.Items(p));
        if (p > 0 && qzCompareKeys(index.Key, previous.data(), image) > 0)
            return false;
        // The previous image is copied because the next KeyRecord call may reuse the cache
        // storage.
        previous.assign(image, image + recordSize_);
    }
    return true;
}

void TNimbDataManager::LoadIndexes()
{
    indexes_.clear();
    std::vector<uint8_t> bytes;
    if (indexFile_) {
        const int32_t size = indexFile_->GetSize();
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            indexFile_->SetPosition(0);
            // A short read shrinks the buffer, and a negative result leaves it empty.
            bytes.resize(static_cast<size_t>(std::max(indexFile_->Read(bytes.data(), size), 0)));
        }
    }
    // The file was written at the version the table had before any conversion.
    const TNTblIndexFile file = qzReadIndexFile(bytes, versionAtOpen_, header_.FieldCount);
    // A converted table writes its index file again in the current layout.
    bool mustSave = qzIndexNameWidth(versionAtOpen_) != qzIndexNameWidth(header_.Version);
    bool rebuild = false;
    // Definitions that name fields this table does not have are dropped.
    std::vector<IndexHeaderType> defs;
    for (const IndexHeaderType &d : file.Definitions) {
        bool valid = true;
        for (int32_t f : d.FieldNos)
            valid = valid && f >= -1 && f < header_.FieldCount &&
                    (f < 0 || qzIsIndexableType(fields_[static_cast<size_t>(f)].FieldType));
        if (valid)
            defs.push_back(d);
        else
            mustSave = true;
    }
    // Stored orderings line up with the stored definitions, so they are read only when none was
    // dropped.
    const bool readOrderings = defs.size() == file.Definitions.size() && !defs.empty();
    if (defs.empty()) {
        // With no usable definitions, the automatic set is created, including field indexes only
        // when the file reported more than one automatic name.
        CreateAutomaticIndexes(file.AutomaticNamesSeen > 1);
        mustSave = true;
    } else {
        // Inserting the row-id index at the front shifts every definition by one. indexes_ then no
        // longer matches the file's definition count, so its orderings are rebuilt rather than
        // read.
        if (defs[0].FieldNos != std::vector<int32_t>{-1}) {
            // Index 0 is always the row-id index.
            IndexHeaderType primary;
            primary.IndexName = "@" + header_.IDFieldName;
            primary.FieldNos = {-1};
            primary.ResetBits();
            primary.Options = kIdxPrimary | kIdxUnique;
            defs.insert(defs.begin(), primary);
            mustSave = true;
        }
        for (IndexHeaderType &d : defs) {
            auto index = std::make_unique<TNTblIndex>();
            index->Key = KeyOf(d);
            index->Header = std::move(d);
            indexes_.push_back(std::move(index));
        }
        const size_t n = static_cast<size_t>(header_.RecordCount);
        const bool fresh = file.ChangeCount == header_.ChangeCount;
        // On an empty table every ordering is empty and so already counts as built.
        if (n == 0) {
            for (auto &index : indexes_)
                index->Built = true;
        } else if (fresh && readOrderings && indexes_.size() == file.Definitions.size() &&
                   bytes.size() >= file.OrderingsOffset + indexes_.size() * n * 4) {
            size_t at = file.OrderingsOffset;
            for (auto &index : indexes_) {
                for (size_t r = 0; r < n; ++r, at += 4) {
                    int32_t v;
                    // Record numbers are copied in the machine's native byte order.
                    std::memcpy(&v, &bytes[at], 4);
                    index->Ordering.Append(v);
                }
                index->Built = OrderingIsValid(*index);
                if (!index->Built) {
                    index->Ordering.Clear();
                    rebuild = true;
                }
            }
            if (rebuild)
                EnsureAllIndexesBuilt();
        } else {
            rebuild = true;
            RebuildAllIndexes();
        }
    }
    // The file is rewritten whenever definitions or orderings changed, but never for a read-only
    // table.
    if ((mustSave || rebuild) && !readOnly_ && indexFile_)
        SaveIndexes();
}

void TNimbDataManager::SaveIndexes()
{
    TManagerGuard guard(*this);
    if (readOnly_ || !indexFile_)
        return;
    // The records go to T.dat first, so that the counter stored in T.idx never
    // runs ahead of the records on disk.
    if (log_ && (!log_->Empty() || pendingSync_))
        FlushLog(true);
    std::vector<const TNTblIndex *> stored;
    for (int k = 0; k < static_cast<int>(indexes_.size()); ++k) {
        // Temporary indexes are kept out of the file. Every other index is built first, so its
        // ordering can be written.
        if (indexes_[static_cast<size_t>(k)]->Temporary())
            continue;
        if (header_.RecordCount > 0)
            EnsureIndexBuilt(k, true);
        stored.push_back(indexes_[static_cast<size_t>(k)].get());
    }
    const std::vector<uint8_t> bytes =
        qzWriteIndexFile(header_.ChangeCount, header_.Version, stored, header_.RecordCount);
    indexFile_->SetPosition(0);
    // A short write throws before the size is set, leaving the file as the write left it.
    if (indexFile_->Write(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        throw Exception("Error in TNimbDataManager.SaveIndexes - cannot write " + FileName(".idx"));
    // Truncating removes the tail of an older, longer file that would otherwise follow the new
    // data.
    indexFile_->SetSize(static_cast<int32_t>(bytes.size()));
    indexFile_->Flush();
}

void TNimbDataManager::CheckIndexFile()
{
    TManagerGuard guard(*this);
    if (readOnly_ || !indexFile_)
        return;
    uint8_t b[4] = {0, 0, 0, 0};
    // A file shorter than 16 bytes always counts as stale.
    bool stale = indexFile_->GetSize() < 16;
    if (!stale) {
        indexFile_->SetPosition(0);
        int32_t stored = 0;
        stale = indexFile_->Read(b, 4) != 4;
        // The first four bytes, read as an int32 in native order, are compared with the table's
        // change counter; a failed read or a mismatch triggers a full save.
        std::memcpy(&stored, b, 4);
        stale = stale || stored != header_.ChangeCount;
    }
    if (stale)
        SaveIndexes();
}

void TNimbDataManager::SaveIndexesIfStale()
{
    // Writes the index file only when the check above finds it stale.
    CheckIndexFile();
}

} // namespace smulo
