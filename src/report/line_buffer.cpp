#include "report/line_buffer.hpp"

#include <cstdarg>
#include <cstdio>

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
    va_start(args, format);
    const int written = std::vsnprintf(at, available, format, args);
    va_end(args);

    if (written <= 0 || static_cast<std::size_t>(written) >= available) {
        // Empty, failed or cut: drop whatever the formatting left behind.
        *at = '\0';
        return false;
    }
    line.cursor += static_cast<std::size_t>(written);
    return true;
}
