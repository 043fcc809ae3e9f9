// SPDX-License-Identifier: MIT
// A whole record, built as the walk builds it, from arbitrary contents of the
// five process files and an arbitrary exe link target. The input holds the
// six parts separated by 0xff bytes: smaps_rollup, cgroup, status, comm, stat
// and the link's target; an empty target means there is no link. The report
// of a directory holding only this process is checked too.
#include <array>
#include <string>

#include <dirent.h>

#include "fuzz_support.hpp"
#include "models.hpp"
#include "report/output.hpp"
#include "report/report.hpp"

namespace {

constexpr std::size_t PARTS = 6;
constexpr std::size_t COLUMNS = 17;

bool is_number(std::string_view field, std::size_t max_digits, bool signed_allowed = false)
{
    if (signed_allowed && !field.empty() && field[0] == '-') {
        field.remove_prefix(1);
    }
    if (field.empty() || field.size() > max_digits) {
        return false;
    }
    for (const char c : field) {
        if (!model::digit(c)) {
            return false;
        }
    }
    return true;
}

// The record as the models say: each step's text in turn while the steps
// succeed and their text fits in the line with its terminator.
struct expected_record {
    std::string line;  // as far as the steps succeeded
    bool built = true;

    void add(const model::text& piece)
    {
        if (!built || !piece || line.size() + piece->size() > LINE_CAPACITY - 1) {
            built = false;
            return;
        }
        line += *piece;
    }
};

// What the report of the directory at `path` writes into a pipe, read back, and
// its exit status.
std::string report_of(const std::string& path, int read_end, int write_end, int& status)
{
    DIR* const proc = opendir(path.c_str());
    FUZZ_CHECK(proc != nullptr);
    {
        report_output out(write_end);
        status = write_report(proc, out);
    }
    closedir(proc);
    std::string written;
    std::array<char, 4096> block;
    for (;;) {
        const ssize_t got = read(read_end, block.data(), block.size());
        if (got < 0 && errno == EAGAIN) {
            break;
        }
        FUZZ_SYSTEM(got);
        written.append(block.data(), static_cast<std::size_t>(got));
    }
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = input_text(data, size);
    std::array<std::string_view, PARTS> part;
    std::size_t start = 0;
    for (std::size_t i = 0; i < PARTS; ++i) {
        const std::size_t end = i + 1 < PARTS ? input.find('\xff', start) : std::string_view::npos;
        part[i] = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? input.size() : end + 1;
    }
    const std::string target(part[5]);
    if (target.find('\0') != std::string::npos || target.size() >= 4096) {
        return 0;  // no link can have such a target
    }

    // The process's directory is named by its ID, of 1 to 10 digits.
    static std::string pid;
    const std::string new_pid = std::string("4294967295").substr(0, 1 + size % 10);
    const fuzz_process_directory& dir = fuzz_process_directory::get();
    if (pid.empty()) {
        dir.make_directory(new_pid.c_str());
    } else if (pid != new_pid) {
        dir.rename(pid.c_str(), new_pid.c_str());
    }
    pid = new_pid;
    const std::array<const char*, 5> files{"smaps_rollup", "cgroup", "status", "comm", "stat"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        dir.put((pid + "/" + files[i]).c_str(), part[i]);
    }
    const std::string exe = pid + "/exe";
    if (target.empty()) {
        dir.remove(exe.c_str());
    } else {
        dir.link(exe.c_str(), target);
    }

    expected_record expected;
    expected.add(model::memory_rollup(part[0], std::nullopt));
    expected.add(model::cgroup(part[1]));
    expected.add(model::thread_count(part[2]));
    expected.add(pid + ",");
    expected.add(model::command_name(part[3]));
    expected.add(model::cpu_times(part[4]));
    expected.add(target.empty() ? std::nullopt : model::exe_path(target, expected.line.size()));
    expected.add("\n");

    line_buffer line;
    line_reset(line);
    bool built = false;
    {
        const unique_fd process_fd = open_directory(dir.fd(), pid.c_str());
        FUZZ_CHECK(process_fd.is_open());
        built = build_record(process_directory{process_fd.get(), pid.c_str()}, line);
    }
    FUZZ_CHECK(line.cursor < LINE_CAPACITY);
    FUZZ_CHECK(line.storage[line.cursor] == '\0');
    const std::string text(line_text(line), line.cursor);
    FUZZ_CHECK(built == expected.built);
    FUZZ_CHECK(same_text(built ? "record" : "record as far as it was built", expected.line, text));

    // A failed record is not written; a built one is written as it stands.
    static std::array<int, 2> report_pipe{-1, -1};
    if (report_pipe[0] < 0) {
        FUZZ_SYSTEM(pipe2(report_pipe.data(), O_CLOEXEC | O_NONBLOCK));
    }
    line_buffer header;
    FUZZ_CHECK(build_header(header));
    int status = -1;
    const std::string report = report_of(dir.path(), report_pipe[0], report_pipe[1], status);
    FUZZ_CHECK(same_text("report", std::string(line_text(header)) + (built ? text : ""), report));
    // The only process is left out: a report without a process is a failure.
    FUZZ_CHECK(status == (built ? 0 : 1));

    if (!built) {
        FUZZ_CHECK(text.find('\n') == std::string::npos);
        return 0;
    }
    // What every line is, whatever the models say.
    FUZZ_CHECK(text.size() <= LINE_CAPACITY - 1);
    FUZZ_CHECK(text.find('\n') == text.size() - 1);
    // Well-formed UTF-8 without a control character, a quote or DEL: the text
    // rule leaves it as it is.
    const std::string body = text.substr(0, text.size() - 1);
    FUZZ_CHECK(model::safe(body) == body);
    const bool text_has_comma = part[1].find(',') != std::string_view::npos ||
                                part[3].find(',') != std::string_view::npos || target.find(',') != std::string::npos;
    if (!text_has_comma) {
        std::array<std::string_view, COLUMNS> column;
        std::string_view rest(text.data(), text.size() - 1);
        for (std::size_t i = 0; i + 1 < COLUMNS; ++i) {
            const std::size_t comma = rest.find(',');
            FUZZ_CHECK(comma != std::string_view::npos);
            column[i] = rest.substr(0, comma);
            rest.remove_prefix(comma + 1);
        }
        column[COLUMNS - 1] = rest;
        FUZZ_CHECK(rest.find(',') == std::string_view::npos);
        for (std::size_t i = 0; i < 9; ++i) {
            FUZZ_CHECK(column[i] == "-1" || is_number(column[i], 11));
        }
        FUZZ_CHECK(is_number(column[10], 10, true));
        FUZZ_CHECK(column[11] == pid);
        for (std::size_t i = 13; i < 16; ++i) {
            FUZZ_CHECK(is_number(column[i], 19));
        }
        FUZZ_CHECK(!column[16].empty());
    }
    return 0;
}
