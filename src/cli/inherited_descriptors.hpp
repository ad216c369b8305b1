// SPDX-License-Identifier: BSD-2-Clause
// Descriptors the caller left open: whatever they lead to (a file elsewhere,
// a directory, a socket) would stay usable inside the sandbox, which confines
// only what is opened after it.
#pragma once

namespace ombrix {

// Closes every descriptor above standard error. Called before the run opens
// anything of its own, so all that stays open afterwards is the run's.
void close_inherited_descriptors();

}  // namespace ombrix
