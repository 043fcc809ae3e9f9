// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a directory laid out like a process's directory,
// which each input is written into before the tool's own reader reads it
// through a descriptor opened as the walk opens it, and checks that stop the
// run with a message when an invariant breaks.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"
#include "procfs/resources.hpp"

// Removes the process directory, if one was made, and aborts.
[[noreturn]] inline void stop_run();

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                         #condition);                                                  \
            stop_run();                                                                \
        }                                                                              \
    } while (0)

// Stops the run when a system call the harness itself makes fails.
#define FUZZ_SYSTEM(call)                                                                   \
    do {                                                                                    \
        if ((call) < 0) {                                                                   \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call,              \
                         std::strerror(errno));                                             \
            stop_run();                                                                     \
        }                                                                                   \
    } while (0)

// The text a step appends, or nothing when the step fails.
using appended = std::optional<std::string>;

// Shows an expected and an actual text on standard error, bytes escaped, when
// they differ; true when they are equal.
inline bool same_text(const char* what, const appended& expected, const appended& got)
{
    if (expected == got) {
        return true;
    }
    const auto show = [](const appended& text) {
        if (!text) {
            std::fputs("(fails)", stderr);
            return;
        }
        std::fputc('"', stderr);
        for (const char c : *text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
                std::fprintf(stderr, "\\x%02x", byte);
            } else {
                std::fputc(byte, stderr);
            }
        }
        std::fputc('"', stderr);
    };
    std::fprintf(stderr, "%s\n  expected: ", what);
    show(expected);
    std::fputs("\n  got:      ", stderr);
    show(got);
    std::fputc('\n', stderr);
    return false;
}

// One directory on tmpfs for the whole run, made on first use and removed with
// everything in it when the run ends or a check fails.
class fuzz_process_directory {
public:
    static fuzz_process_directory& get()
    {
        static fuzz_process_directory dir;
        return dir;
    }

    fuzz_process_directory(const fuzz_process_directory&) = delete;
    fuzz_process_directory& operator=(const fuzz_process_directory&) = delete;

    // The directory as the walk opens a process's directory.
    [[nodiscard]] int fd() const { return dir_.get(); }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Replaces the file `name` (which may lie in a directory made before) with
    // `content`.
    void put(const char* name, std::string_view content) const
    {
        const int fd = openat(fd_rw(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FUZZ_SYSTEM(fd);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
            FUZZ_SYSTEM(wrote);
            done += static_cast<std::size_t>(wrote);
        }
        FUZZ_SYSTEM(close(fd));
    }

    // Replaces whatever `name` is with a symbolic link to `target`, which
    // must be 1 to 4095 bytes without a NUL.
    void link(const char* name, const std::string& target) const
    {
        remove(name);
        FUZZ_SYSTEM(symlinkat(target.c_str(), fd_rw(), name));
    }

    // Removes the file or link `name` if there is one.
    void remove(const char* name) const
    {
        if (unlinkat(fd_rw(), name, 0) < 0 && errno != ENOENT) {
            FUZZ_SYSTEM(-1);
        }
    }

    // Renames the entry `from` to `to`.
    void rename(const char* from, const char* to) const
    {
        FUZZ_SYSTEM(renameat(fd_rw(), from, fd_rw(), to));
    }

    // Makes the directory `name` if it is not there yet.
    void make_directory(const char* name) const
    {
        if (mkdirat(fd_rw(), name, 0755) < 0 && errno != EEXIST) {
            FUZZ_SYSTEM(-1);
        }
    }

private:
    fuzz_process_directory()
    {
        struct stat shm {};
        std::string pattern = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
        pattern += "/pmr-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            FUZZ_SYSTEM(-1);
        }
        path_ = pattern;
        made_ = this;
        dir_ = open_directory(AT_FDCWD, path_.c_str());
        FUZZ_CHECK(dir_.is_open());
        rw_ = unique_fd(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FUZZ_CHECK(rw_.is_open());
    }

    ~fuzz_process_directory() { remove_directory(); }

    friend void stop_run();

    void remove_directory()
    {
        made_ = nullptr;
        nftw(
            path_.c_str(),
            [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    // The harness makes its files through a descriptor of its own, so that
    // the reader's is used for reading only.
    [[nodiscard]] int fd_rw() const { return rw_.get(); }

    static inline fuzz_process_directory* made_ = nullptr;
    std::string path_;
    unique_fd dir_;
    unique_fd rw_;
};

inline void stop_run()
{
    if (fuzz_process_directory::made_ != nullptr) {
        fuzz_process_directory::made_->remove_directory();
    }
    std::abort();
}

// Runs `step` as the walk runs it on the directory and gives what it appended
// to an empty line. A failed step must leave the line empty.
template <typename Step>
appended run_step(Step step)
{
    line_buffer line;
    line_reset(line);
    const bool ok = step(process_directory{fuzz_process_directory::get().fd(), "1"}, line);
    FUZZ_CHECK(line.cursor < LINE_CAPACITY);
    FUZZ_CHECK(line.storage[line.cursor] == '\0');
    if (!ok) {
        FUZZ_CHECK(line.cursor == 0);
        return std::nullopt;
    }
    return std::string(line_text(line), line.cursor);
}

// The input's bytes as a string.
inline std::string_view input_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}
