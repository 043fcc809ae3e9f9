// SPDX-License-Identifier: MIT
#include "report/line_buffer.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Writes formatted text for the conversions the report uses: %d, %lu, %lld,
// %llu, %s and %.*s, and ordinary characters. Formats any other conversion
// is left to the C library. The text goes to [at, at + available), always
// terminated when it fits.
class formatter {
public:
    formatter(char* at, std::size_t available) : at_(at), available_(available) {}

    // Length of the complete text, or -1 when a conversion is not handled
    // here; `fits` is false when the text does not fit with its terminator.
    int format(const char* f, std::va_list& args)
    {
        for (; *f != '\0'; ++f) {
            if (*f != '%') {
                put(f, 1);
                continue;
            }
            ++f;
            if (*f == '%') {
                put(f, 1);
            } else if (f[0] == 'd') {
                put_signed(va_arg(args, int));
            } else if (f[0] == 's') {
                const char* text = va_arg(args, const char*);
                put(text, std::strlen(text));
            } else if (f[0] == 'l' && f[1] == 'u') {
                put_unsigned(va_arg(args, unsigned long));
                ++f;
            } else if (f[0] == 'l' && f[1] == 'l' && f[2] == 'd') {
                put_signed(va_arg(args, long long));
                f += 2;
            } else if (f[0] == 'l' && f[1] == 'l' && f[2] == 'u') {
                put_unsigned(va_arg(args, unsigned long long));
                f += 2;
            } else if (f[0] == '.' && f[1] == '*' && f[2] == 's') {
                const int precision = va_arg(args, int);
                const char* text = va_arg(args, const char*);
                if (precision < 0) {
                    put(text, std::strlen(text));
                } else {
                    put(text, strnlen(text, static_cast<std::size_t>(precision)));
                }
                f += 2;
            } else {
                return -1;
            }
        }
        if (length_ < available_) {
            at_[length_] = '\0';
        }
        return static_cast<int>(length_);
    }

private:
    void put(const char* text, std::size_t count)
    {
        if (length_ + count < available_) {
            std::memcpy(at_ + length_, text, count);
        }
        length_ += count;
    }

    void put_unsigned(unsigned long long value)
    {
        char digits[20];
        char* first = digits + sizeof digits;
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        put(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }

    void put_signed(long long value)
    {
        if (value < 0) {
            put("-", 1);
            put_unsigned(0ULL - static_cast<unsigned long long>(value));
        } else {
            put_unsigned(static_cast<unsigned long long>(value));
        }
    }

    char* at_;
    std::size_t available_;
    std::size_t length_ = 0;
};

}  // namespace

void line_reset(line_buffer& line)
{
    line.cursor = 0;
    line.storage[0] = '\0';
}

bool line_append(line_buffer& line, const char* format, ...)
{
    const std::size_t available = LINE_CAPACITY - line.cursor;
    char* const at = line.storage.data() + line.cursor;

    std::va_list args;
    std::va_list again;
    va_start(args, format);
    va_copy(again, args);
    int written = formatter(at, available).format(format, args);
    if (written < 0) {
        written = std::vsnprintf(at, available, format, again);
    }
    va_end(again);
    va_end(args);

    if (written <= 0 || static_cast<std::size_t>(written) >= available) {
        // Empty, failed or cut: drop whatever the formatting left behind.
        *at = '\0';
        return false;
    }
    line.cursor += static_cast<std::size_t>(written);
    return true;
}
