// The free-space maps: geometry, the exact pages of the first allocations,
// extents growing and freeing, shrinking the stream, and map damage.
#include "ContainerTestSupport.h"

#include "engine/container/NSFSEngine.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace smulo {
namespace {

using test::Container;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Asks the manager for count pages near the hint page and fails the test if GetPages reports
// failure. It returns the page numbers in the order GetPages filled them. With uniform set, the
// tests below expect a whole extent reserved for one request instead of pages from a shared mixed
// extent.
std::vector<int32_t> Take(TFreeSpaceManager &fsm, int32_t count, int32_t near = 1, bool uniform = false)
{
    TIntegerArray pages;
    EXPECT_TRUE(fsm.GetPages(count, near, pages, uniform));
    return pages.Values();
}

// Frees all given numbers in one FreePages call. Numbers are passed through unchecked, so zero,
// negative, map and out-of-range pages reach the manager as they are.
void Give(TFreeSpaceManager &fsm, const std::vector<int32_t> &pages)
{
    TIntegerArray list;
    for (int32_t p : pages)
        list.Add(p);
    fsm.FreePages(list);
}

// Every map bit, for comparing two managers.
std::string MapState(const TFreeSpaceManager &fsm)
{
    // Reads ExtentCount * 16 PFS bits, a bar, then one G/S pair per extent; one extent gives 16
    // digits, '|' and two characters. Two managers with equal strings agree on every bit read
    // here, which is how the reopen checks compare maps.
    std::string s;
    for (int32_t r = 0; r < fsm.ExtentCount() * 8 * 2; ++r)
        s += fsm.PFSBit(r) ? '1' : '0';
    s += '|';
    for (int32_t x = 0; x < fsm.ExtentCount(); ++x)
        s += std::string(1, fsm.GAMBit(x) ? 'G' : '-') + (fsm.SGAMBit(x) ? 'S' : '-');
    return s;
}

TEST(FreeSpace, GeometryOfThePageSizeClasses)
{
    // In every class the map area is the page less 32 bytes (4096 - 4064, 544 - 512). PFS keeps
    // one bit per page: 4064 * 8 / 8 = 4064 extents, 512 * 8 / 2 = 2048. GAM keeps one bit per
    // extent: 4064 * 8 = 32512, 8160 * 8 = 65280.
    const struct {
        int32_t pageSize, extent, pfsBytes, extentsPerPFS, gamBytes, extentsPerGAM;
    } classes[] = {
        {544, 2, 512, 2048, 512, 4096},
        {4096, 8, 4064, 4064, 4064, 32512},
        {8192, 16, 8160, 4080, 8160, 65280},
    };
    for (const auto &c : classes) {
        TempDir dir;
        Container k = Container::Create(dir.File("g.smu"), c.pageSize, c.extent);
        EXPECT_EQ(k.fsm->PFSBytesPerPage(), c.pfsBytes) << c.pageSize;
        EXPECT_EQ(k.fsm->ExtentsPerPFSPage(), c.extentsPerPFS) << c.pageSize;
        EXPECT_EQ(k.fsm->GAMBytesPerPage(), c.gamBytes) << c.pageSize;
        EXPECT_EQ(k.fsm->ExtentsPerGAMPage(), c.extentsPerGAM) << c.pageSize;
        // A new container has no extents yet; the first GetPages creates them together with the
        // map pages.
        EXPECT_EQ(k.fsm->ExtentCount(), 0);
    }
}

TEST(FreeSpace, FirstAllocationGivesPageFour)
{
    TempDir dir;
    const std::string name = dir.File("a.smu");
    Container k = Container::Create(name);
    // Only the 256-byte container header exists before the first allocation.
    EXPECT_EQ(k.pfm->HostFile().GetSize(), 256);
    EXPECT_EQ(Take(*k.fsm, 1), std::vector<int32_t>{4});
    const TNSFSHeader &h = k.pfm->Header();
    // Nine pages are page 0 plus one 8-page extent (pages 1 to 8), and the host grows to all nine
    // pages at once.
    EXPECT_EQ(h.PageCount, 9);
    EXPECT_EQ(h.PFSPageCount, 1);
    EXPECT_EQ(h.GAMPageCount, 1);
    EXPECT_EQ(k.pfm->HostFile().GetSize(), 9 * 4096);
    EXPECT_EQ(k.fsm->ExtentCount(), 1);
    // GAM clear with SGAM set marks extent 0 as mixed with free pages left; it therefore counts as
    // mixed and not as free.
    EXPECT_FALSE(k.fsm->GAMBit(0));
    EXPECT_TRUE(k.fsm->SGAMBit(0));
    EXPECT_EQ(k.fsm->MixedExtentCount(), 1);
    EXPECT_EQ(k.fsm->FreeExtentCount(), 0);
    for (int32_t page : {1, 2, 3, 4})
        EXPECT_FALSE(k.fsm->IsPageFree(page)) << page;
    for (int32_t page : {5, 6, 7, 8})
        EXPECT_TRUE(k.fsm->IsPageFree(page)) << page;
    EXPECT_EQ(k.fsm->PFSPageMap().Values(), std::vector<int32_t>{1});
    EXPECT_EQ(k.fsm->GAMPageMap().Values(), std::vector<int32_t>{2});

    // The map pages are stored with their kinds.
    for (auto [pageNo, type] : {std::pair{1, ptPFS}, {2, ptGAM}, {3, ptSGAM}}) {
        TPageHeader page;
        ASSERT_TRUE(k.pfm->ReadPage(page, pageNo, false, "", 0));
        EXPECT_EQ(page.PageType, type);
        EXPECT_EQ(page.EncryptionType, 0);
    }
    // The next pages come from the same mixed extent.
    EXPECT_EQ(Take(*k.fsm, 3, 5), (std::vector<int32_t>{5, 6, 7}));
    // The map bits are captured before Close so the reopened manager must load exactly what was
    // written.
    const std::string state = MapState(*k.fsm);
    k.Close();
    Container again = Container::Open(name);
    EXPECT_EQ(MapState(*again.fsm), state);
    EXPECT_EQ(again.fsm->MixedExtentCount(), 1);
}

TEST(FreeSpace, FirstUniformAllocationGivesPageNine)
{
    TempDir dir;
    Container k = Container::Create(dir.File("u.smu"));
    // Extent 0 holds the map pages, so a uniform request opens extent 1 (pages 9 to 16); 17 pages
    // = page 0 + 2 * 8.
    EXPECT_EQ(Take(*k.fsm, 1, 1, true), std::vector<int32_t>{9});
    EXPECT_EQ(k.pfm->Header().PageCount, 17);
    EXPECT_EQ(k.fsm->ExtentCount(), 2);
    EXPECT_TRUE(k.fsm->SGAMBit(0)); // still mixed, pages 4 to 8 free
    EXPECT_FALSE(k.fsm->GAMBit(1));
    EXPECT_FALSE(k.fsm->SGAMBit(1)); // given to one file
    // A uniform request near page 9 fills its own extent.
    EXPECT_EQ(Take(*k.fsm, 3, 10, true), (std::vector<int32_t>{10, 11, 12}));
    // A mixed request takes the mixed extent's pages first.
    EXPECT_EQ(Take(*k.fsm, 2, 1, false), (std::vector<int32_t>{4, 5}));
}

TEST(FreeSpace, CompactPagesSpreadTheMapPagesOverTwoExtents)
{
    TempDir dir;
    // With 2-page extents the maps fill extent 0 (pages 1, 2) and the SGAM page shares extent 1
    // with page 4. Both bits clear means no page left; 5 pages = 1 + 2 * 2.
    Container k = Container::Create(dir.File("c.smu"), 544, 2);
    EXPECT_EQ(Take(*k.fsm, 1), std::vector<int32_t>{4});
    EXPECT_EQ(k.pfm->Header().PageCount, 5);
    EXPECT_FALSE(k.fsm->GAMBit(0));
    EXPECT_FALSE(k.fsm->SGAMBit(0)); // full: PFS and GAM
    EXPECT_FALSE(k.fsm->GAMBit(1));
    EXPECT_FALSE(k.fsm->SGAMBit(1)); // SGAM and page 4: full now

    TempDir other;
    Container u = Container::Create(other.File("cu.smu"), 544, 2);
    // The uniform request skips extent 1 and opens extent 2 (pages 5, 6), so 7 pages; extent 1
    // keeps free page 4 and stays mixed.
    EXPECT_EQ(Take(*u.fsm, 1, 1, true), std::vector<int32_t>{5});
    EXPECT_EQ(u.pfm->Header().PageCount, 7);
    EXPECT_TRUE(u.fsm->SGAMBit(1)); // page 4 still free in the mixed extent
}

TEST(FreeSpace, ZeroPagesChangeNothing)
{
    TempDir dir;
    const std::string name = dir.File("z.smu");
    Container k = Container::Create(name);
    // The bytes are taken after a flush, so any write by the zero-count calls below would show as
    // a difference.
    Take(*k.fsm, 1);
    k.pfm->FlushBuffers();
    const std::string before = ReadWholeFile(name);
    TIntegerArray pages;
    // The output array starts non-empty to show GetPages clears it even when zero pages are asked
    // for.
    pages.Add(99);
    EXPECT_TRUE(k.fsm->GetPages(0, 1, pages, false));
    EXPECT_EQ(pages.ItemCount(), 0);
    k.fsm->FreePages(TIntegerArray());
    k.pfm->FlushBuffers();
    EXPECT_EQ(ReadWholeFile(name), before);
}

TEST(FreeSpace, FreeingTheLastPagesShrinksTheStream)
{
    TempDir dir;
    const std::string name = dir.File("f.smu");
    Container k = Container::Create(name);
    // 4 to 7 come from mixed extent 0; b and c fill extents 1 and 2, giving 1 + 3 * 8 = 25 pages.
    const std::vector<int32_t> a = Take(*k.fsm, 4);           // 4..7
    const std::vector<int32_t> b = Take(*k.fsm, 8, 9, true);  // 9..16
    const std::vector<int32_t> c = Take(*k.fsm, 8, 17, true); // 17..24
    EXPECT_EQ(b.front(), 9);
    EXPECT_EQ(c.front(), 17);
    EXPECT_EQ(k.pfm->Header().PageCount, 25);
    EXPECT_EQ(k.pfm->HostFile().GetSize(), 25 * 4096);

    // Middle pages: the stream keeps its length.
    Give(*k.fsm, b);
    // Freeing extent 1 sets its GAM bit (wholly free) but the host keeps its length.
    EXPECT_EQ(k.pfm->HostFile().GetSize(), 25 * 4096);
    EXPECT_TRUE(k.fsm->GAMBit(1));
    // The last pages: the stream is cut after the freed run (the pages below
    // it were freed earlier and are not looked at again), and the page count
    // stays.
    Give(*k.fsm, c);
    // 17 pages are pages 0 to 16: the cut stops at the start of extent 2, and extent 1 stays on
    // disk.
    EXPECT_EQ(k.pfm->HostFile().GetSize(), 17 * 4096);
    EXPECT_EQ(k.pfm->Header().PageCount, 25);
    EXPECT_TRUE(k.fsm->GAMBit(2));

    // Pages past the cut are handed out and written again whole.
    const std::vector<int32_t> d = Take(*k.fsm, 8, 20, true);
    EXPECT_EQ(d.front(), 17);
    TPageHeader page;
    k.pfm->InitPageBuffer(page);
    page.PageType = ptUserFileData;
    ASSERT_TRUE(k.pfm->WritePage(page, 20, "", 16));
    // Writing page 20 alone regrows the host to pages 0 to 20.
    EXPECT_EQ(k.pfm->HostFile().GetSize(), 21 * 4096);
    k.Close();
    Container again = Container::Open(name);
    // The reopened maps must still show page 20 in use and the freed extent 1 free.
    EXPECT_FALSE(again.fsm->IsPageFree(20));
    EXPECT_TRUE(again.fsm->IsPageFree(9));
}

TEST(FreeSpace, WhollyFreeExtentsReturnToUniformRequests)
{
    TempDir dir;
    Container k = Container::Create(dir.File("w.smu"));
    Take(*k.fsm, 1);                                             // page 4, extent 0 mixed
    const std::vector<int32_t> full = Take(*k.fsm, 8, 9, true);  // extent 1
    const std::vector<int32_t> next = Take(*k.fsm, 8, 17, true); // extent 2
    EXPECT_FALSE(k.fsm->GAMBit(1));
    EXPECT_FALSE(k.fsm->SGAMBit(1));

    // Some pages of a full extent free: not open to the scan.
    Give(*k.fsm, {full[2], full[3]});
    EXPECT_FALSE(k.fsm->GAMBit(1));
    EXPECT_FALSE(k.fsm->SGAMBit(1));
    // A hint far past the page count forces a scan of the maps, which must not land on the partly
    // freed full extent.
    const std::vector<int32_t> far = Take(*k.fsm, 1, 1000, false);
    EXPECT_NE(far.front(), full[2]);
    // ...but the hint extent still reaches them.
    EXPECT_EQ(Take(*k.fsm, 1, 12, false), std::vector<int32_t>{full[2]});

    // All of it free: wholly free, and the first choice of a uniform request.
    Give(*k.fsm, full);
    // GAM set with SGAM clear is the wholly free state, different from the mixed state above.
    EXPECT_TRUE(k.fsm->GAMBit(1));
    EXPECT_FALSE(k.fsm->SGAMBit(1));
    const int32_t freeCount = k.fsm->FreeExtentCount();
    EXPECT_GE(freeCount, 1);
    // Even with a far hint the uniform request takes the first wholly free extent, so 9 and 10.
    EXPECT_EQ(Take(*k.fsm, 2, 1000, true), (std::vector<int32_t>{9, 10}));
    EXPECT_EQ(next.front(), 17);
}

TEST(FreeSpace, MapPagesAreNeverReleased)
{
    TempDir dir;
    Container k = Container::Create(dir.File("m.smu"));
    Take(*k.fsm, 4);
    // Map pages, zero, a negative number and a page far past the end are all freed together; the
    // test fails if FreePages throws.
    Give(*k.fsm, {1, 2, 3, 0, -5, 100000});
    for (int32_t page : {1, 2, 3})
        EXPECT_FALSE(k.fsm->IsPageFree(page));
    // Pages 4 to 7 are in use, so page 8 shows that none of pages 1 to 3 was handed back.
    EXPECT_EQ(Take(*k.fsm, 1), std::vector<int32_t>{8});
}

// Many allocations and releases: no page is handed out twice, the maps
// agree with the pages in use, and a reopened container sees the same maps.
TEST(FreeSpace, MixedAllocationAndReleaseKeepTheMapsConsistent)
{
    for (auto [pageSize, extent] : {std::pair{544, 2}, {4096, 8}}) {
        TempDir dir;
        const std::string name = dir.File("mix.smu");
        Container k = Container::Create(name, pageSize, extent);
        // Seeding with the page size makes each class replay the same sequence on every run.
        std::mt19937 random(pageSize);
        std::set<int32_t> inUse;
        std::vector<std::vector<int32_t>> files;
        for (int round = 0; round < 2500; ++round) {
            // About two rounds in three allocate; a free is only drawn when a file exists.
            if (files.empty() || random() % 3 != 0) {
                const int32_t count = 1 + static_cast<int32_t>(random() % 12);
                const bool uniform = random() % 2 == 0;
                // With no files the || short-circuits and no random number is drawn; otherwise the
                // hint is either 1 or one past the newest file's last page.
                const int32_t near = files.empty() || random() % 2 ? 1 : files.back().back() + 1;
                TIntegerArray pages;
                ASSERT_TRUE(k.fsm->GetPages(count, near, pages, uniform));
                ASSERT_EQ(pages.ItemCount(), count);
                for (int32_t p : pages.Values()) {
                    // insert reports false on a repeat, catching a page handed out twice.
                    ASSERT_TRUE(inUse.insert(p).second) << "page " << p << " handed out twice";
                    ASSERT_FALSE(k.fsm->IsMapPage(p));
                    ASSERT_LT(p, k.pfm->Header().PageCount);
                }
                files.push_back(pages.Values());
            } else {
                // A whole earlier file is freed, and its pages leave inUse first so the final
                // check matches.
                const size_t victim = random() % files.size();
                for (int32_t p : files[victim])
                    inUse.erase(p);
                Give(*k.fsm, files[victim]);
                files.erase(files.begin() + static_cast<ptrdiff_t>(victim));
            }
        }
        // Every page from 1 must be free exactly when it is neither in use nor a map page.
        for (int32_t p = 1; p < k.pfm->Header().PageCount; ++p)
            ASSERT_EQ(k.fsm->IsPageFree(p), inUse.count(p) == 0 && !k.fsm->IsMapPage(p)) << "page " << p;
        // The stream holds every page in use.
        const int32_t highest = *inUse.rbegin();
        // highest + 1 counts page 0, so page p needs (p + 1) * pageSize bytes.
        EXPECT_GE(k.pfm->HostFile().GetSize(), static_cast<int64_t>(highest + 1) * pageSize);
        const std::string state = MapState(*k.fsm);
        const TNSFSHeader header = k.pfm->Header();
        k.Close();
        Container again = Container::Open(name);
        EXPECT_EQ(MapState(*again.fsm), state);
        EXPECT_EQ(again.pfm->Header().PageCount, header.PageCount);
        EXPECT_EQ(again.pfm->Header().PFSPageCount, header.PFSPageCount);
    }
}

TEST(FreeSpace, FurtherMapPagesSitAtTheStartOfTheirExtents)
{
    TempDir dir;
    const std::string name = dir.File("big.smu");
    Container k = Container::Create(name, 544, 2);
    // 2048 extents per PFS page and 4096 per GAM page: 8200 pages cross
    // one PFS boundary (page 4097) and one GAM boundary (pages 8193 to 8195).
    std::set<int32_t> seen;
    // 82 * 100 = 8200 pages. Extent n starts at page 2n + 1: extent 2048 starts at 4097 (new PFS
    // page), and extent 4096 starts at 8193, ending both a PFS range and the GAM range of 4096
    // extents, so PFS, GAM and SGAM take 8193 to 8195.
    for (int i = 0; i < 82; ++i)
        for (int32_t p : Take(*k.fsm, 100, 1, false))
            ASSERT_TRUE(seen.insert(p).second);
    EXPECT_EQ(k.fsm->PFSPageMap().Values(), (std::vector<int32_t>{1, 4097, 8193}));
    EXPECT_EQ(k.fsm->GAMPageMap().Values(), (std::vector<int32_t>{2, 8194}));
    // The map pages must not also appear among the handed-out pages.
    for (int32_t p : {4097, 8193, 8194, 8195})
        EXPECT_EQ(seen.count(p), 0u) << p;
    TPageHeader page;
    ASSERT_TRUE(k.pfm->ReadPage(page, 4097, false, "", 0));
    EXPECT_EQ(page.PageType, ptPFS);
    ASSERT_TRUE(k.pfm->ReadPage(page, 8195, false, "", 0));
    EXPECT_EQ(page.PageType, ptSGAM);
    const std::string state = MapState(*k.fsm);
    k.Close();
    Container again = Container::Open(name);
    EXPECT_EQ(again.pfm->Header().PFSPageCount, 3);
    EXPECT_EQ(again.pfm->Header().GAMPageCount, 2);
    EXPECT_EQ(MapState(*again.fsm), state);
}

TEST(FreeSpace, DamagedMapsRaiseTheirMessages)
{
    TempDir dir;
    const std::string name = dir.File("d.smu");
    {
        Container k = Container::Create(name);
        // The inner scope closes the container so its maps are written before the bytes are
        // copied.
        Take(*k.fsm, 2);
    }
    const std::string original = ReadWholeFile(name);
    // Each offset skips the 280-byte part header and p * 4096 to reach page p. Byte 40 lies inside
    // the page and byte 8 holds its kind; SGAM damage on page 3 is reported with pageNo = 2.
    const struct {
        size_t offset;
        const char *message;
    } cases[] = {
        {280 + 1 * 4096 + 40, "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1"},
        {280 + 2 * 4096 + 40, "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2"},
        {280 + 3 * 4096 + 40, "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 2"},
        {280 + 2 * 4096 + 8, "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2"}, // page kind
    };
    for (const auto &c : cases) {
        std::string file = original;
        // Each case starts from the undamaged bytes and flips one bit, so only one page is damaged
        // at a time.
        file[c.offset] ^= 0x08;
        WriteWholeFile(name, file);
        TPageFileManager pfm(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
        try {
            // Constructing the manager loads the maps, so the damage must surface here as the
            // exact message.
            TFreeSpaceManager fsm(pfm);
            ADD_FAILURE() << "opened: " << c.message;
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Map counts that do not cover the extents of the header.
    WriteWholeFile(name, original);
    {
        TPageFileManager pfm(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite);
        // After two pages there is one extent, and zero PFS pages cannot cover it.
        pfm.Header().PFSPageCount = 0;
        EXPECT_THROW(
            {
                try {
                    TFreeSpaceManager fsm(pfm);
                } catch (const Exception &e) {
                    EXPECT_STREQ(e.what(), "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
                    throw;
                }
            },
            Exception);
        pfm.Header().PFSPageCount = 1;
        pfm.Header().GAMPageCount = 0;
        EXPECT_THROW(TFreeSpaceManager fsm(pfm), Exception);
        // A page count far beyond the maps.
        pfm.Header().GAMPageCount = 1;
        // 1 + 8 * 5000 pages mean 5000 extents, more than the 4064 extents one PFS page covers in
        // this class.
        pfm.Header().PageCount = 1 + 8 * 5000;
        EXPECT_THROW(TFreeSpaceManager fsm(pfm), Exception);
        // Map pages that the stream does not hold.
        pfm.Header().PageCount = 9;
        // 40000 PFS pages cannot fit in a stream of 9 pages.
        pfm.Header().PFSPageCount = 40000;
        EXPECT_THROW(TFreeSpaceManager fsm(pfm), Exception);
    }
}

} // namespace
} // namespace smulo
