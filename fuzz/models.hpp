// SPDX-License-Identifier: MIT
// What each reader must append for a given file content, each written again
// here as plainly as possible from the reading rule, on std::string, with no
// code shared with the readers: only the line's width, LINE_WIDTH, is the
// program's own. A fuzz target compares the reader's text with its model's
// byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "line/line_buffer.hpp"

namespace model {

using text = std::optional<std::string>;  // nothing: the step fails

// A text column: '"', DEL and every byte below 0x20 become '?'; so does each
// byte where no well-formed UTF-8 character starts (decoded here by its bit
// patterns: the shortest form only, no surrogate, nothing above U+10FFFF),
// and each byte of a character from U+0080 to U+009F.
inline std::string safe(std::string value)
{
    std::size_t i = 0;
    while (i < value.size()) {
        const auto lead = static_cast<unsigned char>(value[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7f || lead == '"') {
                value[i] = '?';
            }
            ++i;
            continue;
        }
        std::size_t size = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if ((lead & 0xe0) == 0xc0) {
            size = 2, code = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            size = 3, code = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            size = 4, code = lead & 0x07, least = 0x10000;
        }
        bool whole = size > 0 && i + size <= value.size();
        for (std::size_t k = 1; whole && k < size; ++k) {
            const auto next = static_cast<unsigned char>(value[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        const bool well_formed =
            whole && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        if (!well_formed) {
            value[i++] = '?';
        } else if (code <= 0x9f) {
            value.replace(i, size, size, '?');
            i += size;
        } else {
            i += size;
        }
    }
    return value;
}

inline bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits without leading zeros ("0" for all zeros).
inline std::string significant(std::string_view digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// A decimal number of any length, or "9223372036854775807" when it is larger.
inline std::string saturated(std::string_view digits)
{
    const std::string value = significant(digits);
    const std::string max = "9223372036854775807";
    if (value.size() > max.size() || (value.size() == max.size() && value > max)) {
        return max;
    }
    return value;
}

// --- smaps_rollup ----------------------------------------------------------

inline constexpr std::array<std::string_view, 9> ROLLUP_KEYS{
    "Rss", "Pss", "Pss_Dirty", "Shared_Clean", "Shared_Dirty", "Private_Clean", "Private_Dirty", "Swap", "SwapPss",
};

// The nine counters of one summary, or nothing when the summary is empty
// (no whole first line).
//
// After the first line, line by line: the key is what stands before a colon
// among the line's first 20 bytes (no such colon: stop). A wanted key must be
// followed by blanks, 1 to 11 digits and a blank or the end of the file (else
// stop); its value is kept. Stop at the end of the file and once all nine
// keys have been seen.
inline std::optional<std::array<std::string, 9>> rollup_counters(std::string_view file)
{
    std::array<std::string, 9> counters;
    counters.fill("-1");
    std::size_t line = file.find('\n');
    if (line == std::string_view::npos) {
        return std::nullopt;
    }
    ++line;
    std::array<bool, 9> seen{};
    while (line < file.size()) {
        const std::size_t line_end = std::min(file.find('\n', line), file.size());
        const std::string_view head = file.substr(line, std::min<std::size_t>(20, line_end - line));
        const std::size_t colon = head.find(':');
        if (colon == std::string_view::npos) {
            break;
        }
        const std::string_view key = head.substr(0, colon);
        std::size_t slot = 0;
        while (slot < 9 && ROLLUP_KEYS[slot] != key) {
            ++slot;
        }
        if (slot < 9) {
            const std::string_view rest = file.substr(line + colon + 1, line_end - (line + colon + 1));
            std::size_t at = 0;
            while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) {
                ++at;
            }
            std::size_t digits = 0;
            while (at + digits < rest.size() && digit(rest[at + digits])) {
                ++digits;
            }
            const bool ended = at + digits == rest.size() ? line_end == file.size()
                                                          : rest[at + digits] == ' ' || rest[at + digits] == '\t';
            if (digits == 0 || digits > 11 || !ended) {
                break;
            }
            counters[slot] = significant(rest.substr(at, digits));
            seen[slot] = true;
            bool all = true;
            for (const bool s : seen) {
                all = all && s;
            }
            if (all) {
                break;
            }
        }
        line = line_end + 1;
    }
    return counters;
}

// The memory columns: the process's own summary, or when that is empty the
// summary of its second thread, if it has one (the first, the leading thread,
// has the process's own directory).
inline text memory_rollup(std::string_view own, std::optional<std::string_view> thread)
{
    auto counters = rollup_counters(own);
    if (!counters && thread) {
        counters = rollup_counters(*thread);
    }
    if (!counters) {
        return std::nullopt;
    }
    std::string columns;
    for (const auto& c : *counters) {
        columns += c + ",";
    }
    return columns;
}

// --- cgroup ----------------------------------------------------------------

// The unified line: the rest of the first line that begins with "0::/". The
// systemd line: the first line "number:controllers:/path" (a number of any
// text without ':') whose comma-separated controllers hold "name=systemd";
// its path is the rest after the '/'. The unified path wins unless it is empty
// (the root) and there is a systemd line; neither gives an empty path. Cut to
// 256 bytes and made safe.
inline text cgroup(std::string_view file)
{
    std::optional<std::string_view> unified;
    std::optional<std::string_view> systemd;
    std::size_t line = 0;
    while (line < file.size()) {
        const std::size_t line_end = std::min(file.find('\n', line), file.size());
        const std::string_view content = file.substr(line, line_end - line);
        line = line_end + 1;
        const std::size_t first = content.find(':');
        const std::size_t second = first == std::string_view::npos ? first : content.find(':', first + 1);
        if (second == std::string_view::npos || content.substr(second + 1, 1) != "/") {
            continue;
        }
        const std::string_view path = content.substr(second + 2);
        if (content.substr(0, 4) == "0::/") {
            if (!unified) {
                unified = path;
            }
            continue;
        }
        const std::string_view controllers = content.substr(first + 1, second - first - 1);
        bool holds_systemd = false;
        std::size_t item = 0;
        while (item <= controllers.size()) {
            const std::size_t comma = std::min(controllers.find(',', item), controllers.size());
            holds_systemd = holds_systemd || controllers.substr(item, comma - item) == "name=systemd";
            item = comma + 1;
        }
        if (holds_systemd && !systemd) {
            systemd = path;
        }
    }
    const std::string_view path = unified && (!unified->empty() || !systemd) ? *unified : systemd.value_or("");
    return safe(std::string(path.substr(0, 256))) + ",";
}

// --- status ----------------------------------------------------------------

inline bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first piece (up to and with a newline, at most 255 bytes) that begins
// with "Threads:"; in it, up to its first NUL, as sscanf "%*s %d" reads: a
// word, then a signed decimal integer that must fit in 32 bits.
inline text thread_count(std::string_view file)
{
    std::size_t piece_start = 0;
    while (piece_start < file.size()) {
        std::size_t piece_end = std::min(piece_start + 255, file.size());
        const std::size_t newline = file.find('\n', piece_start);
        if (newline < piece_end) {
            piece_end = newline + 1;
        }
        std::string_view piece = file.substr(piece_start, piece_end - piece_start);
        if (piece.substr(0, 8) == "Threads:") {
            piece = piece.substr(0, piece.find('\0'));
            std::size_t at = 0;
            while (at < piece.size() && !space(piece[at])) {
                ++at;  // the word, which begins at once
            }
            while (at < piece.size() && space(piece[at])) {
                ++at;
            }
            bool negative = false;
            if (at < piece.size() && (piece[at] == '-' || piece[at] == '+')) {
                negative = piece[at] == '-';
                ++at;
            }
            std::size_t digits = 0;
            while (at + digits < piece.size() && digit(piece[at + digits])) {
                ++digits;
            }
            if (digits == 0) {
                return std::nullopt;
            }
            const std::string magnitude = significant(piece.substr(at, digits));
            const std::string limit = negative ? "2147483648" : "2147483647";
            if (magnitude.size() > limit.size() || (magnitude.size() == limit.size() && magnitude > limit)) {
                return std::nullopt;
            }
            return (negative && magnitude != "0" ? "-" : "") + magnitude + ",";
        }
        piece_start = piece_end;
    }
    return std::nullopt;
}

// --- comm ------------------------------------------------------------------

// The first 63 bytes, or fewer up to and with the first newline (none read:
// fail), up to the first NUL, less the last byte, made safe.
inline text command_name(std::string_view file)
{
    std::string_view name = file.substr(0, 63);
    const std::size_t newline = name.find('\n');
    if (newline != std::string_view::npos) {
        name = name.substr(0, newline + 1);
    }
    if (name.empty()) {
        return std::nullopt;
    }
    name = name.substr(0, name.find('\0'));
    if (!name.empty()) {
        name.remove_suffix(1);
    }
    return safe(std::string(name)) + ",";
}

// --- stat ------------------------------------------------------------------

// A cursor over the part of the file after the command name.
struct stat_reader {
    std::string_view rest;
    std::size_t at = 0;

    // A word of at most 63 bytes ended by one space (not a newline, not the
    // end of the file).
    bool word()
    {
        const std::size_t end = rest.find_first_of(" \n", at);
        if (end == std::string_view::npos || rest[end] != ' ' || end - at > 63) {
            return false;
        }
        at = end + 1;
        return true;
    }

    // Blanks, 1 to 20 digits, then a blank (consumed) or the end of the file.
    bool time(std::string& value)
    {
        while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) {
            ++at;
        }
        std::size_t digits = 0;
        while (at + digits < rest.size() && digit(rest[at + digits])) {
            ++digits;
        }
        if (digits == 0 || digits > 20) {
            return false;
        }
        value = saturated(rest.substr(at, digits));
        at += digits;
        if (at == rest.size()) {
            return true;
        }
        if (rest[at] != ' ' && rest[at] != '\t') {
            return false;
        }
        ++at;
        return true;
    }
};

// At most 4096 bytes; after the last ')' of the file a space, then 11 words,
// utime, stime, 6 words and starttime.
inline text cpu_times(std::string_view file)
{
    if (file.size() > 4096) {
        return std::nullopt;
    }
    const std::size_t parenthesis = file.rfind(')');
    if (parenthesis == std::string_view::npos || file.substr(parenthesis + 1, 1) != " ") {
        return std::nullopt;
    }
    stat_reader in{file.substr(parenthesis + 2)};
    std::string utime;
    std::string stime;
    std::string starttime;
    for (int i = 0; i < 11; ++i) {
        if (!in.word()) {
            return std::nullopt;
        }
    }
    if (!in.time(utime) || !in.time(stime)) {
        return std::nullopt;
    }
    for (int i = 0; i < 6; ++i) {
        if (!in.word()) {
            return std::nullopt;
        }
    }
    if (!in.time(starttime)) {
        return std::nullopt;
    }
    return utime + "," + stime + "," + starttime + ",";
}

// --- exe -------------------------------------------------------------------

// The link's target (1 to 4095 bytes, no NUL) as much as fits in a line of
// at most LINE_WIDTH bytes with its newline, when `used` bytes stand before it;
// made safe.
inline text exe_path(std::string_view target, std::size_t used)
{
    const std::size_t room = LINE_WIDTH - 1;  // bytes of the line before its newline
    if (used >= room) {
        return std::nullopt;
    }
    return safe(std::string(target.substr(0, room - used)));
}

}  // namespace model
