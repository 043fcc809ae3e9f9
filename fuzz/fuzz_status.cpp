#include <string>

#include "fuzz_support.hpp"
#include "procfs/thread_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const input_stream in(data, size);
    std::int32_t threads = 0;
    if (!parse_thread_count(in.get(), threads)) {
        return 0;
    }
    FUZZ_CHECK(input.find("Threads:") != std::string_view::npos);
    // The count's digits stand in the input.
    const std::string digits = std::to_string(threads < 0 ? -static_cast<std::int64_t>(threads) : threads);
    FUZZ_CHECK(input.find(digits) != std::string_view::npos);
    return 0;
}
