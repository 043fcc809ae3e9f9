// SPDX-License-Identifier: MIT
// Column names of the report. Depends on nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t ROLLUP_FIELD_COUNT = 9;

// The memory summary keys, in column order: the first nine header names and
// the keys the memory reader looks for.
inline constexpr std::array<std::string_view, ROLLUP_FIELD_COUNT> rollup_field_names{
    "Rss",           "Pss",           "Pss_Dirty", "Shared_Clean", "Shared_Dirty",
    "Private_Clean", "Private_Dirty", "Swap",      "SwapPss",
};

// The header after the nine memory columns.
inline constexpr std::string_view REPORT_HEADER_TAIL =
    "Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe";

// Cgroup, Comm and Exe hold names any process chooses. They are written as
// well-formed UTF-8 without control characters, so that no value can end its
// line early, open a quoted CSV field, stop a strict UTF-8 reader or send a
// terminal a control sequence. Scanning left to right, a byte becomes '?'
// when it is a double quote, DEL or below 0x20 (tab, carriage return,
// newline, escape...), when no well-formed UTF-8 character starts at it (an
// overlong form, a surrogate, a code point above U+10FFFF, a lead byte
// without all its continuation bytes, a lone continuation byte), or when it
// is one of the two bytes of a C1 control (U+0080 to U+009F). Every other
// character, commas and U+00A0 up included, stays as it is, and the text
// keeps its length.
[[nodiscard]] constexpr bool is_unsafe_text_byte(unsigned char c)
{
    return c < 0x20 || c == '"' || c == 0x7f;
}

// The length of the well-formed UTF-8 character of two to four bytes at the
// start of `text`, or 0 where none starts. The ranges are those of RFC 3629:
// the second byte's range depends on the first.
[[nodiscard]] constexpr std::size_t utf8_sequence_length(std::string_view text)
{
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t size = 0;
    unsigned char low = 0x80;  // the second byte's range
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < size || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < size; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return size;
}

constexpr void make_text_safe(char* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (is_unsafe_text_byte(lead)) {
                text[i] = '?';
            }
            ++i;
            continue;
        }
        const std::size_t size = utf8_sequence_length(std::string_view(text + i, length - i));
        if (size == 0) {
            text[i++] = '?';
        } else if (lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            text[i++] = '?';  // a C1 control, U+0080 to U+009F
            text[i++] = '?';
        } else {
            i += size;
        }
    }
}
