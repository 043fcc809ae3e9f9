#include <string>

#include <gtest/gtest.h>

#include "procfs/primitives.hpp"
#include "test_support.hpp"

namespace {

struct token_case {
    const char* name;
    std::string input;
    std::size_t cap;
    bool ok;
    std::string digits;
    std::string rest;  // what the stream holds afterwards
};

void PrintTo(const token_case& c, std::ostream* os)
{
    *os << c.name;
}

class DigitToken : public testing::TestWithParam<token_case> {};

TEST_P(DigitToken, ReadsOneTokenAndConsumesItsTerminator)
{
    const token_case& c = GetParam();
    const test_stream stream = memory_stream(c.input);
    stream_source in{stream.get()};
    char digits[32] = "untouched";
    EXPECT_EQ(read_digit_token(in, digits, c.cap), c.ok);
    if (c.ok) {
        EXPECT_EQ(std::string(digits), c.digits);
        std::string rest;
        for (int ch = in.get(); ch != EOF; ch = in.get()) {
            rest.push_back(static_cast<char>(ch));
        }
        EXPECT_EQ(rest, c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigitToken,
    testing::Values(
        token_case{"BlanksDigitsSpaceUnit", "   884 kB\n", 10, true, "884", "kB\n"},
        token_case{"TabEnded", "\t7\tx", 10, true, "7", "x"},
        token_case{"EndOfFileEnds", "12", 10, true, "12", ""},
        token_case{"TenDigitsAtCap", "4294967295 ", 10, true, "4294967295", ""},
        token_case{"TwentyDigitsAtCap", "18446744073709551615 ", 20, true, "18446744073709551615", ""},
        token_case{"NewlineDoesNotEnd", "12\n", 10, false, "", ""},
        token_case{"ElevenDigitsOverCap", "12345678901 ", 10, false, "", ""},
        token_case{"MinusSign", "-5 ", 10, false, "", ""},
        token_case{"PlusSign", "+5 ", 10, false, "", ""},
        token_case{"LetterAfterDigits", "12kB", 10, false, "", ""},
        token_case{"NoDigits", "  kB", 10, false, "", ""},
        token_case{"Empty", "", 10, false, "", ""},
        token_case{"OnlyBlanks", "   ", 10, false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct words_case {
    const char* name;
    std::string input;
    int count;
    bool ok;
    std::string rest;
};

void PrintTo(const words_case& c, std::ostream* os)
{
    *os << c.name;
}

class SkipWords : public testing::TestWithParam<words_case> {};

TEST_P(SkipWords, CountsSpaceEndedWords)
{
    const words_case& c = GetParam();
    const test_stream stream = memory_stream(c.input);
    stream_source in{stream.get()};
    EXPECT_EQ(skip_words(in, c.count), c.ok);
    if (c.ok) {
        std::string rest;
        for (int ch = in.get(); ch != EOF; ch = in.get()) {
            rest.push_back(static_cast<char>(ch));
        }
        EXPECT_EQ(rest, c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipWords,
    testing::Values(words_case{"TwoOfThree", "a b c", 2, true, "c"},
                    words_case{"ThreeOfThreeMeetsEnd", "a b c", 3, false, ""},
                    words_case{"DoubleSpaceIsEmptyWord", "a  b ", 2, true, "b "},
                    words_case{"TabIsAWordCharacter", "a\tb c ", 1, true, "c "},
                    words_case{"NewlineEndsTheLine", "a\nb ", 1, false, ""},
                    words_case{"Word63", std::string(63, 'w') + " x", 1, true, "x"},
                    words_case{"Word64", std::string(64, 'w') + " x", 1, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkipLine, StopsAfterNewlineOrAtEndOfFile)
{
    const test_stream stream = memory_stream("first line\nsecond");
    stream_source in{stream.get()};
    EXPECT_FALSE(skip_line(in));
    EXPECT_EQ(in.get(), 's');
    EXPECT_TRUE(skip_line(in));
    EXPECT_TRUE(skip_line(in));
}

TEST(ProcPath, FitsTenDigitIdsAndRejectsWhatDoesNotFit)
{
    proc_path_buffer path;
    ASSERT_TRUE(proc_path(path, "1234567", "smaps_rollup"));
    EXPECT_EQ(std::string(path.data()), "/proc/1234567/smaps_rollup");
    EXPECT_EQ(std::string(path.data()).size(), 26U);
    ASSERT_TRUE(proc_path(path, "1234567890", "smaps_rollup"));
    EXPECT_EQ(std::string(path.data()).size(), 29U);
    EXPECT_FALSE(proc_path(path, "1234567890", "a_name_far_too_long"));
}

TEST(DecimalValue, SaturatesAtItsLimit)
{
    EXPECT_EQ(decimal_value("0007", INT64_MAX), 7U);
    EXPECT_EQ(decimal_value("9223372036854775807", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("9223372036854775808", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("99999999999999999999", INT64_MAX), 9223372036854775807ULL);
}

}  // namespace

namespace {

// Process files are read through a shared buffer of PROC_READ_BUFFER_SIZE
// bytes; these files cross its edge. proc_file looks under /proc, so the
// test's folder is reached from there.
class ProcFile : public testing::Test {
protected:
    const temp_dir dir{"/tmp/f"};
    std::string pid() const { return ".." + dir.path(); }
    void put(const char* name, const std::string& content) const { write_file(dir.path() + "/" + name, content); }
};

TEST_F(ProcFile, ReadsBytesAcrossBufferRefills)
{
    std::string content;
    for (std::size_t i = 0; content.size() < 3 * PROC_READ_BUFFER_SIZE; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    put("big", content);
    proc_file file(pid().c_str(), "big");
    ASSERT_TRUE(file.is_open());
    std::string read;
    for (int c = file.get(); c != EOF; c = file.get()) {
        read.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(read, content);
    EXPECT_EQ(file.get(), EOF);
}

TEST_F(ProcFile, SkipsLinesAcrossBufferRefills)
{
    const std::string long_line(PROC_READ_BUFFER_SIZE + 100, 'x');
    put("lines", long_line + "\nA" + long_line + "\nB");
    proc_file file(pid().c_str(), "lines");
    EXPECT_FALSE(skip_line(file));
    EXPECT_EQ(file.get(), 'A');
    EXPECT_FALSE(skip_line(file));
    EXPECT_EQ(file.get(), 'B');
    EXPECT_TRUE(skip_line(file));
}

TEST_F(ProcFile, SkipThroughStopsAtItsLimit)
{
    put("short", "abcdef\nxyz");
    proc_file file(pid().c_str(), "short");
    EXPECT_FALSE(skip_through(file, '\n', 3));
    EXPECT_EQ(file.get(), 'd');
    EXPECT_FALSE(skip_through(file, '\n', 100));
    EXPECT_EQ(file.get(), 'x');
}

TEST_F(ProcFile, ReadWholeKeepsWhatWasNotYetReadAndHonoursItsLimit)
{
    put("whole", "12345\n67890");
    {
        proc_file file(pid().c_str(), "whole");
        EXPECT_EQ(file.get(), '1');
        const char* data = nullptr;
        std::size_t length = 0;
        ASSERT_TRUE(file.read_whole(100, data, length));
        EXPECT_EQ(std::string(data, length), "2345\n67890");
    }
    {
        proc_file file(pid().c_str(), "whole");
        const char* data = nullptr;
        std::size_t length = 0;
        EXPECT_TRUE(file.read_whole(11, data, length));
    }
    {
        proc_file file(pid().c_str(), "whole");
        const char* data = nullptr;
        std::size_t length = 0;
        EXPECT_FALSE(file.read_whole(10, data, length));
    }
    EXPECT_FALSE(proc_file(pid().c_str(), "missing").is_open());
}

}  // namespace
