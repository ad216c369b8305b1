// SPDX-License-Identifier: BSD-2-Clause
// Linux: a Landlock domain that handles every right the running kernel
// reports, of the file system, the network and the scopes (abstract UNIX
// sockets, signals) alike, also those newer than this program, and grants
// some of the file system's below a few directories. Domains stack: a
// process can only narrow what it was given.
#pragma once

#include "base/unique_fd.hpp"

#include <cstdint>
#include <span>

namespace ombrix {

// Making directories and regular files, writing them, renaming and removing
// them: what unpacking does below its directories, and nothing else.
extern const uint64_t landlock_write_rights;

// A domain for this kernel, not yet entered, granting `allowed` below each
// of the `directories`; none (-1) where the kernel has no Landlock or will
// not add a domain here (nested as deep as it allows, or a filter forbids
// it). Any other error ends the run (71).
[[nodiscard]] unique_fd landlock_ruleset(std::span<const int> directories, uint64_t allowed);

// Enters the domain, if there is one; no_new_privs must be set.
void enter_landlock_domain(const unique_fd& ruleset);

}  // namespace ombrix
