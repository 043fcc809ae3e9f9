// Reaching a process's files under /proc, and the byte-scanning operations
// every reader shares. A character is one byte, a digit is '0' to '9', a blank
// is a space or a tab, and end of file includes a read error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

inline constexpr std::size_t PROC_PATH_CAPACITY = 32;
using proc_path_buffer = std::array<char, PROC_PATH_CAPACITY>;

// "/proc/<pid>/<file>"; fails when formatting fails or the path would not fit
// with its terminator (ten-digit IDs and the names read here need at most 29).
[[nodiscard]] bool proc_path(proc_path_buffer& path, const char* pid, const char* file);

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using stream_handle = std::unique_ptr<std::FILE, file_closer>;

// Opens /proc/<pid>/<file> for reading; empty when the path cannot be built or
// the file cannot be opened. The stream reads through one fixed buffer shared
// by all process files, so only one of them may be open at a time.
[[nodiscard]] stream_handle open_proc_file(const char* pid, const char* file);

// Byte sources the scanners read from: get() returns the next byte as an
// unsigned char value, or EOF.
struct stream_source {
    std::FILE* file;
    int get() { return getc_unlocked(file); }
};

struct memory_source {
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

// Consumes up to and including the next newline; true when it met end of file
// instead.
template <typename Source>
bool skip_line(Source& in)
{
    for (;;) {
        const int c = in.get();
        if (c == '\n') {
            return false;
        }
        if (c == EOF) {
            return true;
        }
    }
}

inline constexpr int WORD_MAX = 63;

// Consumes `count` words, each ended by a single space and at most WORD_MAX
// characters long. A newline or end of file before the space, or a longer
// word, fails; what was read stays consumed.
template <typename Source>
[[nodiscard]] bool skip_words(Source& in, int count)
{
    for (int word = 0; word < count; ++word) {
        for (int read = 1;; ++read) {
            const int c = in.get();
            if (c == ' ') {
                break;
            }
            if (c == '\n' || c == EOF || read > WORD_MAX) {
                return false;
            }
        }
    }
    return true;
}

// The value of a string of decimal digits, or `limit` when it is larger.
[[nodiscard]] std::uint64_t decimal_value(const char* digits, std::uint64_t limit);
