// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

int main(int argc, char** argv) {
    return ombrix::run_and_report(argc, argv);
}
