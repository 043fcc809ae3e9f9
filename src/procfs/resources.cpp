// SPDX-License-Identifier: MIT
#include "procfs/resources.hpp"

#include <cerrno>

#include <unistd.h>

namespace {

// Holds descriptors that close with their owner, and one flag that stays set from a noted shortage
// until it is taken.
bool resource_failure = false;

}  // namespace

unique_fd::~unique_fd()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        // Without this, both objects would close the same descriptor.
        other.fd_ = -1;
    }
    return *this;
}

void note_if_resource_failure(int error)
{
    if (error == EMFILE || error == ENFILE || error == ENOMEM) {
        resource_failure = true;
    }
}

bool take_resource_failure()
{
    // Copied first, since the next line clears the flag.
    const bool failed = resource_failure;
    resource_failure = false;
    return failed;
}
