// SPDX-License-Identifier: MIT
#include "test_support.hpp"
#include "confinement/confinement.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs for the tests in forked children and builds the directories and restrictions they
// need. A run goes from run_program through start_child, which forks and redirects, to
// exec_program, and the parent drains both pipes before it calls wait_for_child. Temporary
// directories own what is made in them, and fake process directories are built on top of them. The
// namespace and system call filter helpers change the calling process for good, so they belong in
// a child, after the fork and before the exec.
std::string tool_path() { return PMR_TOOL_PATH_VALUE; }
std::string child_path() { return PMR_CHILD_PATH_VALUE; }

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The parent returns at once with the pid, or with -1 when fork failed. The child does not return
// to the caller: each of its paths ends in _exit.
pid_t start_child(const child_options& options, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // Setup runs before the redirections, so whatever it prints still goes to the descriptors
    // inherited from the test.
    if (options.setup && !options.setup()) {
        _exit(125);
    }
    if (options.stderr_fd >= 0) {
        dup2(options.stderr_fd, STDERR_FILENO);
    }
    // Closing wins over stdout_fd, which run_program may fill in as well.
    if (options.close_stdout) {
        close(STDOUT_FILENO);
    } else if (options.stdout_fd >= 0) {
        dup2(options.stdout_fd, STDOUT_FILENO);
    }
    if (options.stdin_fd >= 0) {
        dup2(options.stdin_fd, STDIN_FILENO);
    }
    if (options.cwd >= 0 && fchdir(options.cwd) != 0) {
        _exit(126);
    }
    // _exit rather than exit: the child holds copies of the parent's stdio buffers and exit
    // handlers, which exit would flush and run a second time.
    _exit(body());
}

int exec_program(const std::string& program, const std::vector<std::string>& arguments)
{
    // Marks every descriptor from 3 up as close-on-exec, so they vanish only if execv succeeds.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<const char*> argv{program.c_str()};
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    // execv finds the end of the arguments by this null pointer. The other entries point into
    // `program` and `arguments`, which must stay unchanged until the call.
    argv.push_back(nullptr);
    execv(program.c_str(), const_cast<char* const*>(argv.data()));
    // Reached only when execv failed, since on success it does not return.
    return 126;
}

child_end wait_for_child(pid_t pid)
{
    child_end end;
    // A failed fork may be passed straight in: the result keeps exit_status -1 and signal 0.
    if (pid < 0) {
        return end;
    }
    int status = 0;
    pid_t waited = -1;
    // A signal handled by the test process can interrupt the wait, which then starts again.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        return end;
    }
    // At most one of the two fields is set: a child killed by signal 9 leaves exit_status at -1
    // and signal at 9.
    if (WIFEXITED(status)) {
        end.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

run_result run_program(const std::string& program, const run_options& options)
{
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program. The copies dup2 makes on
    // descriptors 1 and 2 do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    // With a one-page pipe, a program that writes more than that has to wait for the reader,
    // instead of leaving all its output in a larger buffer before the reading end closes.
    if (options.read_limit > 0 && fcntl(out_pipe[0], F_SETPIPE_SZ, static_cast<int>(page_size())) < 0) {
        std::abort();
    }
    const child_options how{.setup = options.setup,
                            .stderr_fd = err_pipe[1],
                            .close_stdout = options.close_stdout,
                            .stdout_fd = options.stdout_path.empty() ? out_pipe[1] : -1};
    const pid_t pid = start_child(how, [&] {
        // Opened in the child after setup has run, so the path may lie on a mount that setup made.
        // Without O_CREAT the file must already exist.
        if (!options.stdout_path.empty()) {
            const int fd = open(options.stdout_path.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                return 125;
            }
        }
        return exec_program(program, options.arguments);
    });
    if (pid < 0) {
        std::abort();
    }
    // While the parent held these writing ends, the reads below would not see end of file and the
    // loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    // Both pipes are polled together: reading one to its end first could leave the program blocked
    // on the other, full one.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char chunk[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too: the read then gives what is left, or 0 at
            // the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::size_t wanted = sizeof chunk;
            if (i == 0 && options.read_limit > 0) {
                wanted = options.read_limit - result.out.size();
            }
            const ssize_t n = read(fds[i].fd, chunk, wanted);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            }
            // A stream is finished at end of file, on a read error, or for standard output at the
            // limit. With read_limit 10, reads of 4 and 6 bytes close the pipe, and a later write
            // by the program fails with SIGPIPE or EPIPE.
            if (n <= 0 || (i == 0 && options.read_limit > 0 && result.out.size() == options.read_limit)) {
                close(fds[i].fd);
                // poll skips negative descriptors and sets their revents to 0, so a finished
                // stream is passed over from here on.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Assigns only the base part, so the collected out and err stay as they are.
    static_cast<child_end&>(result) = wait_for_child(pid);
    return result;
}

void expect_whole_report(const run_result& result)
{
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const auto lines = split_lines(result.out);
    // ASSERT leaves this function when it fails, which also protects lines[0] below.
    ASSERT_GE(lines.size(), 2U) << "no process has a line";
    EXPECT_EQ(lines[0], REPORT_HEADER);
    for (const auto& line : lines) {
        // back() needs a line that is not empty, and split_lines gives no empty ones.
        EXPECT_EQ(line.back(), '\n') << line;
        EXPECT_LE(line.size(), LINE_WIDTH) << line;
        // 17 columns are separated by 16 commas.
        EXPECT_GE(std::count(line.begin(), line.end(), ','), 16) << line;
    }
}

temp_dir::temp_dir(const char* prefix)
{
    // In TMPDIR where one is set (the mutation tool's workers set their own,
    // so that a mutant whose test dies leaves nothing in /tmp), else /tmp.
    const char* const tmpdir = getenv("TMPDIR");
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // Make locked directories removable again first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored)) {
        // Links are left out because chmod follows them and would change a directory outside this
        // tree. An entry is seen before the iterator descends into it, so the mode set here
        // already applies to the descent.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            chmod(entry.path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

// Replaces what the file held. Empty content leaves an empty file without a call to fwrite, as an
// empty view may hold a null pointer.
void write_file(const std::string& path, std::string_view content)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::abort();
    }
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
        std::abort();
    }
    std::fclose(f);
}

