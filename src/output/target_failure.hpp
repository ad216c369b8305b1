// SPDX-License-Identifier: BSD-2-Clause
// How a target ends the run, its file or a directory on its way: every
// message names it by its joined path, escaped as its line shows it (escaped
// only once the run is ending), but for the directories of the -o text.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// "path: strerror(error)".
[[noreturn]] void fail_on_target(int status, const std::string& path, int error);

// "path: what".
[[noreturn]] void fail_on_target(int status, const std::string& path, std::string_view what);

// "path: already exists (-f overwrites)" (73): a target found where a run
// without -f would create it.
[[noreturn]] void fail_target_exists(const std::string& path);

// "path: not a directory" (73): something that is not a real directory
// stands where a directory of the output tree belongs.
[[noreturn]] void fail_not_a_directory(const std::string& path);

// "mkdir: shown: strerror(error)" (73) for a directory that could not be
// made. `shown` is its path as messages show it: escaped where it holds a
// bundle's names, the -o text alone as given (as the summary shows it).
[[noreturn]] void fail_mkdir(const std::string& shown, int error);

}  // namespace ombrix
