// SPDX-License-Identifier: BSD-2-Clause
// A read lease on the input, where the system offers one (Linux): before the
// kernel lets any other process open the file for writing or truncate it, it
// tells this one. While the lease holds nothing can have changed the file,
// so the check after each module asks the kernel nothing.
#pragma once

namespace ombrix {

// Takes the lease on the open, read-only descriptor; false where the system,
// the file system or the file's owner allow none, or someone has the file
// open for writing already.
bool take_input_lease(int fd);

// The lease is held and no one has asked to write the file since.
[[nodiscard]] bool input_lease_held();

}  // namespace ombrix
