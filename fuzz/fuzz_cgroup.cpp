#include "fuzz_support.hpp"
#include "procfs/cgroup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const input_stream in(data, size);
    cgroup_path path;
    if (!parse_cgroup_path(in.get(), path)) {
        FUZZ_CHECK(input.rfind("0::/", 0) != 0 && input.find("\n0::/") == std::string_view::npos);
        return 0;
    }
    FUZZ_CHECK(path.length <= CGROUP_PATH_MAX);
    const std::string_view value(path.text.data(), path.length);
    FUZZ_CHECK(value.find('\n') == std::string_view::npos);
    FUZZ_CHECK(input.find(std::string("0::/").append(value)) != std::string_view::npos);

    line_buffer line;
    line_reset(line);
    FUZZ_CHECK(append_cgroup_path(line, path));
    check_buffer(line);
    const std::string_view text = line_text(line);
    FUZZ_CHECK(text.back() == ',');
    FUZZ_CHECK(value.substr(0, text.size() - 1) == text.substr(0, text.size() - 1));
    return 0;
}
