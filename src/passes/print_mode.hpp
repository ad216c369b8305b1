// SPDX-License-Identifier: BSD-2-Clause
// What decides the lines a run prints, settled once for the run from whether
// it lists or writes and how verbose it is.
#pragma once

namespace ombrix {

enum class line_detail { none, plain, detailed };

struct print_mode {
    line_detail lines = line_detail::none;   // per module, on standard output
    const char* summary_verb = "extracted";  // the bundle summary's first words
    int verbosity = 0;
};

// Listing prints a line per module, detailed from one -v; writing prints
// them only from one -v, detailed from two.
[[nodiscard]] print_mode print_mode_for(bool listing, int verbosity);

}  // namespace ombrix
