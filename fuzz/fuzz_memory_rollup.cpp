#include "fuzz_support.hpp"
#include "procfs/memory_rollup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const input_stream in(data, size);
    memory_rollup rollup;
    if (!parse_memory_rollup(in.get(), rollup)) {
        // Only an input without a whole first line fails.
        FUZZ_CHECK(std::memchr(data, '\n', size) == nullptr);
        return 0;
    }
    line_buffer line;
    line_reset(line);
    FUZZ_CHECK(append_memory_rollup(line, rollup));
    check_buffer(line);
    check_counters(line_text(line), std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
