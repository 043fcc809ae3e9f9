// SPDX-License-Identifier: MIT
// The command name reader on an arbitrary "comm".
#include "fuzz_support.hpp"
#include "models.hpp"
#include "procfs/command_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = input_text(data, size);
    fuzz_process_directory::get().put("comm", input);
    FUZZ_CHECK(same_text("Comm column", model::command_name(input), run_step(read_command_name)));
    return 0;
}
