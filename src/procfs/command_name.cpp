#include "procfs/command_name.hpp"

#include <cstring>

#include "procfs/primitives.hpp"

namespace {

template <typename Source>
bool parse_name(Source& in, command_name& name)
{
    std::size_t length = 0;
    while (length < COMMAND_READ_MAX) {
        const int c = in.get();
        if (c == EOF) {
            break;
        }
        name.text[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    if (length == 0) {
        return false;
    }
    name.text[length] = '\0';
    // Drop the newline that ends the name in the kernel's file.
    const std::size_t text_length = std::strlen(name.text.data());
    if (text_length > 0) {
        name.text[text_length - 1] = '\0';
    }
    return true;
}

}  // namespace

bool parse_command_name(std::FILE* file, command_name& name)
{
    stream_source in{file};
    return parse_name(in, name);
}

bool append_command_name(line_buffer& line, const command_name& name)
{
    return line_append(line, "%s,", name.text.data());
}

bool read_command_name(const char* pid, line_buffer& line)
{
    command_name name;
    {
        proc_file file(pid, "comm");
        if (!file.is_open() || !parse_name(file, name)) {
            return false;
        }
    }
    return append_command_name(line, name);
}
