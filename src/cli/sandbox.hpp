// SPDX-License-Identifier: BSD-2-Clause
// Confinement by the kernel, entered once the run has opened all it needs
// outside its output directory: from then on a fault in the parser or in a
// path rule cannot reach the rest of the file system. Capsicum on FreeBSD,
// Landlock on Linux; where the kernel offers neither, the run goes on as it
// is, silently.
#pragma once

namespace ombrix {

// Listing: no file can be opened or created any more. The input stays
// readable through its descriptor, standard output and error writable.
void enter_listing_sandbox(int input);

// Writing: only below `directory` (a descriptor) can directories and files be
// made, written, renamed and removed; nothing elsewhere.
void enter_writing_sandbox(int input, int directory);

// Whether this kernel can confine the run at all (for the tests).
[[nodiscard]] bool sandbox_available();

}  // namespace ombrix
