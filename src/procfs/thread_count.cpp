// SPDX-License-Identifier: MIT
#include "procfs/thread_count.hpp"

#include <array>
#include <cstring>
#include <string_view>


namespace {

constexpr std::size_t PIECE_CAPACITY = 256;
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
    std::int64_t magnitude = 0;
    for (; is_digit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > std::int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > INT32_MAX) {
        return false;
    }
    value = static_cast<std::int32_t>(signed_value);
    return true;
}

// The file is taken in pieces as fgets into a PIECE_CAPACITY area takes it: a
// piece ends after a newline or after its PIECE_CAPACITY - 1st character. The
// first piece that begins with the key is kept.
constexpr std::size_t PIECE_MAX = PIECE_CAPACITY - 1;

// Where the line that position `at` lies in begins: just after the last
// newline before it, or 0.
std::size_t line_start(std::string_view text, std::size_t at)
{
    const void* const newline = memrchr(text.data(), '\n', at);
    return newline == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
}

// Whether `at` begins a piece, when `text` begins with one.
bool begins_piece(std::string_view text, std::size_t at)
{
    return (at - line_start(text, at)) % PIECE_MAX == 0;
}

// The last piece that begins in `text`, which begins with one, at most
// PIECE_MAX - 1 characters before its end.
std::size_t last_piece(std::string_view text)
{
    const std::size_t line = line_start(text, text.size());
    return line + (text.size() - line) / PIECE_MAX * PIECE_MAX;
}

// The key is looked for by its first character, in all the text held at
// once; an occurrence counts where a piece begins.
bool parse_threads(proc_file& in, std::int32_t& threads)
{
    static_assert(PIECE_MAX < LOOK_AHEAD_MAX);
    for (;;) {
        // A piece begins at the start; fewer than LOOK_AHEAD_MAX characters
        // only at the end of the file.
        const std::string_view ahead = in.look_ahead(LOOK_AHEAD_MAX);
        std::size_t from = 0;
        for (;;) {
            const void* const found = std::memchr(ahead.data() + from, THREADS_KEY.front(), ahead.size() - from);
            if (found == nullptr) {
                break;
            }
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - ahead.data());
            if (ahead.size() - at < THREADS_KEY.size()) {
                break;  // not all of it held: read on
            }
            if (std::memcmp(ahead.data() + at, THREADS_KEY.data(), THREADS_KEY.size()) == 0 &&
                begins_piece(ahead, at)) {
                in.consume(at);
                std::string_view piece = in.look_ahead(PIECE_MAX);
                piece = piece.substr(0, PIECE_MAX);
                const std::size_t newline = piece.find('\n');
                if (newline != std::string_view::npos) {
                    piece = piece.substr(0, newline + 1);
                }
                std::array<char, PIECE_CAPACITY> text;
                std::memcpy(text.data(), piece.data(), piece.size());
                text[piece.size()] = '\0';
                return scan_integer_after_word(text.data(), threads);
            }
            from = at + 1;
        }
        if (ahead.size() < LOOK_AHEAD_MAX) {
            return false;
        }
        in.consume(last_piece(ahead));
    }
}

}  // namespace

bool read_thread_count(const process& proc, line_buffer& line)
{
    std::int32_t threads = 0;
    {
        proc_file file(proc.dir, "status");
        if (!file.is_open() || !parse_threads(file, threads)) {
            return false;
        }
    }
    return line_append(line, "%d,", static_cast<int>(threads));
}
