// SPDX-License-Identifier: MIT
// The thread count reader on an arbitrary "status".
#include "fuzz_support.hpp"
#include "models.hpp"
#include "procfs/thread_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = input_text(data, size);
    fuzz_process_directory::get().put("status", input);
    FUZZ_CHECK(same_text("Threads column", model::thread_count(input), run_step(read_thread_count)));
    return 0;
}
