// SPDX-License-Identifier: MIT
#include "report/output.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

bool report_output::add(const char* text, std::size_t length)
{
    if (length > block_.size() - used_ && !flush()) {
        return false;
    }
    if (failed_ || length > block_.size()) {
        return false;
    }
    std::memcpy(block_.data() + used_, text, length);
    used_ += length;
    return true;
}

bool report_output::flush()
{
    std::size_t written = 0;
    while (!failed_ && written < used_) {
        const ssize_t done = write(fd_, block_.data() + written, used_ - written);
        if (done > 0) {
            written += static_cast<std::size_t>(done);
        } else if (!(done < 0 && errno == EINTR)) {
            failed_ = true;
        }
    }
    if (failed_ && written < used_) {
        cut_back_to_last_line(written);
    }
    used_ = 0;
    return !failed_;
}

void report_output::cut_back_to_last_line(std::size_t written)
{
    // The block began at the end of a line; what reached the file of it
    // beyond its last newline is part of a line.
    std::size_t whole = written;
    while (whole > 0 && block_[whole - 1] != '\n') {
        --whole;
    }
    struct stat status;
    if (written == whole || fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written - whole)) {
        // Nothing more can be done when this fails: the exit status says the
        // report is incomplete either way.
        (void)!ftruncate(fd_, end - static_cast<off_t>(written - whole));
    }
}
