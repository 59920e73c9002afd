// TNimbDataset: FindFirst, FindNext, FindPrior and FindLast. With a Filter
// text they walk the find list: the visible records (in visible order) that
// satisfy the text, taken by the FindFirst parser on every restart. The list
// holds row ids, so it survives inserts, deletes and rebuilds of the visible
// list; a move skips entries that are no longer visible. When the table
// changed or the visible order is another one, the list is rebuilt from the
// parsed items and the find position follows the record it stood on.
#include "engine/dataset/NimbTableDataset.h"

#include <algorithm>
#include <unordered_map>

namespace smulo {

namespace {

bool IsBlank(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

void TNimbDataset::BuildFindList()
{
    const std::vector<uint8_t> &set = findParser_.EvaluateSet();
    findList_.clear();
    for (const int32_t recordNo : visible_)
        if (recordNo >= 0 && static_cast<size_t>(recordNo) < set.size() && set[static_cast<size_t>(recordNo)])
            findList_.push_back(dm_->RowID(dm_->GetRecord(recordNo)));
    findListBuilt_ = true;
    findStamp_ = dm_->ChangeCount();
    findIndex_ = currentIndex_;
    findRestriction_ = Filtered() ? Filter() : std::string();
}

bool TNimbDataset::FindRecord(bool restart, bool goForward)
{
    if (IsBlank(Filter()))
        return TDataSet::FindRecord(restart, goForward);

    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    CheckTableOpen("FindRecord");
    // A malformed text raises before anything moves.
    if (restart || !findListBuilt_ || findParser_.ExpressionText() != Filter()) {
        TFilterOptions options = FilterOptions();
        const std::string &text = Filter();
        if (!options.Contains(foNoPartialCompare) && !(text.size() >= 2 && text[text.size() - 2] == '*'))
            options.Include(foNoPartialCompare);
        findParser_.Parse(text, options);
        findListBuilt_ = false;
    }
    DoBeforeScroll();
    SetFound(false);
    UpdateCursorPos();
    CursorPosChanged();
    CheckFreshness();

    if (!findListBuilt_) {
        BuildFindList();
        // Without a restart the walk starts before the first match (forward)
        // or after the last (backward).
        findPos_ = goForward ? 0 : static_cast<int>(findList_.size());
        findBetween_ = true;
    } else if (findStamp_ != dm_->ChangeCount() || findIndex_ != currentIndex_ ||
               findRestriction_ != (Filtered() ? Filter() : std::string())) {
        // Rebuild and keep the place: on the same record when it is still a
        // match, else just before the first old entry after it that remains.
        const std::vector<int32_t> old = std::move(findList_);
        const int oldPos = findPos_;
        const bool oldBetween = findBetween_;
        BuildFindList();
        std::unordered_map<int32_t, int> entryOf;
        entryOf.reserve(findList_.size());
        for (size_t i = 0; i < findList_.size(); ++i)
            entryOf.emplace(findList_[i], static_cast<int>(i));
        findPos_ = static_cast<int>(findList_.size());
        findBetween_ = true;
        for (int i = std::max(oldPos, 0); i < static_cast<int>(old.size()); ++i) {
            const auto at = entryOf.find(old[static_cast<size_t>(i)]);
            if (at != entryOf.end()) {
                findPos_ = at->second;
                findBetween_ = oldBetween || i != oldPos;
                break;
            }
        }
    }

    int target = -1;
    int position = -1;
    const int count = static_cast<int>(findList_.size());
    auto visibleAt = [this](int entry) { return VisiblePositionOfRowID(findList_[static_cast<size_t>(entry)]); };
    if (restart) {
        // The list was just taken from the visible records.
        target = goForward ? 0 : count - 1;
        if (target >= 0 && target < count)
            position = visibleAt(target);
    } else if (goForward) {
        for (int i = findBetween_ ? findPos_ : findPos_ + 1; i < count; ++i)
            if ((position = visibleAt(i)) >= 0) {
                target = i;
                break;
            }
    } else {
        for (int i = std::min(findPos_ - 1, count - 1); i >= 0; --i)
            if ((position = visibleAt(i)) >= 0) {
                target = i;
                break;
            }
    }

    const bool found = target >= 0 && target < count && position >= 0;
    if (found) {
        findPos_ = target;
        findBetween_ = false;
        pos_ = position;
        Resync({});
    }
    SetFound(found);
    if (found)
        DoAfterScroll();
    return found;
}

} // namespace smulo
