// SPDX-License-Identifier: BSD-2-Clause
// What decides the lines a run prints: listing or writing, and how verbose.
#pragma once

namespace ombrix {

struct report_mode {
    bool list = false;
    int verbosity = 0;
};

}  // namespace ombrix
