// SPDX-License-Identifier: BSD-2-Clause
#include "output/target_failure.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"

#include <sysexits.h>
#include <utility>

namespace ombrix {

void fail_on_target(int status, const std::string& path, int error) {
    fail_errno(status, escape_for_display(path), error);
}

void fail_on_target(int status, const std::string& path, std::string_view what) {
    std::string message = escape_for_display(path);
    message.append(": ").append(what);
    fail(status, std::move(message));
}

}  // namespace ombrix
