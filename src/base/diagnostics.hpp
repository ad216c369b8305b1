// SPDX-License-Identifier: BSD-2-Clause
// The one reporting path: every diagnostic line, warning or fatal, leaves
// through here in the err(3) format, "name: message\n", where name is the
// program's short name as it was started.
#pragma once

#include "base/error.hpp"
#include "base/format.hpp"

#include <string>
#include <string_view>

namespace ombrix {

// One line in the warnx form: a warning, or what -v reports (the sections
// found, the summaries).
void print_diagnostic(std::string_view message);

// The complete diagnostic line, as the driver prints a fatal error.
[[nodiscard]] std::string diagnostic_line(std::string_view message);

// The name err(3) would print.
[[nodiscard]] const char* program_short_name();

// Inside a catch: prints the failure being handled as the run ends with it
// (a fatal error's usage text verbatim, any other message as a diagnostic
// line; an allocation failure as "malloc") and gives its exit status.
int report_current_failure();

// Writes all of `text` to the descriptor in as few calls as it takes; gives
// up quietly, since a broken standard error leaves nowhere to report to.
void write_fully(int fd, std::string_view text);

}  // namespace ombrix
