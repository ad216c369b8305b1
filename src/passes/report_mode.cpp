// SPDX-License-Identifier: BSD-2-Clause
#include "passes/report_mode.hpp"

namespace ombrix {

report_mode report_mode_for(bool listing, int verbosity) {
    const int detailed_from = listing ? 1 : 2;
    const line_detail lines = verbosity >= detailed_from       ? line_detail::detailed
                              : listing || verbosity >= 1 ? line_detail::plain
                                                          : line_detail::none;
    return {lines, listing ? "would extract" : "extracted", verbosity};
}

}  // namespace ombrix
