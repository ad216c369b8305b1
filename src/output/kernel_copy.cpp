// SPDX-License-Identifier: BSD-2-Clause
#include "output/kernel_copy.hpp"

#include "base/unique_fd.hpp"
#include "output/target_failure.hpp"
#include "output/unfinished_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// From this size on the kernel's copy pays for its pipe: measured with
// bench/copy_threshold on ext4 and tmpfs, 512 KiB modules went 2-7 % faster
// through it and 64-128 KiB ones up to 11 % slower.
constexpr size_t kernel_copy_threshold = size_t{512} << 10;

// What the kernel moves in one round: large enough that a copy from an
// unaligned offset costs what an aligned one does, small enough that a
// signal ends the run within a round.
constexpr size_t kernel_copy_round = size_t{1} << 20;

}  // namespace

#if defined(__linux__)
// Linux: through a pipe with splice, input to pipe and pipe to file, a round
// at a time; between file systems too, where copy_file_range would give up.
// The pipe is made for the module, inside the sandbox, which allows pipes.
size_t copy_from_input(int out, const std::string& path, const input_bytes& from) {
    const size_t length = from.bytes.size();
    if (!from.in_open_file() || length < kernel_copy_threshold) return 0;
    const int in = from.input->file.fd;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 0;
    const unique_fd pipe_out(ends[0]);
    const unique_fd pipe_in(ends[1]);
    const int enlarged = ::fcntl(pipe_in.fd, F_SETPIPE_SZ, static_cast<int>(kernel_copy_round));
    const size_t round = enlarged > 0 ? static_cast<size_t>(enlarged) : size_t{64} << 10;
    auto offset = static_cast<loff_t>(from.offset);
    size_t done = 0;
    while (done < length) {
        const ssize_t taken = ::splice(in, &offset, pipe_in.fd, nullptr, std::min(round, length - done), 0);
        if (taken < 0) {
            if (errno == EINTR) continue;
            // A file system that cannot splice: what is left goes from memory.
            if (done == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE ||
                              errno == EBADF)) {
                return 0;
            }
            fail_on_target(EX_IOERR, path, errno);
        }
        if (taken == 0) fail_short_input(from.input);
        for (auto left = static_cast<size_t>(taken); left > 0;) {
            const ssize_t given = ::splice(pipe_out.fd, nullptr, out, nullptr, left, 0);
            if (given < 0 && errno == EINTR) continue;
            if (given < 0) fail_on_target(EX_IOERR, path, errno);
            if (given == 0) fail_on_target(EX_IOERR, path, "write wrote nothing");
            left -= static_cast<size_t>(given);
        }
        done += static_cast<size_t>(taken);
        end_if_interrupted();
    }
    return done;
}
#elif defined(__FreeBSD__)
// FreeBSD: the kernel's copy, a round at a time.
size_t copy_from_input(int out, const std::string& path, const input_bytes& from) {
    const size_t length = from.bytes.size();
    if (!from.in_open_file() || length < kernel_copy_threshold) return 0;
    const int in = from.input->file.fd;
    auto offset = static_cast<off_t>(from.offset);
    size_t done = 0;
    while (done < length) {
        const ssize_t copied =
            ::copy_file_range(in, &offset, out, nullptr, std::min(kernel_copy_round, length - done), 0);
        end_if_interrupted();
        if (copied < 0) {
            if (errno == EINTR) continue;
            // A file system or a sandbox that refuses the kernel's copy:
            // what is left goes from memory.
            if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF || errno == ECAPMODE || errno == ENOTCAPABLE)) {
                return 0;
            }
            fail_on_target(EX_IOERR, path, errno);
        }
        if (copied == 0) fail_short_input(from.input);
        done += static_cast<size_t>(copied);
    }
    return done;
}
#else
size_t copy_from_input(int, const std::string&, const input_bytes&) { return 0; }
#endif

}  // namespace ombrix
