#include <string>

#include <gtest/gtest.h>

#include "report/line_buffer.hpp"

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
    ASSERT_TRUE(line_append(line, ","));
    expect_state(line, ",");
    EXPECT_EQ(line_remaining(line), 729);
    ASSERT_TRUE(line_append(line, "%d,%s,", -1, "abc"));
    ASSERT_TRUE(line_append(line, "%llu", 18446744073709551615ULL));
    expect_state(line, ",-1,abc,18446744073709551615");

    line_reset(line);
    expect_state(line, "");
}

TEST(LineBuffer, EmptyAppendFailsAndChangesNothing)
{
    line_buffer line;
    line_reset(line);
    ASSERT_TRUE(line_append(line, "x"));
    EXPECT_FALSE(line_append(line, "%s", ""));
    expect_state(line, "x");
}

TEST(LineBuffer, NeverWritesPastCapacityAndFailedAppendLeavesNoPartialText)
{
    line_buffer line;
    line_reset(line);
    const std::string fill(LINE_CAPACITY - 3, 'a');
    ASSERT_TRUE(line_append(line, "%s", fill.c_str()));
    EXPECT_EQ(line_remaining(line), 3);

    // Two characters and the terminator fill the storage exactly; three do not.
    EXPECT_FALSE(line_append(line, "%s", "xyz"));
    expect_state(line, fill);
    ASSERT_TRUE(line_append(line, "%s", "xy"));
    expect_state(line, fill + "xy");
    EXPECT_EQ(line_remaining(line), 1);
    EXPECT_FALSE(line_append(line, "\n"));
    expect_state(line, fill + "xy");
    EXPECT_EQ(line.storage[LINE_CAPACITY - 1], '\0');
}

}  // namespace
