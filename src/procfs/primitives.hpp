// Reaching a process's files under /proc, and the byte-scanning operations
// every reader shares. A character is one byte, a digit is '0' to '9', a blank
// is a space or a tab, and end of file includes a read error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t PROC_PATH_CAPACITY = 32;
using proc_path_buffer = std::array<char, PROC_PATH_CAPACITY>;

// "/proc/<pid>/<file>"; fails when formatting fails or the path would not fit
// with its terminator (ten-digit IDs and the names read here need at most 29).
[[nodiscard]] bool proc_path(proc_path_buffer& path, const char* pid, const char* file);

inline constexpr std::size_t PROC_READ_BUFFER_SIZE = 8192;

// An open process file, read through one fixed buffer shared by all process
// files, so only one of them may be open at a time. Large enough that
// "smaps_rollup" and "status" arrive in one read. It is a byte source (see
// below) and closes its file when destroyed.
class proc_file {
public:
    // Opens /proc/<pid>/<file> for reading; is_open() tells whether it worked.
    proc_file(const char* pid, const char* file);
    ~proc_file();
    proc_file(const proc_file&) = delete;
    proc_file& operator=(const proc_file&) = delete;

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

    int get()
    {
        if (next_ == end_ && !refill()) {
            return EOF;
        }
        return static_cast<unsigned char>(*next_++);
    }

    // Consumes up to `max` bytes, stopping after the first `byte`; true when
    // it met end of file first.
    bool skip_through(char byte, std::size_t max);

    // Reads the rest of the file, up to `limit` bytes in all, and gives all
    // of it; fails when the file is longer than that.
    [[nodiscard]] bool read_whole(std::size_t limit, const char*& data, std::size_t& length);

private:
    bool refill();

    int fd_ = -1;
    bool at_end_ = false;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

// Byte sources the scanners read from: get() returns the next byte as an
// unsigned char value, or EOF.
struct stream_source {  // a C stream, for content that is not a process file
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

// Consumes up to `max` characters, stopping after the first `byte`; true when
// it met end of file first.
template <typename Source>
bool skip_through(Source& in, char byte, std::size_t max)
{
    for (std::size_t read = 0; read < max; ++read) {
        const int c = in.get();
        if (c == static_cast<unsigned char>(byte)) {
            return false;
        }
        if (c == EOF) {
            return true;
        }
    }
    return false;
}

// A process file skips through its buffer a block at a time.
inline bool skip_through(proc_file& in, char byte, std::size_t max)
{
    return in.skip_through(byte, max);
}

// Consumes up to and including the next newline; true when it met end of file
// instead.
template <typename Source>
bool skip_line(Source& in)
{
    return skip_through(in, '\n', SIZE_MAX);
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
