// SPDX-License-Identifier: MIT
// The cgroup reader on an arbitrary "cgroup".
#include "fuzz_support.hpp"
#include "models.hpp"
#include "procfs/cgroup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = input_text(data, size);
    fuzz_process_directory::get().put("cgroup", input);
    FUZZ_CHECK(same_text("cgroup column", model::cgroup(input), run_step(read_cgroup_path)));
    return 0;
}
