// A whole report line assembled, in the record's order, from arbitrary
// contents of the five process files and an arbitrary exe link target. The
// input holds the six parts separated by 0xff bytes.
#include <array>
#include <string>

#include "fuzz_support.hpp"
#include "procfs/cgroup.hpp"
#include "procfs/command_name.hpp"
#include "procfs/cpu_times.hpp"
#include "procfs/exe_path.hpp"
#include "procfs/memory_rollup.hpp"
#include "procfs/thread_count.hpp"

namespace {

constexpr std::size_t PARTS = 6;

struct step_check {
    line_buffer& line;
    std::string before;

    explicit step_check(line_buffer& l) : line(l), before(line_text(l)) {}

    // A failed step leaves the text exactly as it was; a successful one adds
    // exactly `commas` separators.
    bool done(bool ok, std::size_t commas)
    {
        check_buffer(line);
        const std::string_view now = line_text(line);
        if (!ok) {
            FUZZ_CHECK(now == before);
            return false;
        }
        FUZZ_CHECK(now.substr(0, before.size()) == before);
        FUZZ_CHECK(count_of(now.substr(before.size()), ',') == commas);
        return true;
    }
};

template <typename Record, typename Parse, typename Append>
bool file_step(line_buffer& line, std::string_view content, Parse parse, Append append, Record& record)
{
    const input_stream in(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    return parse(in.get(), record) && append(line, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, PARTS> part;
    std::size_t start = 0;
    for (std::size_t i = 0; i < PARTS; ++i) {
        const std::size_t end = i + 1 < PARTS ? input.find('\xff', start) : std::string_view::npos;
        part[i] = end == std::string_view::npos ? input.substr(start) : input.substr(start, end - start);
        start = end == std::string_view::npos ? input.size() : end + 1;
    }
    const std::string pid = std::string("4294967295").substr(0, 1 + size % 10);

    line_buffer line;
    line_reset(line);

    memory_rollup rollup;
    {
        step_check check(line);
        if (!check.done(file_step(line, part[0], parse_memory_rollup, append_memory_rollup, rollup), 9)) {
            return 0;
        }
    }
    cgroup_path group;
    {
        step_check check(line);
        const bool ok = file_step(line, part[1], parse_cgroup_path, append_cgroup_path, group);
        if (!check.done(ok, ok ? 1 + count_of(std::string_view(group.text.data()), ',') : 0)) {
            return 0;
        }
    }
    {
        step_check check(line);
        std::int32_t threads = 0;
        if (!check.done(file_step(line, part[2], parse_thread_count, append_thread_count, threads), 1)) {
            return 0;
        }
    }
    {
        step_check check(line);
        FUZZ_CHECK(check.done(line_append(line, "%s,", pid.c_str()), 1));
    }
    command_name name;
    {
        step_check check(line);
        const bool ok = file_step(line, part[3], parse_command_name, append_command_name, name);
        if (!check.done(ok, ok ? 1 + count_of(std::string_view(name.text.data()), ',') : 0)) {
            return 0;
        }
    }
    {
        step_check check(line);
        cpu_times times;
        if (!check.done(file_step(line, part[4], parse_cpu_times, append_cpu_times, times), 3)) {
            return 0;
        }
    }
    {
        // A link target has at most EXE_TARGET_MAX bytes.
        std::string target(part[5].substr(0, EXE_TARGET_MAX));
        step_check check(line);
        const bool ok = append_exe_path(line, target.data(), target.size());
        FUZZ_CHECK(ok);
        const std::string_view shown = std::string_view(line_text(line)).substr(check.before.size());
        check.done(ok, count_of(shown, ','));
        FUZZ_CHECK(shown.find_first_of("\r\n") == std::string_view::npos);
    }
    FUZZ_CHECK(line_append(line, "\n"));
    check_buffer(line);

    const std::string_view text = line_text(line);
    FUZZ_CHECK(text.size() <= LINE_CAPACITY - 1);
    FUZZ_CHECK(count_of(text, '\n') == 1 && text.back() == '\n');
    // The memory step put nine commas first.
    std::size_t counters_end = 0;
    for (int i = 0; i < 9; ++i) {
        counters_end = text.find(',', counters_end) + 1;
    }
    check_counters(text.substr(0, counters_end), part[0]);
    return 0;
}
