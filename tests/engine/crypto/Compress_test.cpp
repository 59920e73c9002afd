#include "engine/crypto/NTblCompress.h"
#include "engine/crypto/NTblCompressPPMd.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace smulo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Uniform random symbols 0..alphabet-1: at low orders the state arrays keep
// growing, which fragments the model memory far more than text does.
Bytes RandomSymbols(size_t n, unsigned alphabet, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(gen() % alphabet);
    return b;
}

Bytes RandomBytes(size_t n, unsigned seed)
{
    return RandomSymbols(n, 256, seed);
}

Bytes Corpus(const std::string &name)
{
    return ToBytes(test::ReadWholeFile(test::CorpusDir() / name));
}

bool Compress(const Bytes &in, int level, Bytes &out)
{
    int32_t size = -1;
    const bool ok = qzCompressBuffer(in.data(), int32_t(in.size()), out, level, size);
    EXPECT_EQ(size_t(size), out.size());
    return ok;
}

// Decompresses with `expected` as the expected size; returns the result and
// leaves the bytes in `out`.
bool Decompress(const Bytes &in, int level, int32_t expected, Bytes &out)
{
    int32_t size = expected;
    const bool ok = qzDecompressBuffer(in.data(), int32_t(in.size()), out, level, size);
    EXPECT_EQ(size_t(size), out.size());
    return ok;
}

void ExpectRoundTrip(const Bytes &data, int level, const std::string &what)
{
    Bytes packed, back;
    ASSERT_TRUE(Compress(data, level, packed)) << what << " level " << level;
    ASSERT_TRUE(Decompress(packed, level, int32_t(data.size()), back)) << what << " level " << level;
    EXPECT_TRUE(back == data) << what << " level " << level;
}

uint32_t LE32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// The bodies of the chunks of a level 2 or 3 output.
std::vector<Bytes> Chunks(const Bytes &packed)
{
    std::vector<Bytes> chunks;
    size_t pos = 0;
    while (pos + 4 <= packed.size()) {
        const uint32_t length = LE32(packed, pos);
        pos += 4;
        if (length > packed.size() - pos) {
            ADD_FAILURE() << "chunk length " << length << " beyond the output";
            break;
        }
        chunks.emplace_back(packed.begin() + long(pos), packed.begin() + long(pos + length));
        pos += length;
    }
    EXPECT_EQ(pos, packed.size());
    return chunks;
}

// ---------------------------------------------------------------------------
// Level 1: zlib

TEST(CompressLevel1Test, EmptyInputGivesTheEmptyZlibStream)
{
    const Bytes empty;
    const uint8_t dummy = 0;
    Bytes packed;
    int32_t size = 0;
    ASSERT_TRUE(qzCompressBuffer(&dummy, 0, packed, clFastest, size));
    EXPECT_EQ(size, 8);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x01);
    uLongf length = 16;
    Bytef out[16];
    EXPECT_EQ(uncompress(out, &length, packed.data(), uLong(packed.size())), Z_OK);
    EXPECT_EQ(length, 0u);
}

TEST(CompressLevel1Test, OutputIsAZlibStreamThatZlibInflates)
{
    for (const std::string name : {"calgary/book1", "calgary/pic", "cantrbry/kennedy.xls", "calgary/obj1"}) {
        const Bytes data = Corpus(name);
        Bytes packed;
        ASSERT_TRUE(Compress(data, clFastest, packed)) << name;
        EXPECT_EQ(packed[0], 0x78);
        EXPECT_EQ(packed[1], 0x01);
        Bytes inflated(data.size());
        uLongf length = uLongf(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &length, packed.data(), uLong(packed.size())), Z_OK) << name;
        EXPECT_EQ(length, data.size());
        EXPECT_TRUE(inflated == data) << name;
        ExpectRoundTrip(data, clFastest, name);
    }
}

