/*
 * Tests TMemoryStream and TFileStream: growth on write, clamped seeks, short reads, shrinking,
 * copying between streams and round trips through a disk file.
 */
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace smulo {
namespace {

TEST(MemoryStreamTest, WritesGrowAndSeeksClampAtZero)
{
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soEnd), 4);
    stream.WriteBuffer("XYZ", 3); // overwrites two bytes and appends one
    EXPECT_EQ(stream.ToString(), "abcdXYZ");
    // A seek before the start clamps to 0 instead of failing.
    EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
    char head[3];
    stream.ReadBuffer(head, 3);
    EXPECT_EQ(std::string(head, 3), "abc");
}

TEST(MemoryStreamTest, ReadBufferPastTheEndRaises)
{
    TMemoryStream stream;
    stream.WriteBuffer("ab", 2);
    stream.SetPosition(1);
    char bytes[2];
    // ReadBuffer needs the full count and throws when only one byte is left; Read instead returns
    // how many bytes it got.
    EXPECT_THROW(stream.ReadBuffer(bytes, 2), EReadError);
    stream.SetPosition(5); // beyond the end: nothing to read, no crash
    EXPECT_EQ(stream.Read(bytes, 2), 0);
}

TEST(MemoryStreamTest, SetSizeShrinksAndKeepsPositionInside)
{
    TMemoryStream stream;
    stream.WriteBuffer("0123456789", 10);
    stream.SetSize(4);
    // Shrinking to 4 pulls the position back from 10 to the new end.
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.ToString(), "0123");
}

TEST(StreamTest, CopyFromWithZeroCopiesTheWholeSource)
{
    TMemoryStream source;
    std::string big(200000, 'x');
    big[123456] = 'y';
    source.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    TMemoryStream target;
    target.WriteBuffer(">", 1);
    // A count of 0 copies the whole source from its start and returns the number of bytes copied,
    // which land after '>'.
    EXPECT_EQ(target.CopyFrom(source, 0), 200000);
    EXPECT_EQ(target.ToString(), ">" + big);

    source.SetPosition(123456);
    TMemoryStream part;
    // A nonzero count copies from the source's current position, here 'y' at 123456 and then 'x'.
    part.CopyFrom(source, 2);
    EXPECT_EQ(part.ToString(), "yx");
}

TEST(FileStreamTest, RoundTripThroughADiskFileAndMissingFileRaises)
{
    test::TempDir dir;
    TMemoryStream stream;
    // The embedded zero byte shows that sizes, not terminators, bound the data.
    stream.WriteBuffer("recept\0data", 11);
    stream.SaveToFile(dir.File("a.bin"));
    TMemoryStream loaded;
    loaded.LoadFromFile(dir.File("a.bin"));
    EXPECT_EQ(loaded.ToString(), std::string("recept\0data", 11));

    EXPECT_THROW(TFileStream(dir.File("missing.bin"), TFileStreamMode::fmOpenRead), EFOpenError);

    TFileStream file(dir.File("a.bin"), TFileStreamMode::fmOpenReadWrite);
    file.SetSize(3);
    EXPECT_EQ(file.Size(), 3);
}

} // namespace
} // namespace smulo
