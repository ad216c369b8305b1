// SPDX-License-Identifier: BSD-2-Clause
// The one output file that is open and not yet complete: a module's file
// being written, or with -f the new file that will replace the old one. A
// run cut short by SIGINT, SIGTERM or SIGHUP removes it before the signal
// ends the process, so an interrupted run leaves no half-written file under
// a module's name and no temporary beside it.
//
// While such a file exists, the handler only notes the signal: the writer
// removes the file at its next step and then ends the process with it. So no
// moment needs the signals held, and a run costs no system call more.
#pragma once

#include "base/unique_fd.hpp"

namespace ombrix {

// Installs the handlers: from here on those signals are handled so, and
// unblocked should the caller have blocked them. A signal that was ignored stays ignored; with no
// file open, one ends the process at once.
void install_unfinished_file_handlers();

// openat(directory, name, flags | O_CREAT, 0666); a file it creates becomes
// the unfinished one. errno is that of the open.
[[nodiscard]] unique_fd create_unfinished_file(int directory, const char* name, int flags);

// A step of the writer: when a signal came meanwhile, removes the file and
// ends the process with that signal.
void end_if_interrupted();

// The file is complete: a signal leaves it alone.
void forget_unfinished_file();

// Removes the unfinished file after a failure.
void discard_unfinished_file();

// Removes the unfinished file, if any; safe inside a signal handler.
void remove_unfinished_file();

}  // namespace ombrix