TEST(CompressLevel1Test, StreamsWrittenByZlibAtEveryLevelDecode)
{
    const Bytes data = Corpus("calgary/paper2");
    for (int zlevel = 0; zlevel <= 9; ++zlevel) {
        uLongf length = compressBound(uLong(data.size()));
        Bytes packed(length);
        ASSERT_EQ(compress2(packed.data(), &length, data.data(), uLong(data.size()), zlevel), Z_OK);
        packed.resize(length);
        Bytes back;
        EXPECT_TRUE(Decompress(packed, clFastest, int32_t(data.size()), back)) << zlevel;
        EXPECT_TRUE(back == data) << zlevel;
    }
}

TEST(CompressLevel1Test, EdgeInputsRoundTrip)
{
    ExpectRoundTrip(Bytes{42}, clFastest, "one byte");
    ExpectRoundTrip(Bytes(3 << 20, 'x'), clFastest, "all the same");
    ExpectRoundTrip(RandomBytes(300000, 1), clFastest, "random");
}

TEST(CompressLevel1Test, DamagedOrMismatchedInputGivesFalse)
{
    const Bytes data = Corpus("calgary/paper1");
    Bytes packed, out;
    ASSERT_TRUE(Compress(data, clFastest, packed));
    const int32_t n = int32_t(data.size());
    EXPECT_FALSE(Decompress(packed, clFastest, n - 1, out)) << "expected size too small";
    EXPECT_LE(out.size(), size_t(n - 1));
    EXPECT_FALSE(Decompress(packed, clFastest, n + 1, out)) << "expected size too large";
    EXPECT_FALSE(Decompress(packed, clFastest, 0x7FFFFFFF, out)) << "absurd expected size";
    EXPECT_FALSE(Decompress(packed, clFastest, 0, out));
    EXPECT_FALSE(Decompress(packed, clFastest, -5, out));
    for (size_t cut : {size_t(1), size_t(2), packed.size() / 2, packed.size() - 1}) {
        const Bytes truncated(packed.begin(), packed.begin() + long(cut));
        EXPECT_FALSE(Decompress(truncated, clFastest, n, out)) << "cut at " << cut;
    }
    for (size_t at = 0; at < packed.size(); at += 97) {
        Bytes flipped = packed;
        flipped[at] ^= 0x10;
        const bool ok = Decompress(flipped, clFastest, n, out);
        EXPECT_TRUE(!ok || out == data) << "flip at " << at;
    }
    EXPECT_FALSE(Decompress(RandomBytes(5000, 2), clFastest, 10000, out));
}

// ---------------------------------------------------------------------------
// Common rules

TEST(CompressTest, MissingInputRaisesAndUnknownLevelsFail)
{
    Bytes out;
    int32_t size = 0;
    try {
        qzCompressBuffer(nullptr, 10, out, clFastest, size);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), "qzCompressBuffer - inBuf = nil");
    }
    const Bytes data = ToBytes("soep");
    for (int level : {0, 4, -1, 255}) {
        EXPECT_FALSE(qzCompressBuffer(data.data(), 4, out, level, size)) << level;
        size = 4;
        EXPECT_FALSE(qzDecompressBuffer(data.data(), 4, out, level, size)) << level;
    }
}

// ---------------------------------------------------------------------------
// Levels 2 and 3: chunked PPM

TEST(CompressPpmTest, EmptyInputGivesFalse)
{
    const uint8_t dummy = 0;
    Bytes out;
    int32_t size = 0;
    EXPECT_FALSE(qzCompressBuffer(&dummy, 0, out, clDefault, size));
    EXPECT_FALSE(qzCompressBuffer(&dummy, 0, out, clMax, size));
    EXPECT_EQ(size, 0);
}

TEST(CompressPpmTest, ModelWordsAndChunkLayout)
{
    EXPECT_EQ(qzModelWord(clDefault), 0x6134u);
    EXPECT_EQ(qzModelWord(clMax), 0x631Fu);
    const Bytes data = Corpus("cantrbry/alice29.txt");
    for (int level : {clDefault, clMax}) {
        Bytes packed;
        ASSERT_TRUE(Compress(data, level, packed));
        const auto chunks = Chunks(packed);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(LE32(chunks[0], 0), qzModelWord(level));
    }
}

