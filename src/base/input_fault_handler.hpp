// SPDX-License-Identifier: BSD-2-Clause
// The input is mapped, not read: a file that someone shrinks during the run
// faults (SIGBUS) at the next read past its new end. That ends the run as an
// input error with a message, not as a signal.
#pragma once

#include <string>

namespace ombrix {

// Installs the SIGBUS handler, and unblocks the signal should the caller
// have blocked it: from here on such a fault calls `before_exit`
// (which must be safe inside a signal handler: the writer passes the removal
// of the file it has not finished) and ends the run with the changed-input
// message (74) naming `path`.
void install_input_fault_handler(const std::string& path, void (*before_exit)());

}  // namespace ombrix
