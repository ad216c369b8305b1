/*
 * Builds prefixed diagnostic lines and either writes them to standard error at once or throws the
 * message as a fatal_error with its exit status. A thrown message stays bare, since
 * diagnostic_line adds the prefix and newline when it is printed.
 */
#include "report/diagnostics.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ombrix {

std::string diagnostic_line(std::string_view message) {
    std::string line = "ombrix: ";
    line.append(message);
    line.push_back('\n');
    return line;
}

void fail(int status, std::string message) {
    throw fatal_error{status, std::move(message)};
}

void fail_errno(int status, std::string message) {
    // Saved before the appends, which may allocate and change errno.
    const int saved = errno;
    message.append(": ");
    message.append(std::strerror(saved));
    throw fatal_error{status, std::move(message)};
}

void write_fully(int fd, std::string_view text) {
    const char* next = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, left);
        if (n <= 0) {
            // A call interrupted before writing anything is retried; a return of 0 gives up, as
            // looping on it might never end.
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        next += n;
        left -= static_cast<size_t>(n);
    }
}

void warn(std::string_view message) {
    // One write per line keeps lines whole when stderr is shared.
    std::fflush(stderr);
    write_fully(STDERR_FILENO, diagnostic_line(message));
}

std::string strformat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so formatting needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        fail_errno(71, "snprintf");
    }
    std::string out(static_cast<size_t>(length), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

}  // namespace ombrix
