// SPDX-License-Identifier: BSD-2-Clause
#pragma once

namespace ombrix {

// One whole run; returns the exit status of a successful run and throws
// fatal_error for every other ending.
int run(int argc, char** argv);

// run() with every ending turned into its messages and exit status, as the
// process reports them.
int run_and_report(int argc, char** argv);

}  // namespace ombrix
