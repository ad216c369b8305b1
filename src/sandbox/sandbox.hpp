// SPDX-License-Identifier: BSD-2-Clause
// Confinement by the kernel, entered by each process of a run before it
// interprets a byte of the input: from then on a fault in a parser or in a
// path rule cannot reach the rest of the file system, the network or other
// processes. On Linux: capabilities given up, Landlock, and a seccomp filter
// that allows only the system calls the process makes (sandbox_linux.cpp);
// on FreeBSD: Capsicum (sandbox_capsicum.cpp). Where the kernel offers a
// mechanism but refuses to add it (already nested as deep as it allows, or a
// filter forbids it), the run goes on without it, silently.
#pragma once

#include <span>

namespace ombrix {

// Reading only: listing, and the child that locates the bundles. No file can
// be opened or created any more; the input stays readable through its
// descriptor, standard output and error writable.
void enter_reading_sandbox(int input);

// Before the output directories are made: below the `anchors` (descriptors)
// whatever the writers it starts will make can be made, since a writer can
// only narrow what it inherits; writers can be started and waited for. This
// process reads no bundle.
void enter_making_sandbox(int input, std::span<const int> anchors, bool force);

// Writing one bundle: only below `directory` can directories and files be
// made, written, renamed and removed; nothing elsewhere, whatever the
// process could before.
void enter_writing_sandbox(int input, int directory, bool force);

}  // namespace ombrix
