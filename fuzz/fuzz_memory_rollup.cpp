// SPDX-License-Identifier: MIT
// The memory reader on an arbitrary "smaps_rollup". Up to its first 0xff
// byte the input is the process's own summary; what follows, if anything, is
// the summary of its second thread, task/2, read when the process's is empty.
// As in the kernel's directory, "task" also holds the leading thread's directory,
// task/1, so that its link count tells two threads.
#include "fuzz_support.hpp"
#include "models.hpp"
#include "procfs/memory_rollup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = input_text(data, size);
    const std::size_t separator = input.find('\xff');
    const std::string_view own = input.substr(0, separator);
    std::optional<std::string_view> thread;
    if (separator != std::string_view::npos) {
        thread = input.substr(separator + 1);
    }

    const fuzz_process_directory& dir = fuzz_process_directory::get();
    dir.make_directory("task");
    dir.make_directory("task/1");
    dir.make_directory("task/2");
    dir.put("smaps_rollup", own);
    if (thread) {
        dir.put("task/2/smaps_rollup", *thread);
    } else {
        dir.remove("task/2/smaps_rollup");
    }

    FUZZ_CHECK(same_text("memory columns", model::memory_rollup(own, thread), run_step(read_memory_rollup)));
    return 0;
}
