// SPDX-License-Identifier: BSD-2-Clause
// The input is mapped, not read: a file that someone shrinks during the run
// faults (SIGBUS) at the next read past its new end. That ends the run as an
// input error with a message, not as a signal.
#pragma once

#include <string>

namespace ombrix {

// Installs the SIGBUS handler: from here on such a fault removes the file
// being written and ends the run with "%s: input file changed while being
// read" (74) naming `path`.
void install_input_fault_handler(const std::string& path);

}  // namespace ombrix
