// SPDX-License-Identifier: BSD-2-Clause
// A module's bytes copied by the kernel from the input file into its output
// file, without a pass through this process: through a pipe with splice on
// Linux, with copy_file_range on FreeBSD, a round at a time so that a signal
// ends the run within a round; elsewhere not at all.
#pragma once

#include "base/input.hpp"

#include <cstddef>
#include <string>

namespace ombrix {

// Copies the start of `from` to `out` (a new file, written from its start)
// and gives how many bytes it copied: all of them, or 0 where the kernel's
// copy does not pay (a small module) or cannot be made (bytes in no open
// file, a file system or sandbox that refuses it), and the caller writes
// the rest from memory. Ends the run on a failed copy (74, naming `path`),
// or as a changed input when the input ends early.
[[nodiscard]] size_t copy_from_input(int out, const std::string& path, const input_bytes& from);

}  // namespace ombrix