// Reads until fread gives nothing instead of asking for the size, which files under /proc report
// as 0. A file that cannot be opened gives the same empty string as an empty one.
std::string read_file(const std::string& path)
{
    std::string content;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return content;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        content.append(chunk, n);
    }
    std::fclose(f);
    return content;
}

bool enter_private_mount_namespace()
{
    // The order matters: the mounts are made private only once the namespace is the child's own.
    // Without that recursive change, mounts made later could spread back to the namespace it came
    // from where propagation is shared.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::string namespace_refused(const char* what, int error)
{
    return std::string("cannot make ") + what + " (needs root or CAP_SYS_ADMIN): " + std::strerror(error);
}

std::string namespace_unavailable(const char* what, bool (*enter)())
{
    // Tried in a throwaway child, so the test process keeps its own namespaces. The refusal comes
    // back as the exit status: EPERM, for example, arrives as 1.
    const child_end end = wait_for_child(start_child({}, [enter] { return enter() ? 0 : errno; }));
    if (end.exit_status == 0) {
        return {};
    }
    // A status of -1 means that the fork failed or a signal ended the child; there is no error
    // number then, and EINVAL stands in.
    return namespace_refused(what, end.exit_status > 0 ? end.exit_status : EINVAL);
}

long status_field(const std::string& status, const std::string& field)
{
    // The newline ties the name to the start of a line, so "Pid" does not match within "PPid:". It
    // also means that a field on the very first line is not found.
    const std::string key = "\n" + field + ":";
    const std::size_t at = status.find(key);
    // strtol skips the blanks after the colon and stops at the first character that is no digit:
    // "\nThreads:\t4\n" gives 4.
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

int status_threads(const std::string& pid)
{
    // An unreadable status file reads as empty text, which gives -1 as well.
    return static_cast<int>(status_field(read_file("/proc/" + pid + "/status"), "Threads"));
}

// "a\nb" gives "a\n" and "b", and empty text gives no lines. A final newline adds no empty line
// after it.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

fake_process_directory::fake_process_directory() : own_(std::in_place, "pmr-proc-"), path_(own_->path())
{
    // mkdtemp makes the directory with mode 0700; this lets other users read and enter it too.
    if (chmod(path().c_str(), 0755) != 0) {
        std::abort();
    }
}

// own_ stays empty here, so destroying this object removes nothing: the directory goes with its
// parent.
fake_process_directory::fake_process_directory(const std::string& parent, const std::string& name)
    : path_(parent + "/" + name)
{
    if (mkdir(path().c_str(), 0755) != 0) {
        std::abort();
    }
}

void fake_process_directory::make_directory(const std::string& name) const
{
    std::error_code error;
    // Directories that already exist are no error, so several files can be put under the same one.
    std::filesystem::create_directories(path() + "/" + name, error);
    if (error) {
        std::abort();
    }
}

void fake_process_directory::put(const std::string& name, std::string_view content) const
{
    // For "task/7/smaps_rollup" this makes "task/7" first. A name without a slash needs no
    // directory.
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        make_directory(name.substr(0, slash));
    }
    write_file(path() + "/" + name, content);
}

void fake_process_directory::link(const std::string& name, const std::string& target) const
{
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        make_directory(name.substr(0, slash));
    }
    // The target is stored as text and need not exist. A name already taken aborts the test.
    if (symlink(target.c_str(), (path() + "/" + name).c_str()) != 0) {
        std::abort();
    }
}

