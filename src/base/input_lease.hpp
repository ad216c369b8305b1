// SPDX-License-Identifier: BSD-2-Clause
// A read lease on the input, where the system offers one (Linux): before the
// kernel lets any other process open the file for writing or truncate it, it
// tells this one. While the lease holds nothing can have changed the file,
// so the check after each module asks the kernel only whether it still does.
#pragma once

namespace ombrix {

// Takes the lease on the open, read-only descriptor; false where the system,
// the file system or the file's owner allow none, or someone has the file
// open for writing already. SIGIO, by which the kernel tells of a break, is
// handled and unblocked first: a caller that blocked it cannot keep the run
// from learning of one.
bool take_input_lease(int fd);

enum class lease_state {
    none,  // never taken: only the file's size and times can tell a change
    held,  // taken and still held: no one has asked to write the file
    lost,  // broken or revoked since: someone may have written it
};

// The lease on `fd` as the kernel has it now (one fcntl while it is held).
[[nodiscard]] lease_state input_lease_state(int fd);

}  // namespace ombrix
