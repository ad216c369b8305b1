// SPDX-License-Identifier: BSD-2-Clause
// The one output file that is open and not yet complete: a module's file
// being written, or with -f the new file that will replace the old one. A
// run cut short by SIGINT, SIGTERM or SIGHUP removes it before the signal
// ends the process, so an interrupted run leaves no half-written file under
// a module's name and no temporary beside it.
#pragma once

#include "base/unique_fd.hpp"

namespace ombrix {

// From here on those signals remove the unfinished file first, then end the
// process as they would have. A signal that was ignored stays ignored.
void remove_unfinished_file_on_signals();

// openat(directory, name, flags | O_CREAT, 0666), and a file it creates
// becomes the unfinished one, with no moment at which a signal could find
// the file made but not yet known. errno is that of the open.
[[nodiscard]] unique_fd create_unfinished_file(int directory, const char* name, int flags);

// The file is complete (or removed by its writer): a signal leaves it alone.
void forget_unfinished_file();

// Removes the unfinished file after a failure, with the signals held so that
// it is removed exactly once.
void discard_unfinished_file();

// Removes the unfinished file, if any; safe inside a signal handler.
void remove_unfinished_file();

}  // namespace ombrix