// BLOB values that earlier builds compressed with variant H keep decoding:
// the model word says which variant reads the chunk.
TEST(CompressPpmTest, ChunksOfVariantHStillDecode)
{
    const Bytes data = Corpus("calgary/paper2");
    for (int level : {clDefault, clMax}) {
        const uint32_t word = (qzModelWord(level) & 0x0FFF) | (uint32_t(ppmd::kVariantH) << 12);
        Bytes body;
        ppmd::EncodeChunk(data.data(), data.size(), ppmd::kVariantH, int(word & 0xF) + 1, int((word >> 4) & 0xFF) + 1,
                          body);
        Bytes packed;
        for (uint32_t v : {uint32_t(body.size() + 4), word})
            for (int i = 0; i < 4; ++i)
                packed.push_back(uint8_t(v >> (8 * i)));
        packed.insert(packed.end(), body.begin(), body.end());
        Bytes back;
        ASSERT_TRUE(Decompress(packed, level, int32_t(data.size()), back)) << level;
        EXPECT_TRUE(back == data) << level;
        // The same body read as variant G is damage, not text.
        packed[5] = uint8_t((packed[5] & 0x0F) | (ppmd::kVariantG << 4));
        EXPECT_FALSE(Decompress(packed, level, int32_t(data.size()), back)) << level;
    }
}

TEST(CompressPpmTest, ChunkBoundaries)
{
    // A text-like input of exactly one chunk, and one byte more.
    Bytes data;
    const Bytes book = Corpus("calgary/book1");
    data.assign(book.begin(), book.begin() + 819200 - 51300);
    const Bytes more = Corpus("calgary/paper1");
    data.insert(data.end(), more.begin(), more.begin() + 51300);
    ASSERT_EQ(data.size(), 819200u);
    Bytes packed;
    ASSERT_TRUE(Compress(data, clDefault, packed));
    EXPECT_EQ(Chunks(packed).size(), 1u);
    ExpectRoundTrip(data, clDefault, "one chunk");

    data.push_back('!');
    ASSERT_TRUE(Compress(data, clDefault, packed));
    const auto chunks = Chunks(packed);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(LE32(chunks[1], 0), qzModelWord(clDefault));
    // The second chunk codes the one byte '!' by itself.
    Bytes alone;
    ASSERT_TRUE(Compress(Bytes{'!'}, clDefault, alone));
    EXPECT_TRUE(Chunks(alone)[0] == chunks[1]);
    ExpectRoundTrip(data, clDefault, "two chunks");
}

TEST(CompressPpmTest, CorpusRoundTripsAtLevel2)
{
    for (const auto &dir : {"calgary", "cantrbry"})
        for (const auto &entry : std::filesystem::directory_iterator(test::CorpusDir() / dir)) {
            const Bytes data = ToBytes(test::ReadWholeFile(entry.path()));
            ExpectRoundTrip(data, clDefault, entry.path().filename().string());
        }
}

TEST(CompressPpmTest, SomeCorpusRoundTripsAtLevel3AndCrossLevelDecoding)
{
    for (const std::string name : {"calgary/paper1", "calgary/obj2", "cantrbry/kennedy.xls", "calgary/progc"}) {
        const Bytes data = Corpus(name);
        ExpectRoundTrip(data, clMax, name);
        // Each chunk names its own order and memory: level 3 output decodes
        // when the caller says level 2.
        Bytes packed, back;
        ASSERT_TRUE(Compress(data, clMax, packed));
        EXPECT_TRUE(Decompress(packed, clDefault, int32_t(data.size()), back)) << name;
        EXPECT_TRUE(back == data) << name;
    }
}

