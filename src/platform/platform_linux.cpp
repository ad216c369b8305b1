// SPDX-License-Identifier: BSD-2-Clause
// Linux, with the GNU C library (or one that answers as it does).
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ombrix::platform {

const char* program_short_name() {
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return getprogname();
#endif
}

const char* getopt_options(const char* gnu_form, const char* bsd_form) {
#if defined(__GLIBC__)
    (void)bsd_form;
    return gnu_form;
#else
    (void)gnu_form;
    return bsd_form;
#endif
}

void reset_getopt() {
#if defined(__GLIBC__)
    optind = 0;
#else
    optreset = 1;
    optind = 1;
#endif
}

bool end_with_parent() { return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; }

const int directory_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool refused_by_capability_mode(int) { return false; }

bool take_read_lease(int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0; }

// A break in progress reads as F_UNLCK.
bool read_lease_held(int fd) { return ::fcntl(fd, F_GETLEASE) == F_RDLCK; }

void give_up_read_lease(int fd) { (void)::fcntl(fd, F_SETLEASE, F_UNLCK); }

// Through a pipe with splice, input to pipe and pipe to file, a round at a
// time; between file systems too, where copy_file_range would give up. The
// pipe is made for the one copy.
copy_outcome kernel_copy(int in, uint64_t offset, int out, size_t length, size_t round, void (*between_rounds)()) {
    copy_outcome outcome;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return outcome;
    struct pipe_ends {
        int out, in;
        ~pipe_ends() {
            ::close(out);
            ::close(in);
        }
    } const pipe{ends[0], ends[1]};
    const int enlarged = ::fcntl(pipe.in, F_SETPIPE_SZ, static_cast<int>(round));
    const size_t step = enlarged > 0 ? static_cast<size_t>(enlarged) : size_t{64} << 10;
    auto at = static_cast<loff_t>(offset);
    while (outcome.copied < length) {
        const ssize_t taken = ::splice(in, &at, pipe.in, nullptr, std::min(step, length - outcome.copied), 0);
        if (taken < 0) {
            if (errno == EINTR) continue;
            // A file system that cannot splice: the caller writes it all.
            if (outcome.copied == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                        errno == ESPIPE || errno == EBADF)) {
                return outcome;
            }
            outcome.error = errno;
            return outcome;
        }
        if (taken == 0) {
            outcome.input_ended = true;
            return outcome;
        }
        for (auto left = static_cast<size_t>(taken); left > 0;) {
            const ssize_t given = ::splice(pipe.out, nullptr, out, nullptr, left, 0);
            if (given < 0 && errno == EINTR) continue;
            if (given < 0) {
                outcome.error = errno;
                return outcome;
            }
            if (given == 0) {
                outcome.wrote_nothing = true;
                return outcome;
            }
            left -= static_cast<size_t>(given);
        }
        outcome.copied += static_cast<size_t>(taken);
        between_rounds();
    }
    return outcome;
}

}  // namespace ombrix::platform
