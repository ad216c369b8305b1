// SPDX-License-Identifier: BSD-2-Clause
// The walk below one bundle's output directory, by descriptors. Every step
// goes from a parent's descriptor to one child, never through a symbolic
// link, so a tree that someone else changes during the run cannot
// lead a module outside: a directory swapped for a link is refused when it is
// reached, and one already reached is kept, wherever it is moved.
#pragma once

#include "base/unique_fd.hpp"
#include "output/output_directory.hpp"
#include "output/output_path.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// The directories below the output directory that the last modules were
// written to, kept open; private to the walk.
struct directory_cache;

// One bundle's output directory and the walk below it.
struct output_tree {
    std::string directory;       // the output directory text, as formatted
    unique_fd opened;            // the directory once made and opened; a link that stood in the text is followed
    int error = 0;               // why it could not be opened; told at the first module
    bool made_now = false;       // made by this run, so nothing can exist below it yet
    std::unique_ptr<directory_cache> cache;

    output_tree();
    output_tree(output_tree&&) noexcept;
    output_tree& operator=(output_tree&&) noexcept;
    ~output_tree();
};

// The walk below a directory that was made or opened (its descriptor, or
// why it could not be opened); a `cache_capacity` of 0 takes it from the
// process's descriptor limit.
[[nodiscard]] output_tree walk_below(std::string directory, made_directory made, size_t cache_capacity);

// Test seam: a directory only opened, not made, as the tests and fuzzing
// want it (made by them beforehand, or absent).
[[nodiscard]] output_tree open_output_tree(std::string directory, size_t cache_capacity = 0);

// Where a module's file goes: its parent directory and the file's own name.
struct output_parent {
    int fd = -1;
    std::string_view leaf;
    output_tree* tree = nullptr;  // whose kept directories are closed when descriptors run out
};

// Creates or opens every directory of `path` between the output directory
// and its file, and gives the last one. An entry there that is not a real
// directory (a file, a link even to a directory) ends the run (73, "%s: not a
// directory"); so do creation failures ("mkdir: %s"), among them a directory
// whose joined path is too long for a path, as making it by that path would
// be.
[[nodiscard]] output_parent make_parent_directories(output_tree& tree, const output_path& path);

// Closes every kept directory but the one open as `keep`, and keeps fewer
// from now on: the process has run out of descriptors.
void release_spare_directories(output_tree& tree, int keep);

// Opens something below the parent with `open`, which gives a descriptor or
// fails with errno. When the process has run out of descriptors, the
// directories kept open for later modules are closed, all but the parent,
// and `open` is tried once more.
template <typename Open>
[[nodiscard]] unique_fd open_in_parent(const output_parent& where, Open&& open) {
    unique_fd opened = open();
    if (opened.fd < 0 && (errno == EMFILE || errno == ENFILE) && where.tree != nullptr) {
        release_spare_directories(*where.tree, where.fd);
        opened = open();
    }
    return opened;
}

// Whether anything exists at `path`, following links as access(2) does; any
// failure counts as absent, a path too long to look up included. Where the
// sandbox refuses to follow a link out of the output directory (FreeBSD),
// the link counts as there when it is the last name, absent otherwise.
[[nodiscard]] bool target_exists(output_tree& tree, const output_path& path);

// Whether every name before the last of `relative`, below `directory`, is a
// directory and not a link to one (nor anything else).
[[nodiscard]] bool parents_are_directories(int directory, std::string_view relative);

// Test seam: how many directories below the output directory are open.
[[nodiscard]] size_t open_directory_count(const output_tree& tree);

}  // namespace ombrix
