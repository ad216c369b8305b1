// SPDX-License-Identifier: BSD-2-Clause
// Locating the bundles of a run that writes. libelf and the trailer search
// read an untrusted file, so they run in a child process that enters the
// listing sandbox before libelf reads a byte; the child hands back only where
// each bundle lies, and this process, which still needs its rights to make
// the output directories, never parses the file's ELF structure at all.
#pragma once

#include "base/input_file.hpp"
#include "bundle/locate.hpp"

#include <string>
#include <vector>

namespace ombrix {

// The bundles, in the order and with the messages (verbose ones included)
// that locating them in this process would give, pointing into the input's
// own mapping.
// A failure in the child ends the run with the child's status, its message
// already printed; a child ended by a signal ends this process with it too.
[[nodiscard]] std::vector<bundle_source> locate_confined(const input_file& input, const locate_options& options);

}  // namespace ombrix
