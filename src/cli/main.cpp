// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

// The version, for what(1) and strings(1) to find in the program: no option
// prints it.
[[gnu::used]] static const char version_mark[] = "@(#)ombrix " OMBRIX_VERSION;

int main(int argc, char** argv) {
    return ombrix::run_and_report(argc, argv);
}
