// SPDX-License-Identifier: BSD-2-Clause
// Confinement by the kernel, entered before the input is interpreted: from
// then on a fault in a parser or in a path rule cannot reach the rest of the
// file system, the network or other processes. Capsicum on FreeBSD; on Linux
// Landlock, and a seccomp filter that refuses every new socket, each where
// the kernel has it. Where the kernel offers none, or refuses to add one
// (already nested as deep as it allows, or a filter forbids it), the run
// goes on without it, silently.
#pragma once

#include <span>

namespace ombrix {

// Reading only: no file can be opened or created any more. The input stays
// readable through its descriptor, standard output and error writable.
void enter_listing_sandbox(int input);

// Writing: only below the `directories` (descriptors) can directories and
// files be made, written, renamed and removed; nothing elsewhere.
void enter_writing_sandbox(int input, std::span<const int> directories);

}  // namespace ombrix