TEST(CompressPpmTest, EdgeInputsRoundTrip)
{
    for (int level : {clDefault, clMax}) {
        ExpectRoundTrip(Bytes{0}, level, "one zero byte");
        ExpectRoundTrip(Bytes{0xFF}, level, "one 0xFF byte");
        ExpectRoundTrip(Bytes(1000000, 'a'), level, "all the same");
        ExpectRoundTrip(RandomBytes(200000, 3), level, "random");
        Bytes all;
        for (int r = 0; r < 40; ++r)
            for (int b = 0; b < 256; ++b)
                all.push_back(uint8_t(b));
        ExpectRoundTrip(all, level, "every byte value");
    }
    // Incompressible input grows a little, and that is fine.
    const Bytes random = RandomBytes(100000, 4);
    Bytes packed;
    ASSERT_TRUE(Compress(random, clDefault, packed));
    EXPECT_GT(packed.size(), random.size());
}

TEST(CompressPpmTest, LargeInputOfManyChunks)
{
    Bytes data;
    for (const std::string name : {"calgary/book1", "calgary/book2", "cantrbry/kennedy.xls", "calgary/pic"}) {
        const Bytes part = Corpus(name);
        data.insert(data.end(), part.begin(), part.end());
    }
    Bytes packed;
    ASSERT_TRUE(Compress(data, clMax, packed));
    EXPECT_EQ(Chunks(packed).size(), (data.size() + 1638399) / 1638400);
    ExpectRoundTrip(data, clDefault, "many chunks");
}

// A small model memory fills up and restarts the model many times; the
// coder carries on, and encoder and decoder stay in step.
TEST(CompressPpmTest, ModelRestartsWhenItsMemoryIsFull)
{
    const Bytes data = Corpus("calgary/book1");
    for (int variant : {ppmd::kVariantG, ppmd::kVariantH})
        for (int order : {3, 5, 16}) {
            Bytes body, back;
            ppmd::EncodeChunk(data.data(), data.size(), variant, order, 1, body);
            ASSERT_TRUE(ppmd::DecodeChunk(body.data(), body.size(), variant, order, 1, back, data.size()))
                << variant << " " << order;
            EXPECT_TRUE(back == data) << variant << " " << order;
        }
}

TEST(CompressPpmTest, DecoderStopsAtTheCallersLimit)
{
    const Bytes data = Corpus("calgary/paper3");
    Bytes body, back;
    ppmd::EncodeChunk(data.data(), data.size(), ppmd::kVariantG, 5, 20, body);
    EXPECT_FALSE(ppmd::DecodeChunk(body.data(), body.size(), ppmd::kVariantG, 5, 20, back, data.size() - 1));
    EXPECT_LE(back.size(), data.size() - 1);
    back.clear();
    EXPECT_TRUE(ppmd::DecodeChunk(body.data(), body.size(), ppmd::kVariantG, 5, 20, back, data.size()));
    // The body is read exactly: a byte more or less is damage.
    Bytes longer = body;
    longer.push_back(0);
    back.clear();
    EXPECT_FALSE(ppmd::DecodeChunk(longer.data(), longer.size(), ppmd::kVariantG, 5, 20, back, data.size()));
    back.clear();
    EXPECT_FALSE(ppmd::DecodeChunk(body.data(), body.size() - 1, ppmd::kVariantG, 5, 20, back, data.size()));
}

