/*
 * Checks Format, which fills %s and %d from a braced list of mixed values, honours width and left
 * alignment, and leaves any placeholder it cannot fill as written.
 */
#include "platform/core/Format.h"

#include <gtest/gtest.h>

namespace smulo {
namespace {

TEST(FormatTest, FillsTextAndIntegerPlaceholders)
{
    EXPECT_EQ(Format("%s: %s", {"Q", "tekst"}), "Q: tekst");
    EXPECT_EQ(Format("at line %d, column %d", {3, -7}), "at line 3, column -7");
    EXPECT_EQ(Format("%d%%", {50}), "50%");
    EXPECT_EQ(Format("[%5d] [%-4s] [%3s]", {42, "ab", "abcdef"}), "[   42] [ab  ] [abcdef]");
    // Each argument prints according to its own type, whatever the placeholder letter.
    EXPECT_EQ(Format("%d and %s", {"text", 12}), "text and 12");
    EXPECT_EQ(Format("big %d", {static_cast<long long>(1) << 40}), "big 1099511627776");
    const std::string name = "recepten";
    EXPECT_EQ(Format("%s has %d records", {name, name.size()}), "recepten has 8 records");
}

TEST(FormatTest, LeavesWhatItCannotFillUnchanged)
{
    EXPECT_EQ(Format("'%s' to '%s'", {"A"}), "'A' to '%s'");
    EXPECT_EQ(Format("%x %5.2f %", {1}), "%x %5.2f %");
    // Percent signs inside an argument are not expanded again.
    EXPECT_EQ(Format("%s", {"100% %s %d"}), "100% %s %d");
    EXPECT_EQ(Format("%999999999999999999999s|", {"a"}).size(), 256u);
}

} // namespace
} // namespace smulo
