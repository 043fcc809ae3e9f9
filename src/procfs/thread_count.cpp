#include "procfs/thread_count.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "procfs/primitives.hpp"

namespace {

constexpr std::size_t PIECE_CAPACITY = 256;
constexpr std::string_view THREADS_KEY = "Threads:";

[[nodiscard]] constexpr bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads one piece as fgets into a PIECE_CAPACITY area would; returns its
// length, 0 at end of file.
std::size_t read_piece(stream_source& in, std::array<char, PIECE_CAPACITY>& piece)
{
    std::size_t length = 0;
    while (length < PIECE_CAPACITY - 1) {
        const int c = in.get();
        if (c == EOF) {
            break;
        }
        piece[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    piece[length] = '\0';
    return length;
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

}  // namespace

bool parse_thread_count(std::FILE* file, std::int32_t& threads)
{
    stream_source in{file};
    std::array<char, PIECE_CAPACITY> piece;
    for (;;) {
        const std::size_t length = read_piece(in, piece);
        if (length == 0) {
            return false;
        }
        if (length >= THREADS_KEY.size() &&
            std::memcmp(piece.data(), THREADS_KEY.data(), THREADS_KEY.size()) == 0) {
            return scan_integer_after_word(piece.data(), threads);
        }
    }
}

bool read_thread_count(const char* pid, line_buffer& line)
{
    std::int32_t threads = 0;
    {
        const stream_handle file = open_proc_file(pid, "status");
        if (!file || !parse_thread_count(file.get(), threads)) {
            return false;
        }
    }
    return line_append(line, "%d,", static_cast<int>(threads));
}