TEST(CompressPpmTest, DamagedInputGivesFalseAndNeverCrashes)
{
    const Bytes data = Corpus("calgary/paper4");
    const int32_t n = int32_t(data.size());
    for (int level : {clDefault, clMax}) {
        Bytes packed, out;
        ASSERT_TRUE(Compress(data, level, packed));
        EXPECT_FALSE(Decompress(packed, level, 0, out)) << "expected size 0";
        EXPECT_FALSE(Decompress(packed, level, n - 1, out)) << "expected size too small";
        EXPECT_LE(out.size(), size_t(n - 1));
        EXPECT_FALSE(Decompress(packed, level, n + 1, out)) << "expected size too large";
        EXPECT_FALSE(Decompress(packed, level, 0x7FFFFFFF, out)) << "absurd expected size";

        for (size_t cut = 1; cut < packed.size(); cut += std::max<size_t>(1, packed.size() / 25)) {
            const Bytes truncated(packed.begin(), packed.begin() + long(cut));
            EXPECT_FALSE(Decompress(truncated, level, n, out)) << "cut at " << cut;
        }
        for (size_t at = 0; at < packed.size(); at += packed.size() / 60 + 1) {
            Bytes flipped = packed;
            flipped[at] ^= uint8_t(1 << (at % 8));
            const bool ok = Decompress(flipped, level, n, out);
            EXPECT_TRUE(!ok || out == data) << "flip at " << at;
        }

        Bytes bad = packed;
        bad[0] = 0xFF; // length word beyond the input
        EXPECT_FALSE(Decompress(bad, level, n, out));
        bad = packed;
        bad[0] = 2, bad[1] = bad[2] = bad[3] = 0; // length word shorter than a model word
        EXPECT_FALSE(Decompress(bad, level, n, out));
        bad = packed;
        bad[4 + 1] = 0x51; // model word naming another variant
        EXPECT_FALSE(Decompress(bad, level, n, out));
        bad = packed;
        bad[4 + 2] = 1; // high half of the model word set
        EXPECT_FALSE(Decompress(bad, level, n, out));
        bad = packed;
        bad.insert(bad.end(), packed.begin(), packed.end()); // a second copy: more than expected
        EXPECT_FALSE(Decompress(bad, level, n, out));
    }
    // Random bytes behind a valid length and model word.
    for (unsigned seed = 0; seed < 20; ++seed) {
        Bytes garbage = RandomBytes(2000, seed);
        const uint32_t length = uint32_t(garbage.size() - 4);
        for (int i = 0; i < 4; ++i)
            garbage[i] = uint8_t(length >> (8 * i));
        const uint32_t word = qzModelWord(seed % 2 ? clMax : clDefault);
        for (int i = 0; i < 4; ++i)
            garbage[4 + i] = uint8_t(word >> (8 * i));
        Bytes out;
        EXPECT_FALSE(Decompress(garbage, clDefault, 100000, out)) << seed;
        EXPECT_LE(out.size(), 100000u);
    }
}

// ---------------------------------------------------------------------------
// An independent decoder: the file tools of the PPMd file format read our
// chunk bodies behind a 16-byte file header.

std::string UnarPath()
{
    for (const char *p : {"/usr/bin/unar", "/usr/local/bin/unar"})
        if (std::filesystem::exists(p))
            return p;
    return {};
}

// Writes `body` (without its model word) as a PPMd file and decodes it with
// unar; returns the decoded bytes.
Bytes DecodeWithUnar(const test::TempDir &dir, uint32_t word, const uint8_t *body, size_t size)
{
    Bytes file = {0x8F, 0xAF, 0xAC, 0x84, 0x20, 0, 0, 0, uint8_t(word), uint8_t(word >> 8), 0, 0, 0, 0, 0x21, 0x28};
    file.insert(file.end(), body, body + size);
    const std::string in = dir.File("chunk.pmd"), out = dir.File("chunk.out");
    test::WriteWholeFile(in, std::string(file.begin(), file.end()));
    const std::string command = UnarPath() + " -nr -o - '" + in + "' > '" + out + "' 2>/dev/null";
    [[maybe_unused]] const int status = std::system(command.c_str()); // unar's status says nothing in this mode
    return ToBytes(test::ReadWholeFile(out));
}

// Codes `data` as one chunk body with the given model and has unar decode it.
bool UnarDecodesChunk(const test::TempDir &dir, const Bytes &data, int variant, int order, int memoryMB)
{
    Bytes body;
    ppmd::EncodeChunk(data.data(), data.size(), variant, order, memoryMB, body);
    const uint32_t word = uint32_t(order - 1) | (uint32_t(memoryMB - 1) << 4) | (uint32_t(variant) << 12);
    return DecodeWithUnar(dir, word, body.data(), body.size()) == data;
}

