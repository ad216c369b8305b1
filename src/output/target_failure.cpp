// SPDX-License-Identifier: BSD-2-Clause
#include "output/target_failure.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"

#include <sysexits.h>
#include <utility>

namespace ombrix {

// Builds the final message for a failed target or a truncated input and ends the run through the
// shared fail functions, escaping the path first.
void fail_on_target(int status, const std::string& path, int error) {
    fail_errno(status, escape_for_display(path), error);
}

void fail_on_target(int status, const std::string& path, std::string_view what) {
    std::string message = escape_for_display(path);
    message.append(": ").append(what);
    fail(status, std::move(message));
}

void fail_target_exists(const std::string& path) {
    fail_on_target(EX_CANTCREAT, path, "already exists (-f overwrites)");
}

void fail_not_a_directory(const std::string& path) { fail_on_target(EX_CANTCREAT, path, "not a directory"); }

void fail_mkdir(const std::string& shown, int error) { fail_errno(EX_CANTCREAT, "mkdir: " + shown, error); }

}  // namespace ombrix
