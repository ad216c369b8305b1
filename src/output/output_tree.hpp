// SPDX-License-Identifier: BSD-2-Clause
// The output directory, open as a descriptor, and the open directories along
// the current module's path below it. Below the output directory every step
// goes from a parent's descriptor to one child, never through a symbolic
// link, so a tree that someone else changes during the run cannot lead a
// module outside: a directory swapped for a link is refused, not followed.
#pragma once

#include "base/unique_fd.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

struct output_level {
    std::string name;
    unique_fd fd;       // closed for levels deep in a long chain; reopened when needed
    bool made = false;  // made by this run, so nothing below it can exist yet
};

struct output_tree {
    std::string directory;    // the output directory text, as formatted
    size_t below = 0;         // where a joined path's part below the directory begins
    unique_fd root;           // the directory; a link there is followed
    int root_error = 0;       // why it could not be opened; told at the first module
    std::vector<output_level> levels;  // the current module's parents, outermost first
};

// For listing: the text alone, nothing opened.
[[nodiscard]] output_tree output_tree_of(std::string directory);

struct output_base;

// Opens the output directory (the root for the empty text) from `base`. A
// failure is kept, not reported: it is the first module's creation that fails.
[[nodiscard]] output_tree open_output_tree(const output_base& base, std::string directory);

// Where a module's file goes: its parent directory and the file's own name.
struct output_parent {
    int fd = -1;
    std::string_view leaf;
};

// Creates or opens every directory of the joined `path` between the output
// directory and its last component, and gives the last one. An entry there
// that is not a real directory (a file, a link even to a directory) ends the
// run (73, "%s: not a directory"); so do creation failures ("mkdir: %s").
[[nodiscard]] output_parent make_parent_directories(output_tree& tree, const std::string& path);

// Whether anything exists at the joined `path`, following links as access(2)
// does; any failure counts as absent.
[[nodiscard]] bool target_exists(const output_tree& tree, const std::string& path);

}  // namespace ombrix
