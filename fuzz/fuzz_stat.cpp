#include <string>

#include "fuzz_support.hpp"
#include "procfs/cpu_times.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const input_stream in(data, size);
    cpu_times times;
    if (!parse_cpu_times(in.get(), times)) {
        return 0;
    }
    FUZZ_CHECK(input.find(')') != std::string_view::npos);
    for (const std::uint64_t value : {times.utime, times.stime, times.starttime}) {
        FUZZ_CHECK(value <= INT64_MAX);
        if (value < INT64_MAX) {
            FUZZ_CHECK(input.find(std::to_string(value)) != std::string_view::npos);
        }
    }
    line_buffer line;
    line_reset(line);
    FUZZ_CHECK(append_cpu_times(line, times));
    check_buffer(line);
    FUZZ_CHECK(count_of(line_text(line), ',') == 3);
    return 0;
}
