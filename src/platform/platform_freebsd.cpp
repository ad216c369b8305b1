// SPDX-License-Identifier: BSD-2-Clause
// FreeBSD (its C library's answers are bsd_libc.cpp's).
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/procctl.h>
#include <unistd.h>

namespace ombrix::platform {

bool end_with_parent() {
    // procctl takes the signal by address; P_PID with id 0 means the calling process.
    int signal_number = SIGKILL;
    return ::procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &signal_number) == 0;
}

#if defined(O_PATH)
const int directory_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_PATH the open needs read permission on the directory.
const int directory_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// ENOTCAPABLE is a descriptor lacking the right, ECAPMODE a call that capability mode forbids
// outright.
bool refused_by_capability_mode(int error) { return error == ENOTCAPABLE || error == ECAPMODE; }

bool take_read_lease(int) { return false; }

bool read_lease_held(int) { return false; }

void give_up_read_lease(int) {}

// copy_file_range, a round at a time.
copy_outcome kernel_copy(int in, uint64_t offset, int out, size_t length, size_t round, void (*between_rounds)()) {
    copy_outcome outcome;
    auto at = static_cast<off_t>(offset);
    while (outcome.copied < length) {
        // The call advances `at` and leaves the input's own position alone; the null makes it
        // write at, and move, the output's position. With length 10 and round 4 the requests are
        // 4, 4 and 2, fewer if a call copies short.
        const ssize_t copied = ::copy_file_range(in, &at, out, nullptr, std::min(round, length - outcome.copied), 0);
        between_rounds();
        if (copied < 0) {
            if (errno == EINTR) continue;
            // A file system or a sandbox that refuses the kernel's copy: the
            // caller writes it all.
            if (outcome.copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                        errno == EBADF || errno == ECAPMODE || errno == ENOTCAPABLE)) {
                // An outcome still all zero tells the caller to start over itself; once bytes are
                // out, the same errno values are reported as errors.
                return outcome;
            }
            outcome.error = errno;
            return outcome;
        }
        if (copied == 0) {
            // Bytes were still wanted, so zero means the input ended early; `copied` keeps what
            // got through.
            outcome.input_ended = true;
            return outcome;
        }
        outcome.copied += static_cast<size_t>(copied);
    }
    return outcome;
}

}  // namespace ombrix::platform
