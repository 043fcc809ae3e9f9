// SPDX-License-Identifier: MIT
// The CPU times reader on an arbitrary "stat".
#include "fuzz_support.hpp"
#include "models.hpp"
#include "procfs/cpu_times.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = input_text(data, size);
    fuzz_process_directory::get().put("stat", input);
    FUZZ_CHECK(same_text("time columns", model::cpu_times(input), run_step(read_cpu_times)));
    return 0;
}
