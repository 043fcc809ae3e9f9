#include "fuzz_support.hpp"
#include "procfs/command_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const input_stream in(data, size);
    command_name name;
    if (!parse_command_name(in.get(), name)) {
        FUZZ_CHECK(size == 0);
        return 0;
    }
    const std::string_view value = name.text.data();
    FUZZ_CHECK(value.size() <= COMMAND_READ_MAX - 1);
    FUZZ_CHECK(value.find('\n') == std::string_view::npos);
    FUZZ_CHECK(input.substr(0, value.size()) == value);

    line_buffer line;
    line_reset(line);
    FUZZ_CHECK(append_command_name(line, name));
    check_buffer(line);
    FUZZ_CHECK(std::string_view(line_text(line)) == std::string(value) + ",");
    return 0;
}
