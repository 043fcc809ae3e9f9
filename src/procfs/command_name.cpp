// SPDX-License-Identifier: MIT
#include "procfs/command_name.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "line/columns.hpp"
#include "procfs/proc_file.hpp"

// Reads byte by byte up to the first newline, then trims and cleans the name in place before
// appending it.
bool read_command_name(const process_directory& process, line_buffer& line)
{
    std::array<char, COMMAND_READ_MAX + 1> name;
    std::size_t length = 0;
    {
        proc_file file(process.dir, "comm");
        while (length < COMMAND_READ_MAX) {
            const int c = file.get();
            if (c == EOF) {
                break;
            }
            name[length++] = static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
    }
    if (length == 0) {
        return false;
    }
    // strlen needs this NUL; the array's extra element holds it when all 63 bytes were read.
    name[length] = '\0';
    // Drop the newline that ends the name in the kernel's file.
    length = std::strlen(name.data());
    // A leading NUL leaves length 0, which must not wrap below zero.
    if (length > 0) {
        name[--length] = '\0';
    }
    make_text_safe(name.data(), length);
    return line_append_field(line, std::string_view(name.data(), length));
}
