// SPDX-License-Identifier: BSD-2-Clause
// The one way a run ends early: a sysexits status and a message, thrown where
// the condition is found and printed once, at the top, by the driver.
#pragma once

#include <string>

namespace ombrix {

// Built by fail() and its kin, or with named fields where the message is
// printed otherwise: {.status = ..., .message = ..., .usage = true}.
struct fatal_error {
    int status = 0;
    std::string message{};
    // The message is the usage text, printed verbatim instead of as a
    // diagnostic.
    bool usage = false;
    // Already printed, by the child process that found it: only the status
    // remains to be given.
    bool reported = false;
};

// errx form.
[[noreturn]] void fail(int status, std::string message);
// err form: the message, ": " and the text of the current errno.
[[noreturn]] void fail_errno(int status, std::string message);
// err form with a given errno, for failures found after errno has moved on.
[[noreturn]] void fail_errno(int status, std::string message, int error);

}  // namespace ombrix
