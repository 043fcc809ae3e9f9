// SPDX-License-Identifier: MIT
#include <array>
#include <climits>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "line/line_buffer.hpp"

namespace {

void expect_state(const line_buffer& line, const std::string& text)
{
    EXPECT_EQ(std::string(line_text(line)), text);
    EXPECT_EQ(line.cursor, text.size());
    EXPECT_EQ(line_remaining(line), static_cast<int>(LINE_CAPACITY - text.size()));
}

TEST(LineBuffer, AppendsConcatenateAndStayTerminated)
{
    line_buffer line;
    line_reset(line);
    expect_state(line, "");
    ASSERT_TRUE(line_append_text(line, ","));
    expect_state(line, ",");
    EXPECT_EQ(line_remaining(line), LINE_CAPACITY - 1);
    ASSERT_TRUE(line_append_number_field(line, -1));
    ASSERT_TRUE(line_append_field(line, "abc"));
    ASSERT_TRUE(line_append_text(line, "18446744073709551615"));
    expect_state(line, ",-1,abc,18446744073709551615");

    line_reset(line);
    expect_state(line, "");
    // A line used again: what the longer one left past the cursor is not
    // its text.
    ASSERT_TRUE(line_append_text(line, "x"));
    expect_state(line, "x");
}

TEST(LineBuffer, EmptyAppendFailsAndChangesNothing)
{
    line_buffer line;
    line_reset(line);
    ASSERT_TRUE(line_append_text(line, "x"));
    EXPECT_FALSE(line_append_text(line, ""));
    expect_state(line, "x");
}

TEST(LineBuffer, NeverWritesPastCapacityAndFailedAppendLeavesNoPartialText)
{
    line_buffer line;
    line_reset(line);
    const std::string fill(LINE_CAPACITY - 3, 'a');
    ASSERT_TRUE(line_append_text(line, fill));
    EXPECT_EQ(line_remaining(line), 3);

    // Two characters and the terminator fill the storage exactly; three do not.
    EXPECT_FALSE(line_append_text(line, "xyz"));
    expect_state(line, fill);
    ASSERT_TRUE(line_append_text(line, "xy"));
    expect_state(line, fill + "xy");
    EXPECT_EQ(line_remaining(line), 1);
    EXPECT_FALSE(line_append_text(line, "\n"));
    expect_state(line, fill + "xy");
    EXPECT_EQ(line.storage[LINE_CAPACITY - 1], '\0');
}

// A text column and its comma.
TEST(LineBuffer, FieldIsItsTextAndAComma)
{
    line_buffer line;
    line_reset(line);
    ASSERT_TRUE(line_append_field(line, "ab"));
    ASSERT_TRUE(line_append_field(line, ""));
    expect_state(line, "ab,,");

    line_reset(line);
    const std::string fill(LINE_CAPACITY - 3, 'a');
    ASSERT_TRUE(line_append_text(line, fill));
    EXPECT_FALSE(line_append_field(line, "xy"));
    expect_state(line, fill);
    ASSERT_TRUE(line_append_field(line, "x"));
    expect_state(line, fill + "x,");
    EXPECT_FALSE(line_append_field(line, ""));
    expect_state(line, fill + "x,");
}

}  // namespace

namespace {

// A number column is its value as printf's "%lld," writes it.
TEST(LineBuffer, NumberFieldIsWrittenLikePrintf)
{
    for (const long long value : {0LL, 7LL, -1LL, 10LL, 99999999999LL, static_cast<long long>(INT32_MIN),
                                  static_cast<long long>(INT32_MAX), LLONG_MIN, LLONG_MAX}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%lld,", value);
        line_buffer line;
        line_reset(line);
        ASSERT_TRUE(line_append_text(line, "x"));
        EXPECT_TRUE(line_append_number_field(line, value)) << value;
        expect_state(line, std::string("x") + expected);
    }
}

// Like a text column, a number and its comma go in whole or not at all; a cut
// takes back what went in.
TEST(LineBuffer, NumberFieldFitsWholeOrNotAtAll)
{
    line_buffer line;
    line_reset(line);
    const std::string fill(LINE_CAPACITY - 4, 'a');
    ASSERT_TRUE(line_append_text(line, fill));
    EXPECT_FALSE(line_append_number_field(line, 123));
    expect_state(line, fill);
    ASSERT_TRUE(line_append_number_field(line, 12));
    expect_state(line, fill + "12,");
}

// Several number columns go in all or none: one that does not fit takes
// back those before it.
TEST(LineBuffer, NumberFieldsFitAllOrNone)
{
    line_buffer line;
    line_reset(line);
    const std::string fill(LINE_CAPACITY - 8, 'a');
    ASSERT_TRUE(line_append_text(line, fill));
    const std::array<std::int64_t, 3> too_many{1, 2, 3456};
    EXPECT_FALSE(line_append_number_fields(line, too_many));
    expect_state(line, fill);
    const std::array<std::int64_t, 3> fitting{1, 2, 3};
    EXPECT_TRUE(line_append_number_fields(line, fitting));
    expect_state(line, fill + "1,2,3,");
}

}  // namespace
