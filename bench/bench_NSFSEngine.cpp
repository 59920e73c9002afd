// The container's page engine: allocating and freeing 100,000 pages in
// mixed patterns (free-space maps written through on every call), and
// creating, finding and deleting 10,000 directory items. Each is measured on
// an in-memory container and on a disk file, beside an anchor measured in the
// same run: std::set bookkeeping of the same page numbers, a std::map with a
// case-insensitive key for the same names, and plain 4 KiB pwrite calls.
#include "engine/container/NSFSEngine.h"
#include "platform/core/Collator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;

// 100,000 pages and 10,000 directory items per timed round.
constexpr int kPages = 100000;
constexpr int kItems = 10000;

// The process id keeps parallel runs from sharing a file.
std::string TempName(const char *tag)
{
    return "/tmp/smulo-bench-" + std::string(tag) + "-" + std::to_string(::getpid()) + ".smu";
}

// The page file manager is built first and the other two from it. The destructor resets them in
// the reverse order, dir, fsm, then pfm, before a disk file is removed.
struct Engine {
    std::unique_ptr<TPageFileManager> pfm;
    std::unique_ptr<TFreeSpaceManager> fsm;
    std::unique_ptr<TDIRManager> dir;
    std::string file;
    bool inMemory;

    explicit Engine(bool memory) : file(TempName(memory ? "mem" : "disk")), inMemory(memory)
    {
        pfm = std::make_unique<TPageFileManager>(file, 0, 8, 4096, memory, "", "", "", kNSFSModeCreate);
        fsm = std::make_unique<TFreeSpaceManager>(*pfm);
        dir = std::make_unique<TDIRManager>(*pfm, *fsm);
    }
    ~Engine()
    {
        dir.reset();
        fsm.reset();
        pfm.reset();
        if (!inMemory)
            std::remove(file.c_str());
    }
};

// The request pattern: groups of 1 to 16 pages, every other one uniform,
// near the previous group; one group in three is freed again at random, and
// everything left is freed at the end.
template <typename Allocate, typename Free> void MixedPattern(Allocate allocate, Free release)
{
    // The random sequence does not depend on the returned page numbers. With this fixed seed,
    // engine and anchor get the same group sizes and the same groups freed, in every run.
    std::mt19937 random(42);
    std::vector<std::vector<int32_t>> groups;
    int allocated = 0;
    int near = 1;
    while (allocated < kPages) {
        // The last group is cut short so exactly kPages pages are requested.
        const int count = std::min(1 + static_cast<int>(random() % 16), kPages - allocated);
        // Even-numbered groups ask for uniform pages and odd ones do not.
        groups.push_back(allocate(count, near, groups.size() % 2 == 0));
        near = groups.back().back() + 1;
        allocated += count;
        if (random() % 3 == 0) {
            // The victim may be the group just added.
            const size_t victim = random() % groups.size();
            release(groups[victim]);
            groups.erase(groups.begin() + static_cast<ptrdiff_t>(victim));
        }
    }
    // Everything still held is freed, so each page is allocated once and freed once: 2 × kPages
    // operations per round.
    for (auto &group : groups)
        release(group);
}

void AllocateAndFree(benchmark::State &state, bool memory)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Building and tearing down the engine is kept out of the measured time.
        auto engine = std::make_unique<Engine>(memory);
        state.ResumeTiming();
        MixedPattern(
            [&](int count, int near, bool uniform) {
                TIntegerArray pages;
                if (!engine->fsm->GetPages(count, near, pages, uniform))
                    state.SkipWithError("no space");
                return pages.Values();
            },
            [&](const std::vector<int32_t> &pages) {
                // The copy into a TIntegerArray is inside the measured time.
                TIntegerArray list;
                for (int32_t p : pages)
                    list.Add(p);
                engine->fsm->FreePages(list);
            });
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPages * 2);
}

void BM_PagesAllocateFree_Memory(benchmark::State &state)
{
    AllocateAndFree(state, true);
}
void BM_PagesAllocateFree_Disk(benchmark::State &state)
{
    AllocateAndFree(state, false);
}