// Output of both PPM variants as the coder wrote it (tests/data/ppm): a change
// of the model that breaks the stored format fails here, with or without the
// independent decoder below.
TEST(CompressPpmTest, StoredOutputOfBothVariantsStillDecodesAndIsReproduced)
{
    const Bytes original = Corpus("cantrbry/grammar.lsp");
    for (int level : {clDefault, clMax}) {
        const Bytes stored = ToBytes(test::ReadWholeFile(test::CorpusDir().parent_path() / "ppm" /
                                                         ("grammar.lsp.level" + std::to_string(level))));
        Bytes back;
        ASSERT_TRUE(Decompress(stored, level, int32_t(original.size()), back)) << level;
        EXPECT_TRUE(back == original) << level;
        Bytes again;
        ASSERT_TRUE(Compress(original, level, again)) << level;
        EXPECT_TRUE(again == stored) << "level " << level << ": the coder writes other bytes than before";
    }
}

TEST(CompressPpmTest, UnarDecodesOurChunks)
{
    // In CI the independent check must run.
    if (UnarPath().empty() && std::getenv("CI") != nullptr)
        FAIL() << "unar is not installed in CI (scripts/install-deps installs it)";
    if (UnarPath().empty())
        GTEST_SKIP() << "unar is not installed (scripts/install-deps installs it): the independent check did not run";
    test::TempDir dir;
    for (int level : {clDefault, clMax})
        for (const std::string name : {"calgary/book1", "calgary/obj2", "cantrbry/ptt5", "cantrbry/xargs.1"}) {
            const Bytes data = Corpus(name);
            Bytes packed;
            ASSERT_TRUE(Compress(data, level, packed));
            const auto chunks = Chunks(packed);
            ASSERT_EQ(chunks.size(), 1u);
            const Bytes decoded = DecodeWithUnar(dir, qzModelWord(level), chunks[0].data() + 4, chunks[0].size() - 4);
            EXPECT_TRUE(decoded == data) << name << " level " << level << ": unar gave " << decoded.size() << " bytes";
        }
    // Every order, and files of zero bytes, which meet the model's start-up
    // contexts again.
    for (int order : {2, 3, 8, 16})
        for (const std::string name : {"calgary/paper1", "calgary/geo", "cantrbry/kennedy.xls"})
            EXPECT_TRUE(UnarDecodesChunk(dir, Corpus(name), ppmd::kVariantG, order, 64)) << name << " order " << order;
    // With small model memories the model fills up and restarts many times:
    // the restarts must happen exactly where the reference coder has them,
    // in both variants (H for the chunks earlier builds wrote).
    const Bytes book = Corpus("calgary/book1");
    for (int variant : {ppmd::kVariantG, ppmd::kVariantH})
        for (int order : {3, 5, 16})
            EXPECT_TRUE(UnarDecodesChunk(dir, book, variant, order, 1)) << "variant " << variant << ", order " << order << ", 1 MB";
    // Random symbols fragment the free blocks, so where the model runs out
    // depends on the reserve and on how blocks are split: each case restarts
    // at least once, at 1, 2 and 3 MB.
    struct FragmentingCase {
        unsigned alphabet;
        size_t size;
        int order, memoryMB;
    };
    for (const FragmentingCase c : {FragmentingCase{40, 300000, 2, 1}, FragmentingCase{256, 150000, 3, 1},
                                    FragmentingCase{64, 250000, 2, 2}, FragmentingCase{256, 250000, 2, 3}})
        EXPECT_TRUE(UnarDecodesChunk(dir, RandomSymbols(c.size, c.alphabet, c.alphabet), ppmd::kVariantG, c.order,
                                     c.memoryMB))
            << c.alphabet << " symbols, order " << c.order << ", " << c.memoryMB << " MB";
}

} // namespace
} // namespace smulo
