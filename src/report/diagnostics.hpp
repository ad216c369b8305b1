// The one reporting path for diagnostics: warnings go straight to standard
// error; fatal conditions are thrown as `fatal_error` and printed once by main.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Ends the run: `message` is printed after the "ombrix: " prefix and the
// process exits with `status` (a sysexits value). With `usage` set the
// message is the usage text, printed verbatim on stdout (status 0) or stderr.
struct fatal_error {
    int status;
    std::string message;
    bool usage = false;
};

// errx form.
[[noreturn]] void fail(int status, std::string message);
// err form: the message, ": " and the text of the current errno.
[[noreturn]] void fail_errno(int status, std::string message);
// warnx form.
void warn(std::string_view message);

// printf into a std::string; only ever called with the program's own formats.
[[nodiscard]] std::string strformat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes all of `text` to the descriptor in as few calls as it takes; gives
// up quietly, since a broken standard error leaves nowhere to report to.
void write_fully(int fd, std::string_view text);

// The complete diagnostic line, as main prints it.
[[nodiscard]] std::string diagnostic_line(std::string_view message);

}  // namespace ombrix
