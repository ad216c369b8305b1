// SPDX-License-Identifier: BSD-2-Clause
#include "base/diagnostics.hpp"

#include "platform/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

const char* program_short_name() { return platform::program_short_name(); }

std::string diagnostic_line(std::string_view message) {
    std::string line = program_short_name();
    line.append(": ");
    line.append(message);
    line.push_back('\n');
    return line;
}

void write_fully(int fd, std::string_view text) {
    const char* next = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        next += n;
        left -= static_cast<size_t>(n);
    }
}

int report_current_failure() {
    try {
        throw;
    } catch (const fatal_error& error) {
        if (error.reported) return error.status;
        if (error.usage) {
            std::fflush(stdout);
            write_fully(STDERR_FILENO, error.message);
        } else {
            write_fully(STDERR_FILENO, diagnostic_line(error.message));
        }
        return error.status;
    } catch (const std::bad_alloc&) {
        write_fully(STDERR_FILENO, diagnostic_line(std::string("malloc: ") + std::strerror(ENOMEM)));
        return EX_OSERR;
    } catch (const std::exception& error) {
        // Nothing else should reach here; if it does, say what and end as a
        // fault of this program, not with a bare terminate.
        write_fully(STDERR_FILENO, diagnostic_line(error.what()));
        return EX_SOFTWARE;
    }
}

void print_diagnostic(std::string_view message) {
    // One write per line keeps lines whole when stderr is shared.
    std::fflush(stderr);
    write_fully(STDERR_FILENO, diagnostic_line(message));
}

}  // namespace ombrix
