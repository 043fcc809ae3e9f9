// SPDX-License-Identifier: MIT
#include <climits>
#include <cstdio>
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

// The formatted append and the plain one keep the same terms.
struct append_way {
    const char* name;
    bool (*append)(line_buffer&, const std::string&);
};

const append_way append_ways[] = {
    {"line_append", [](line_buffer& line, const std::string& text) { return line_append(line, "%s", text.c_str()); }},
    {"line_append_text", [](line_buffer& line, const std::string& text) { return line_append_text(line, text); }},
};

TEST(LineBuffer, EmptyAppendFailsAndChangesNothing)
{
    for (const append_way& way : append_ways) {
        SCOPED_TRACE(way.name);
        line_buffer line;
        line_reset(line);
        ASSERT_TRUE(way.append(line, "x"));
        EXPECT_FALSE(way.append(line, ""));
        expect_state(line, "x");
    }
}

TEST(LineBuffer, NeverWritesPastCapacityAndFailedAppendLeavesNoPartialText)
{
    for (const append_way& way : append_ways) {
        SCOPED_TRACE(way.name);
        line_buffer line;
        line_reset(line);
        const std::string fill(LINE_CAPACITY - 3, 'a');
        ASSERT_TRUE(way.append(line, fill));
        EXPECT_EQ(line_remaining(line), 3);

        // Two characters and the terminator fill the storage exactly; three do not.
        EXPECT_FALSE(way.append(line, "xyz"));
        expect_state(line, fill);
        ASSERT_TRUE(way.append(line, "xy"));
        expect_state(line, fill + "xy");
        EXPECT_EQ(line_remaining(line), 1);
        EXPECT_FALSE(way.append(line, "\n"));
        expect_state(line, fill + "xy");
        EXPECT_EQ(line.storage[LINE_CAPACITY - 1], '\0');
    }
}

// A text column and its comma, as "%s," gives them.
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

// line_append formats its common conversions itself; the text must be what
// the C library would write, whatever the values.
template <typename... Values>
void expect_like_snprintf(const char* format, Values... values)
{
    char expected[LINE_CAPACITY];
    const int n = std::snprintf(expected, sizeof expected, format, values...);
    line_buffer line;
    line_reset(line);
    EXPECT_EQ(line_append(line, format, values...), n > 0) << format;
    EXPECT_EQ(std::string(line_text(line)), n > 0 ? std::string(expected) : std::string()) << format;
}

TEST(LineBuffer, FormatsLikeTheCLibrary)
{
    expect_like_snprintf("%d,%d,%d,", 0, INT32_MIN, INT32_MAX);
    expect_like_snprintf("%lld,%lld,%lld,", 0LL, LLONG_MIN, LLONG_MAX);
    expect_like_snprintf("%llu,%lu,", ULLONG_MAX, 1234567890UL);
    expect_like_snprintf("%s,", "text, with a comma");
    expect_like_snprintf("%.*s", 3, "abcdef");
    expect_like_snprintf("%.*s", 30, "abc");
    expect_like_snprintf("%.*s|", 0, "abc");
    expect_like_snprintf("100%% %s", "sure");
    // Conversions the tool does not use go to the C library.
    expect_like_snprintf("%5d|%-4s|%x|%c", 42, "ab", 255U, 'z');
}

}  // namespace
