// SPDX-License-Identifier: BSD-2-Clause
// Test-only: what a run reports by mode and verbosity, as one grid. The unit
// tests run every case against the module line and the summary; the
// end-to-end tests run each through the program with its flags, for the
// lines, warnings and summaries a whole run prints.
#pragma once

#include <string>
#include <vector>

namespace ombrix::testing {

enum class line_kind { none, plain, detailed };

struct report_grid_case {
    const char* what = "";
    bool list = false;
    int verbosity = 0;
    std::vector<std::string> flags{};  // the same on the command line
    line_kind lines = line_kind::none;  // per module, on standard output
    bool summary = false;               // the bundle summary, on standard error
    bool every_skip = false;            // the bundle's header and a line for each skipped module
};

[[nodiscard]] const std::vector<report_grid_case>& report_grid_cases();

}  // namespace ombrix::testing
