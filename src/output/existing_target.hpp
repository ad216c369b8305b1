// SPDX-License-Identifier: BSD-2-Clause
// The one rule for a module's target that is already there: without -f it
// ends the run, found by the pre-check before anything of the bundle is
// written, or by the writer when it comes (a dangling link, a name two
// modules share); with -f it is replaced only when it is a regular file
// other than the input.
#pragma once

#include "base/input.hpp"
#include "output/output_path.hpp"
#include "output/output_tree.hpp"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace ombrix {

// The pre-check's test: whether anything exists at `path`, following links
// as access(2) does; any failure counts as absent, a path too long to look
// up included. Where the sandbox refuses to follow a link out of the output
// directory (FreeBSD), the link counts as there when it is the last name,
// absent otherwise.
[[nodiscard]] bool target_exists(output_tree& tree, const output_path& path);

// Whether every name before the last of `relative`, below `directory`, is a
// directory and not a link to one (nor anything else).
[[nodiscard]] bool parents_are_directories(int directory, std::string_view relative);

// The writer's, once creating the file met an entry named `file_name` below
// `directory`: without `force` the run ends (73, "already exists (-f
// overwrites)"); with it, whatever is there must be a regular file other
// than the input, or the run ends (73) naming what it is. False when the
// entry is gone meanwhile, and creating it may be tried again.
[[nodiscard]] bool may_replace(int directory, const std::string& file_name, const std::string& path,
                               const input_file* input, bool force);

}  // namespace ombrix
