// Shared by the fuzz targets: a stream over the input, and checks that stop
// the fuzzer with a message when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "report/line_buffer.hpp"

// A read-only stream over a copy of the bytes.
class input_stream {
public:
    input_stream(const std::uint8_t* data, std::size_t size)
        : copy_(reinterpret_cast<const char*>(data), size)
    {
        copy_.push_back('\0');  // fmemopen needs a buffer of at least one byte
        file_ = fmemopen(copy_.data(), size, "r");
        if (file_ == nullptr) {
            std::abort();
        }
    }
    ~input_stream() { std::fclose(file_); }
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::string copy_;
    std::FILE* file_;
};

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

inline std::size_t count_of(std::string_view text, char c)
{
    std::size_t n = 0;
    for (char x : text) {
        n += x == c;
    }
    return n;
}

inline bool all_digits(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The buffer is never written past its capacity and its text is terminated
// where the cursor says.
inline void check_buffer(const line_buffer& line)
{
    FUZZ_CHECK(line.cursor < LINE_CAPACITY);
    FUZZ_CHECK(line.storage[line.cursor] == '\0');
    FUZZ_CHECK(std::strlen(line.storage.data()) == line.cursor);
}

// Every counter column is -1 or a decimal number of at most ten digits that
// stands in the input.
inline void check_counters(std::string_view columns, std::string_view input)
{
    FUZZ_CHECK(count_of(columns, ',') == 9);
    std::size_t start = 0;
    for (int i = 0; i < 9; ++i) {
        const std::size_t end = columns.find(',', start);
        const std::string_view field = columns.substr(start, end - start);
        if (field != "-1") {
            FUZZ_CHECK(all_digits(field));
            FUZZ_CHECK(field.size() <= 10);
            FUZZ_CHECK(input.find(field) != std::string_view::npos);
        }
        start = end + 1;
    }
}
