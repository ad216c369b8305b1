#include "output/file_writer.hpp"

#include "cli/input_file.hpp"
#include "report/diagnostics.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

void write_output_file(const std::string& path, std::span<const unsigned char> bytes, bool force) {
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

    const unsigned char* next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail_errno(EX_IOERR, path);
        }
        if (written == 0) fail(EX_IOERR, path + ": write wrote nothing");
        next += written;
        left -= static_cast<size_t>(written);
    }
    const int descriptor = file.fd;
    file.fd = -1;
    if (::close(descriptor) != 0) fail_errno(EX_IOERR, path);
}

}  // namespace ombrix
