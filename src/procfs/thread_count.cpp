// SPDX-License-Identifier: MIT
#include "procfs/thread_count.hpp"

#include <array>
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

// The file is taken in pieces as fgets into a PIECE_CAPACITY area takes it;
// only the piece that begins with the key is kept.
template <typename Source>
bool parse_threads(Source& in, std::int32_t& threads)
{
    std::array<char, PIECE_CAPACITY> piece;
    for (;;) {
        std::size_t length = 0;
        int c = 0;
        do {
            c = in.get();
            if (c == EOF) {
                return false;
            }
            piece[length++] = static_cast<char>(c);
        } while (length < THREADS_KEY.size() && c == THREADS_KEY[length - 1]);

        if (c == THREADS_KEY.back() && length == THREADS_KEY.size()) {
            while (c != '\n' && length < PIECE_CAPACITY - 1 && (c = in.get()) != EOF) {
                piece[length++] = static_cast<char>(c);
            }
            piece[length] = '\0';
            return scan_integer_after_word(piece.data(), threads);
        }
        if (c != '\n' && in.skip_through('\n', PIECE_CAPACITY - 1 - length)) {
            return false;
        }
    }
}

}  // namespace

bool read_thread_count(const process& proc, line_buffer& line)
{
    std::int32_t threads = 0;
    {
        proc_file file(proc.dir, "status");
        if (!file.is_open()) {
            return false;
        }
        memory_source whole{};
        if (!(file.take_whole(whole) ? parse_threads(whole, threads) : parse_threads(file, threads))) {
            return false;
        }
    }
    return line_append(line, "%d,", static_cast<int>(threads));
}
