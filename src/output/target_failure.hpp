// SPDX-License-Identifier: BSD-2-Clause
// How writing a module's file ends the run: every message names the target
// by its joined path, escaped as its line shows it (escaped only once the run
// is ending).
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// "path: strerror(error)".
[[noreturn]] void fail_on_target(int status, const std::string& path, int error);

// "path: what".
[[noreturn]] void fail_on_target(int status, const std::string& path, std::string_view what);

}  // namespace ombrix
