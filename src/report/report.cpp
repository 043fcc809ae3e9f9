#include "report/report.hpp"

#include <array>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "procfs/cgroup.hpp"
#include "procfs/command_name.hpp"
#include "procfs/cpu_times.hpp"
#include "procfs/exe_path.hpp"
#include "procfs/memory_rollup.hpp"
#include "procfs/primitives.hpp"
#include "procfs/thread_count.hpp"
#include "report/columns.hpp"

namespace {

constexpr int PID_DIGITS_MAX = 10;

bool append_process_id(const char* pid, line_buffer& line)
{
    return line_append(line, "%s,", pid);
}

bool append_end_of_line(const char*, line_buffer& line)
{
    return line_append(line, "\n");
}

// The record sequence, in column order.
constexpr std::array<record_step, 8> record_steps{
    read_memory_rollup, read_cgroup_path, read_thread_count, append_process_id,
    read_command_name,  read_cpu_times,   read_exe_path,     append_end_of_line,
};

// Standard output is written in blocks of this size: over a hundred lines per
// write, and few enough pages that resident memory does not grow with the
// number of processes.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 8 * 1024;
std::array<char, OUTPUT_BUFFER_SIZE> output_buffer;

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

bool build_record(const char* pid, line_buffer& line)
{
    line_reset(line);
    for (const record_step step : record_steps) {
        if (!step(pid, line)) {
            return false;
        }
    }
    return true;
}

bool report_process(const char* pid, line_buffer& line, std::FILE* out)
{
    if (!build_record(pid, line)) {
        return true;
    }
    return std::fwrite(line_text(line), 1, line.cursor, out) == line.cursor;
}

bool write_header(std::FILE* out)
{
    for (const auto name : rollup_field_names) {
        if (std::fprintf(out, "%.*s,", static_cast<int>(name.size()), name.data()) < 0) {
            return false;
        }
    }
    return std::fprintf(out, "%.*s\n", static_cast<int>(REPORT_HEADER_TAIL.size()),
                        REPORT_HEADER_TAIL.data()) >= 0;
}

int write_report(std::FILE* out)
{
    DIR* const proc = opendir("/proc");
    if (proc == nullptr) {
        return 1;
    }
    bool written = write_header(out);
    bool listed = true;
    line_buffer line;
    while (written) {
        errno = 0;
        const dirent* const entry = readdir(proc);
        if (entry == nullptr) {
            listed = errno == 0;
            break;
        }
        if (is_pid_name(entry->d_name)) {
            written = report_process(entry->d_name, line, out);
        }
    }
    closedir(proc);

    written = std::fflush(out) == 0 && !std::ferror(out) && written;
    return listed && written ? 0 : 1;
}

int run_report()
{
    // With standard output closed, the first file opened would take its place.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        return 1;
    }
    std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
    const int status = write_report(stdout);
    // The last data may only fail to arrive when the stream is closed.
    return std::fclose(stdout) == 0 ? status : 1;
}
