// SPDX-License-Identifier: MIT
#include "report/report.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "line/columns.hpp"
#include "procfs/cgroup.hpp"
#include "procfs/command_name.hpp"
#include "procfs/cpu_times.hpp"
#include "procfs/exe_path.hpp"
#include "procfs/memory_rollup.hpp"
#include "procfs/process_directory.hpp"
#include "procfs/resources.hpp"
#include "procfs/scanners.hpp"
#include "procfs/thread_count.hpp"

namespace {

constexpr int PID_DIGITS_MAX = 10;

// The header after the nine memory columns, which are rollup_field_names.
constexpr std::string_view REPORT_HEADER_TAIL = "Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe";

bool append_process_id(const process_directory& process, line_buffer& line)
{
    return line_append_field(line, process.pid);
}

bool append_end_of_line(const process_directory&, line_buffer& line)
{
    return line_append_text(line, "\n");
}

// The record sequence, in column order.
constexpr std::array<record_step, 8> record_steps{
    read_memory_rollup, read_cgroup_path, read_thread_count, append_process_id,
    read_command_name,  read_cpu_times,   read_exe_path,     append_end_of_line,
};

}  // namespace

bool is_pid_name(const char* name)
{
    int digits = 0;
    while (is_digit(name[digits])) {
        if (++digits > PID_DIGITS_MAX) {
            return false;
        }
    }
    return digits > 0 && name[digits] == '\0';
}

bool build_record(const process_directory& process, line_buffer& line)
{
    line_reset(line);
    for (const record_step step : record_steps) {
        if (!step(process, line)) {
            return false;
        }
    }
    return true;
}

bool build_header(line_buffer& line)
{
    line_reset(line);
    for (const auto name : rollup_field_names) {
        if (!line_append_field(line, name)) {
            return false;
        }
    }
    return line_append_text(line, REPORT_HEADER_TAIL) && line_append_text(line, "\n");
}

int write_report(DIR* listing, report_output& out)
{
    line_buffer line;
    bool written = build_header(line) && out.add(line_text(line), line.cursor);
    bool complete = true;
    bool any_line = false;
    while (written) {
        errno = 0;
        const dirent* const entry = readdir(listing);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        if (!is_pid_name(entry->d_name)) {
            continue;
        }
        bool built = false;
        {
            const unique_fd dir = open_directory(dirfd(listing), entry->d_name);
            built = dir.is_open() && build_record(process_directory{dir.get(), entry->d_name}, line);
        }
        if (take_resource_failure()) {
            complete = false;  // the tool's own failure: what follows would be missing too
            break;
        }
        if (built) {
            written = out.add(line_text(line), line.cursor);
            any_line = true;
        }
    }
    written = out.flush() && written;
    // A working /proc gives at least the tool's own line: a report without a
    // single process means the host's processes could not be read.
    return complete && any_line && written ? 0 : 1;
}

int run_report()
{
    // With standard output closed, the first file opened would take its place.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        return 1;
    }
    DIR* const listing = opendir("/proc");
    if (listing == nullptr) {
        return 1;
    }
    int status = 0;
    {
        report_output out(STDOUT_FILENO);
        status = write_report(listing, out);
    }
    closedir(listing);
    // The last data may only fail to arrive when the descriptor is closed.
    return close(STDOUT_FILENO) == 0 ? status : 1;
}
