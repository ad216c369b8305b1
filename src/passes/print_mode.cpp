// SPDX-License-Identifier: BSD-2-Clause
#include "passes/print_mode.hpp"

namespace ombrix {

print_mode print_mode_for(bool listing, int verbosity) {
    const int detailed_from = listing ? 1 : 2;
    const line_detail lines = verbosity >= detailed_from       ? line_detail::detailed
                              : listing || verbosity >= 1 ? line_detail::plain
                                                          : line_detail::none;
    return {lines, listing ? "would extract" : "extracted", verbosity};
}

}  // namespace ombrix
