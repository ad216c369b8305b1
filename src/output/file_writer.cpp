#include "output/file_writer.hpp"

#include "cli/input_file.hpp"
#include "report/diagnostics.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Below this size a plain write costs no more than the kernel's copy.
constexpr size_t kernel_copy_threshold = size_t{1} << 20;

// Copies what it can of the module straight from the input file and returns
// the number of bytes done; the caller writes the rest from memory. Any
// failure that says the kernel cannot copy between these two files just
// leaves the work to the caller.
size_t copy_from_input(int out, const std::string& path, size_t length, input_extent from) {
#if defined(__linux__) || defined(__FreeBSD__)
    if (from.fd < 0 || length < kernel_copy_threshold) return 0;
    auto offset = static_cast<off_t>(from.offset);
    size_t done = 0;
    while (done < length) {
        const ssize_t copied = ::copy_file_range(from.fd, &offset, out, nullptr, length - done, 0);
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                break;
            }
            fail_errno(EX_IOERR, path);
        }
        if (copied == 0) break;  // the input ended early: the bytes in memory decide
        done += static_cast<size_t>(copied);
    }
    return done;
#else
    (void)out, (void)path, (void)length, (void)from;
    return 0;
#endif
}

}  // namespace

void write_output_file(const std::string& path, std::span<const unsigned char> bytes, bool force,
                       input_extent from) {
    // Non-blocking, so that with -f a FIFO at the target cannot hold the run
    // in open; it is refused below like any other non-regular file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    flags |= force ? O_TRUNC : O_EXCL;
    unique_fd file(::open(path.c_str(), flags, 0666));
    if (file.fd < 0) {
        if (errno == EEXIST) fail(EX_CANTCREAT, path + ": already exists (-f overwrites)");
        // Systems differ in which of the two they report for a link.
        if (errno == ELOOP || errno == EMLINK) fail(EX_CANTCREAT, path + ": is a symbolic link");
        fail_errno(EX_CANTCREAT, path);
    }
    if (force) {
        struct stat status {};
        if (::fstat(file.fd, &status) != 0) fail_errno(EX_CANTCREAT, path);
        if (!S_ISREG(status.st_mode)) fail(EX_CANTCREAT, path + ": not a regular file");
    }

    size_t done = copy_from_input(file.fd, path, bytes.size(), from);
    while (done < bytes.size()) {
        const ssize_t written = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail_errno(EX_IOERR, path);
        }
        if (written == 0) fail(EX_IOERR, path + ": write wrote nothing");
        done += static_cast<size_t>(written);
    }
    const int descriptor = file.fd;
    file.fd = -1;
    if (::close(descriptor) != 0) fail_errno(EX_IOERR, path);
}

}  // namespace ombrix