std::optional<std::string> fake_process_directory::run(record_step step, const std::string& before) const
{
    const unique_fd dir = open_directory(AT_FDCWD, path().c_str());
    if (!dir.is_open()) {
        std::abort();
    }
    line_buffer line;
    line_reset(line);
    // Aborts instead of returning nothing, because an empty result is reserved for a step that
    // failed.
    if (!before.empty() && !line_append_text(line, before)) {
        std::abort();
    }
    if (!step(process_directory{dir.get(), "1"}, line)) {
        return std::nullopt;
    }
    // Copies the text out, as the line is local to this call.
    return std::string(line_text(line));
}

// The architecture whose system calls the filters test (those of another,
// such as 32-bit calls on x86-64, pass): the program's own where it writes a
// filter for the target, else the audit value of the target's ABI among
// Debian's other architectures, release and ports (x32 and the other ABIs of
// the program's architectures among them).
#if defined(__x86_64__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_X86_64;  // x32, its calls marked in their numbers
#elif defined(__aarch64__) && defined(__AARCH64EB__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_AARCH64 & ~__AUDIT_ARCH_LE;
#elif defined(__aarch64__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARMEB__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_ARMEB;
#elif defined(__arm__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && !defined(__LITTLE_ENDIAN__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_PPC64;
#elif defined(__powerpc__) && !defined(__powerpc64__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_PPC;
#elif defined(__riscv) && __riscv_xlen == 32
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_RISCV32;
#elif defined(__mips__) && _MIPS_SIM == _ABI64
constexpr std::uint32_t OTHER_ARCHITECTURE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? AUDIT_ARCH_MIPSEL64
                                                                                     : AUDIT_ARCH_MIPS64;
#elif defined(__mips__) && _MIPS_SIM == _ABIN32
constexpr std::uint32_t OTHER_ARCHITECTURE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? AUDIT_ARCH_MIPSEL64N32
                                                                                     : AUDIT_ARCH_MIPS64N32;
#elif defined(__mips__)
constexpr std::uint32_t OTHER_ARCHITECTURE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? AUDIT_ARCH_MIPSEL
                                                                                     : AUDIT_ARCH_MIPS;
#elif defined(__loongarch64)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_LOONGARCH64;
#elif defined(__alpha__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_ALPHA;
#elif defined(__hppa__) && defined(__LP64__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_PARISC64;
#elif defined(__hppa__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_PARISC;
#elif defined(__ia64__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_IA64;
#elif defined(__m68k__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_M68K;
#elif defined(__sh__) && defined(__LITTLE_ENDIAN__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_SHEL;
#elif defined(__sh__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_SH;
#elif defined(__sparc__) && defined(__arch64__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_SPARC64;
#elif defined(__sparc__)
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_SPARC;
#else
constexpr std::uint32_t OTHER_ARCHITECTURE = 0;
#endif
// Must not be 0: the filter would match no system call's architecture and let every call through,
// so the tests would run without the refusals they ask for.
constexpr std::uint32_t FILTERED_ARCHITECTURE = FILTER_ARCHITECTURE != 0 ? FILTER_ARCHITECTURE : OTHER_ARCHITECTURE;
static_assert(FILTERED_ARCHITECTURE != 0,
              "the system call filters do not know this architecture's audit value (linux/audit.h)");

bool filter_system_call(int number, int argument, unsigned mask, bool equal, unsigned action)
{
    // Without an argument to test, the offset of argument 0 is used only to fill the load
    // instruction, which is then jumped over.
    const std::uint32_t arg_low = argument_word_offset(argument < 0 ? 0 : argument);
    const std::uint32_t test = argument < 0 ? 0 : 1;  // jumps over the argument's test when there is none
    // Jumps count from the next instruction. A matching architecture or number skips the ALLOW
    // after it. With argument -1, `test` is 0 and the plain jump passes 3 instructions, landing on
    // `action`; otherwise it passes none and the argument is loaded. With mask 3, BPF_JSET matches
    // an argument of 2, as one bit is shared, while BPF_JEQ matches only 3.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTERED_ARCHITECTURE, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JA, 3 * (1 - test), 0, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low),
        BPF_JUMP(static_cast<unsigned short>(BPF_JMP | (equal ? BPF_JEQ : BPF_JSET) | BPF_K), mask, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, action),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The kernel takes a filter from a process without CAP_SYS_ADMIN only once no_new_privs is
    // set, so that comes first. Both last through fork and exec and cannot be undone.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
