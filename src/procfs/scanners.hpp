// SPDX-License-Identifier: MIT
// The byte scanning the readers share, and the one conversion of digits to a
// number. A digit is '0' to '9', a blank is a space or a tab; a byte source
// (proc_file, text_in_memory) gives its next byte with get(), as an unsigned
// char value, or EOF at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// A byte source over text in memory.
struct text_in_memory {
    const char* next;
    const char* end;
    int get() { return next < end ? static_cast<unsigned char>(*next++) : EOF; }
};

[[nodiscard]] constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Optional blanks, then one to `cap` digits ended by a blank or end of file,
// which is consumed. The digits land in `digits` (cap + 1 bytes) terminated.
// Anything else (a newline, a sign, a letter, too many digits) fails.
template <typename Source>
[[nodiscard]] bool read_digit_token(Source& in, char* digits, std::size_t cap)
{
    int c = in.get();
    while (is_blank(c)) {
        c = in.get();
    }
    std::size_t stored = 0;
    while (is_digit(c)) {
        if (stored == cap) {
            return false;
        }
        digits[stored++] = static_cast<char>(c);
        c = in.get();
    }
    if (stored == 0 || !(is_blank(c) || c == EOF)) {
        return false;
    }
    digits[stored] = '\0';
    return true;
}

// The value of a string of decimal digits, or `limit` when it is larger.
[[nodiscard]] inline std::uint64_t decimal_value(std::string_view digits, std::uint64_t limit)
{
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return limit;
        }
        value = value * 10 + digit;
    }
    return value;
}
