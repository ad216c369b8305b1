// SPDX-License-Identifier: BSD-2-Clause
// The way down from one bundle's output directory, by descriptors. Every step
// goes from a parent's descriptor to one child, never through a symbolic
// link, so a tree that someone else changes during the run cannot
// lead a module outside: a directory swapped for a link is refused when it is
// reached, and one already reached is kept, wherever it is moved.
#pragma once

#include "base/unique_fd.hpp"
#include "output/directory_cache.hpp"
#include "output/output_directory.hpp"
#include "output/output_path.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ombrix {

// One bundle's output directory and the way down from it.
struct output_tree {
    std::string directory;       // the output directory text, as formatted
    unique_fd opened;            // the directory once made and opened; a link that stood in the text is followed
    int error = 0;               // why it could not be opened; told at the first module
    bool made_now = false;       // made by this run, so nothing can exist below it yet
    directory_cache cache;       // the directories below it kept open
    // Whether each first directory below it exists, as far as the existence
    // test has asked (existing_target.hpp): nothing lies below an absent one.
    std::unordered_map<std::string, bool, text_hash, std::equal_to<>> first_directories;
};

// The way down from a directory that was made or opened (its descriptor, or
// why it could not be opened); a `cache_capacity` of 0 takes it from the
// process's descriptor limit.
[[nodiscard]] output_tree tree_below(std::string directory, made_directory made, size_t cache_capacity);

// Test seam: a directory only opened, not made, as the tests and fuzzing
// want it (made by them beforehand, or absent).
[[nodiscard]] output_tree open_output_tree(std::string directory, size_t cache_capacity = 0);

// Where a module's file goes: its parent directory and the file's own name.
struct output_parent {
    int fd = -1;
    std::string_view file_name;
    output_tree* tree = nullptr;  // whose kept directories are closed when descriptors run out
};

// Creates or opens every directory of `path` between the output directory
// and its file, and gives the last one. An entry there that is not a real
// directory (a file, a link even to a directory) ends the run (73, "%s: not a
// directory"); so do creation failures ("mkdir: %s"), among them a directory
// whose joined path is too long for a path, as making it by that path would
// be.
[[nodiscard]] output_parent make_parent_directories(output_tree& tree, const output_path& path);

// Opens something below the parent with `open`, which gives a descriptor or
// fails with errno. When the process has run out of descriptors, the
// directories kept open for later modules are closed, all but the parent,
// and `open` is tried once more.
template <typename Open>
[[nodiscard]] unique_fd open_in_parent(const output_parent& where, Open&& open) {
    unique_fd opened = open();
    if (opened.fd < 0 && (errno == EMFILE || errno == ENFILE) && where.tree != nullptr) {
        release_spare_directories(where.tree->cache, where.fd);
        opened = open();
    }
    return opened;
}

// Test seam: how many directories below the output directory are open.
[[nodiscard]] size_t open_directory_count(const output_tree& tree);

}  // namespace ombrix