// Anchor: the same pattern kept in a std::set of free page numbers.
void BM_Anchor_PagesStdSet(benchmark::State &state)
{
    // The anchor ignores near and uniform: it reuses the lowest free number, or else takes the
    // next new one.
    for (auto _ : state) {
        std::set<int32_t> free;
        int32_t next = 1;
        MixedPattern(
            [&](int count, int, bool) {
                std::vector<int32_t> pages;
                while (static_cast<int>(pages.size()) < count) {
                    if (free.empty()) {
                        pages.push_back(next++);
                    } else {
                        pages.push_back(*free.begin());
                        free.erase(free.begin());
                    }
                }
                return pages;
            },
            [&](const std::vector<int32_t> &pages) { free.insert(pages.begin(), pages.end()); });
        benchmark::DoNotOptimize(free);
    }
    state.SetItemsProcessed(state.iterations() * kPages * 2);
}

std::vector<std::string> ItemNames()
{
    std::vector<std::string> names;
    std::mt19937 random(7);
    // The index makes each name unique even if the random part repeats. The suffix cycles through
    // four extensions.
    for (int i = 0; i < kItems; ++i)
        names.push_back("Tabel" + std::to_string(random() % 1000000) + "_" + std::to_string(i) +
                        (i % 4 == 0   ? ".dat"
                         : i % 4 == 1 ? ".idx"
                         : i % 4 == 2 ? ".bif"
                                      : ".bdf"));
    return names;
}

void CreateFindDelete(benchmark::State &state, bool memory)
{
    SetCollationLocale("");
    const std::vector<std::string> names = ItemNames();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>(memory);
        state.ResumeTiming();
        for (const std::string &name : names)
            if (engine->dir->CreateFile(name, "", "", "") < 0)
                state.SkipWithError("create failed");
        for (const std::string &name : names)
            if (engine->dir->FindItem(name) < 0)
                state.SkipWithError("find failed");
        // Deleting marks the item and writes it back. Each delete also searches for the item,
        // though a round still counts three operations per name.
        for (const std::string &name : names) {
            const int32_t no = engine->dir->FindItem(name);
            TDIRItem item;
            engine->dir->ReadItem(no, item);
            item.Deleted = 1;
            engine->dir->WriteItem(no, item);
        }
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems * 3);
}

void BM_DirCreateFindDelete_Memory(benchmark::State &state)
{
    CreateFindDelete(state, true);
}
void BM_DirCreateFindDelete_Disk(benchmark::State &state)
{
    CreateFindDelete(state, false);
}

struct CaseInsensitiveLess {
    // strcasecmp compares without regard to case, so the anchor keys match names the way a
    // case-insensitive directory would.
    bool operator()(const std::string &a, const std::string &b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Anchor: the same names in a std::map with a case-insensitive key.
void BM_Anchor_DirStdMap(benchmark::State &state)
{
    const std::vector<std::string> names = ItemNames();
    for (auto _ : state) {
        std::map<std::string, int, CaseInsensitiveLess> map;
        int n = 0;
        for (const std::string &name : names)
            map.emplace(name, n++);
        for (const std::string &name : names)
            benchmark::DoNotOptimize(map.find(name));
        for (const std::string &name : names)
            map.erase(name);
    }
    state.SetItemsProcessed(state.iterations() * kItems * 3);
}

// Anchor for the disk variants: one 4 KiB pwrite per call into a file.
void BM_Anchor_Pwrite4K(benchmark::State &state)
{
    const std::string file = TempName("pwrite");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::vector<char> page(4096, 'x');
    int64_t i = 0;
    for (auto _ : state) {
        // Offsets cycle through 1024 slots, so the file never grows beyond 4 MiB, and each call
        // counts as one item.
        if (::pwrite(fd, page.data(), page.size(), (i++ % 1024) * 4096) != 4096)
            state.SkipWithError("pwrite failed");
    }
    ::close(fd);
    std::remove(file.c_str());
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The anchors are registered before the runs they compare with. The pwrite anchor keeps the
// library's default time unit.
BENCHMARK(BM_Anchor_PagesStdSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesAllocateFree_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesAllocateFree_Disk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_DirStdMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirCreateFindDelete_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirCreateFindDelete_Disk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_Pwrite4K);
