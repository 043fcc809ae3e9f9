// SPDX-License-Identifier: MIT
#include "procfs/thread_count.hpp"

#include <array>
#include <string_view>

#include "procfs/proc_file.hpp"
#include "procfs/scanners.hpp"

namespace {

constexpr std::size_t PIECE_MAX = 255;  // characters of a piece
constexpr std::string_view THREADS_KEY = "Threads:";

[[nodiscard]] constexpr bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Skips the first whitespace-delimited word of the text, then reads a signed
// decimal integer after optional whitespace. The text ends at its first NUL.
bool scan_integer_after_word(const char* text, std::int32_t& value)
{
    while (is_space(*text)) {
        ++text;
    }
    if (*text == '\0') {
        return false;
    }
    while (*text != '\0' && !is_space(*text)) {
        ++text;
    }
    while (is_space(*text)) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    if (!is_digit(*text)) {
        return false;
    }
    std::size_t digits = 0;
    while (is_digit(text[digits])) {
        ++digits;
    }
    const std::uint64_t largest = negative ? std::uint64_t{INT32_MAX} + 1 : INT32_MAX;
    const std::uint64_t magnitude = decimal_value(std::string_view(text, digits), largest + 1);
    if (magnitude > largest) {
        return false;
    }
    const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
    value = static_cast<std::int32_t>(negative ? -signed_magnitude : signed_magnitude);
    return true;
}

// The file is taken in pieces as fgets into an area of PIECE_MAX + 1 bytes
// takes it: a piece ends after a newline or after its PIECE_MAX-th character.
// The first piece that begins with the key is read.
bool parse_threads(proc_file& in, std::int32_t& threads)
{
    std::array<char, PIECE_MAX + 1> piece;
    for (;;) {
        const std::size_t length = in.take_line(piece.data(), PIECE_MAX);
        if (length == 0) {
            return false;
        }
        piece[length] = '\0';
        if (std::string_view(piece.data(), length).starts_with(THREADS_KEY)) {
            return scan_integer_after_word(piece.data(), threads);
        }
    }
}

}  // namespace

bool read_thread_count(const process_directory& process, line_buffer& line)
{
    std::int32_t threads = 0;
    {
        proc_file file(process.dir, "status");
        if (!parse_threads(file, threads)) {
            return false;
        }
    }
    return line_append_number_field(line, threads);
}
