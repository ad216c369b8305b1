// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_open.hpp"

#include "base/diagnostics.hpp"
#include "base/input_lease.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

input_file open_input(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer is refused at once
    // instead of waiting in open.
    unique_fd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (input.fd < 0) fail_errno(EX_NOINPUT, path);
    struct stat status {};
    if (::fstat(input.fd, &status) != 0) fail_errno(EX_NOINPUT, path);
    if (!S_ISREG(status.st_mode)) fail(EX_NOINPUT, path + ": not a regular file");
    if (status.st_size == 0) fail(EX_DATAERR, path + ": empty file");
    const int flags = ::fcntl(input.fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(input.fd, F_SETFL, flags & ~O_NONBLOCK);
    // Under a lease the state noted now cannot change unnoticed.
    if (take_input_lease(input.fd) && ::fstat(input.fd, &status) != 0) fail_errno(EX_NOINPUT, path);
    input_file opened;
    opened.file = std::move(input);
    opened.identity = {status.st_dev, status.st_ino};
    opened.size = static_cast<uint64_t>(status.st_size);
    opened.times = input_times_of(status);
    opened.path = path;
    map_input(opened);
    return opened;
}

}  // namespace ombrix
