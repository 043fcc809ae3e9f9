// SPDX-License-Identifier: MIT
// The byte scanning the readers share and the conversion of digits.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "procfs/scanners.hpp"

namespace {

// These are table-driven checks of read_digit_token and direct checks of decimal_value. Each row
// becomes an in-memory stream; the return value, the digits stored and the characters left over
// are compared with it. For a rejected input only the return value is checked, so its digits and
// rest stay empty. The cap counts digits: ten pass at cap 10, eleven fail.
struct token_case {
    const char* name;
    std::string input;
    std::size_t cap;
    bool ok;
    std::string digits;
    std::string rest;  // what the stream holds afterwards
};

// googletest finds this by argument-dependent lookup and shows a failing row by its name.
void PrintTo(const token_case& c, std::ostream* os)
{
    *os << c.name;
}

class DigitToken : public testing::TestWithParam<token_case> {};

// What the scan left unread.
std::string rest_of(text_in_memory& in)
{
    std::string rest;
    for (int ch = in.get(); ch != EOF; ch = in.get()) {
        rest.push_back(static_cast<char>(ch));
    }
    return rest;
}

TEST_P(DigitToken, ReadsOneTokenAndConsumesItsTerminator)
{
    const token_case& c = GetParam();
    text_in_memory in{c.input.data(), c.input.data() + c.input.size()};
    // The text already there makes a reader that returns true without storing anything fail the
    // comparison below.
    char digits[32] = "untouched";
    EXPECT_EQ(read_digit_token(in, digits, c.cap), c.ok);
    if (c.ok) {
        EXPECT_EQ(std::string(digits), c.digits);
        // One terminator is consumed: after "884" the space is gone and "kB\n" remains.
        EXPECT_EQ(rest_of(in), c.rest);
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

TEST(DecimalValue, SaturatesAtItsLimit)
{
    EXPECT_EQ(decimal_value("0007", INT64_MAX), 7U);
    EXPECT_EQ(decimal_value("9223372036854775807", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("9223372036854775808", INT64_MAX), 9223372036854775807ULL);
    // This value is beyond 64 bits too, so a sum that wrapped around before the limit was tested
    // would show here.
    EXPECT_EQ(decimal_value("99999999999999999999", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("2147483648", 2147483649), 2147483648U);
    EXPECT_EQ(decimal_value("2147483650", 2147483649), 2147483649U);
    EXPECT_EQ(decimal_value("", 10), 0U);
}

}  // namespace

