// SPDX-License-Identifier: BSD-2-Clause
// Creating the output directories and their missing parents, from the
// current directory or from a directory that holds them all.
#pragma once

#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <span>
#include <string>

namespace ombrix {

// A descriptor that only names a directory, to work relative to. Linux's
// O_PATH needs no read permission on the directory itself, as a path would not.
#if defined(__linux__)
inline constexpr int directory_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int directory_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where output directories are made and opened from: the current directory
// by path, or an open directory whose text begins every output directory's
// text, so that they can be made and opened once nothing is opened by path.
struct output_base {
    std::string text;  // "" with no descriptor: paths as they are given
    unique_fd fd;
};

// The descriptor to work from.
[[nodiscard]] int base_descriptor(const output_base& base);

// The part of `path` to give with the base's descriptor.
[[nodiscard]] std::string path_from_base(const output_base& base, const std::string& path);

// The nearest existing directory whose text begins every one of the
// `directories` texts as whole components (else the current directory, or
// the root for absolute texts). Creates nothing.
[[nodiscard]] output_base find_output_base(std::span<const std::string> directories);

// Creates the directory and its missing parents; an existing entry of any
// type is accepted. Ends the run (73) on any other failure. True when the
// directory itself was made now, and so is empty.
bool make_directory_chain(const output_base& base, const std::string& path);

}  // namespace ombrix
