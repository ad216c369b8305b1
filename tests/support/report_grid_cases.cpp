// SPDX-License-Identifier: BSD-2-Clause
#include "support/report_grid_cases.hpp"

namespace ombrix::testing {

// Holds the expected reporting as rows built once: module lines turn plain, then detailed, one
// verbosity level earlier when listing than when writing, while the summary starts at 1 and the
// skip lines at 2 in both modes.
const std::vector<report_grid_case>& report_grid_cases() {
    using enum line_kind;
    // Values are positional and follow the field order of report_grid_case; `verbosity` must equal
    // the number of v's in the flags.
    static const std::vector<report_grid_case> cases = {
        {"writing, verbosity 0: no lines", false, 0, {}, none, false, false},
        {"writing, verbosity 1: plain lines", false, 1, {"-v"}, plain, true, false},
        {"writing, verbosity 2: detailed lines", false, 2, {"-v", "-v"}, detailed, true, true},
        {"writing, verbosity 3", false, 3, {"-vvv"}, detailed, true, true},
        {"writing, verbosity 5", false, 5, {"-vv", "-vvv"}, detailed, true, true},
        {"listing, verbosity 0: plain lines", true, 0, {"-l"}, plain, false, false},
        {"listing, verbosity 1: detailed lines", true, 1, {"-l", "-v"}, detailed, true, false},
        {"listing, verbosity 2", true, 2, {"-lvv"}, detailed, true, true},
    };
    return cases;
}

}  // namespace ombrix::testing
