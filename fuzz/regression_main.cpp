// SPDX-License-Identifier: MIT
// Runs a fuzz target once on every file of the directories (or on the files)
// named on the command line, in name order, as a plain test program: a
// broken invariant aborts it. A directory with no file fails, so that a wrong
// path cannot pass. The seed that fails names itself ("seed failed: PATH" on
// standard error), whether a check aborts, a signal ends the run or a
// sanitizer does.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present only in a build with the sanitizers, which call it before they end
// the run.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// "seed failed: PATH\n" of the seed being run, written by the handlers.
char failure_note[4096];
std::size_t failure_note_size = 0;

void name_the_seed()
{
    if (failure_note_size > 0) {
        const ssize_t written = write(STDERR_FILENO, failure_note, failure_note_size);
        static_cast<void>(written);
    }
}

void on_fatal_signal(int signal_number)
{
    name_the_seed();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void note_seed(const std::string& path)
{
    constexpr std::string_view prefix = "seed failed: ";
    const std::size_t size = std::min(path.size(), sizeof failure_note - prefix.size() - 1);
    std::memcpy(failure_note, prefix.data(), prefix.size());
    std::memcpy(failure_note + prefix.size(), path.data(), size);
    failure_note[prefix.size() + size] = '\n';
    failure_note_size = prefix.size() + size + 1;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    for (const int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
        std::signal(signal_number, on_fatal_signal);
    }
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(name_the_seed);
    }
    std::size_t run = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> inputs;
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
            std::sort(inputs.begin(), inputs.end());
        } else if (fs::is_regular_file(argv[i])) {
            inputs.emplace_back(argv[i]);
        }
        if (inputs.empty()) {
            std::fprintf(stderr, "%s: no input\n", argv[i]);
            return 1;
        }
        for (const auto& path : inputs) {
            std::ifstream file(path, std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (!file.good() && !file.eof()) {
                std::fprintf(stderr, "%s: cannot read\n", path.c_str());
                return 1;
            }
            note_seed(path.string());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            failure_note_size = 0;
            ++run;
        }
    }
    if (run == 0) {
        std::fprintf(stderr, "usage: %s directory-or-file...\n", argv[0]);
        return 1;
    }
    std::printf("%zu inputs passed\n", run);
    return 0;
}
