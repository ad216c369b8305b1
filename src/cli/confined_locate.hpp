// SPDX-License-Identifier: BSD-2-Clause
// Locating the bundles with libelf and the trailer search, which read an
// untrusted file, only once the sandbox is in place: in this process when it
// is already confined, or in a child process that enters the listing sandbox
// before libelf reads a byte and hands back only where each bundle lies, so
// that this process keeps the rights to make the output directories and
// never parses the file's ELF structure itself. Either way the bundles lie
// within the input's own mapping, checked against its size, and libelf is
// done when they are returned.
#pragma once

#include "base/input.hpp"
#include "bundle/locate.hpp"

#include <span>
#include <vector>

namespace ombrix {

// In this process, which the caller has confined.
[[nodiscard]] std::vector<bundle_location> locate_here(const input_file& input, const locate_options& options);

// In a confined child, with the order and messages (verbose ones included)
// that locating here would give. A failure in the child ends the run with the
// child's status, its message already printed; a child ended by a signal
// ends this process with it too.
[[nodiscard]] std::vector<bundle_location> locate_confined(const input_file& input, const locate_options& options);

}  // namespace ombrix
