// SPDX-License-Identifier: BSD-2-Clause
// The output directory, open as a descriptor, and the directories below it
// that the last modules were written to, kept open. Below the output
// directory every step goes from a parent's descriptor to one child, never
// through a symbolic link, so a tree that someone else changes during the run
// cannot lead a module outside: a directory swapped for a link is refused
// when it is reached, and one already reached is kept, wherever it is moved.
#pragma once

#include "base/unique_fd.hpp"
#include "output/output_directory.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ombrix {

// A directory kept open, found by its parent's number and its own name, so
// that finding a module's directory costs the length of its path, however
// deep, and nothing per level is copied or hashed twice.
struct open_directory {
    std::string key;     // the parent's number, then the name
    uint64_t number = 0; // never reused: a directory opened again is a new one
    unique_fd fd;
    bool made = false;   // made by this run, so nothing below it can exist yet
    uint64_t used = 0;   // when it was last on a module's way, to forget the oldest
};

struct path_hash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

struct output_tree {
    std::string directory;    // the output directory text, as formatted
    size_t below = 0;         // where a joined path's part below the directory begins
    unique_fd root;           // the directory (number 0); a link there is followed
    int root_error = 0;       // why it could not be opened; told at the first module
    // The most recently used directories, a few hundred at most: modules of
    // one directory often lie apart in a bundle, and a hostile chain of a
    // thousand levels still needs no thousand descriptors.
    std::vector<open_directory> recent;
    std::unordered_map<std::string, size_t, path_hash, std::equal_to<>> index;  // key -> entry
    size_t capacity = 0;  // from the process's descriptor limit; at least 1
    // Whether each first directory below the output directory exists, as far
    // as the existence test has asked: nothing lies below an absent one.
    std::unordered_map<std::string, bool, path_hash, std::equal_to<>> tops;
    uint64_t clock = 0;
    uint64_t numbers = 0;
    std::string scratch;  // the key being looked up
};

// For listing: the text alone, nothing opened.
[[nodiscard]] output_tree output_tree_of(std::string directory);

// The tree below the output directory `directory`, open as `root`; when it
// could not be opened, `error` says why, and it is the first module's
// creation that fails with it.
[[nodiscard]] output_tree open_output_tree(unique_fd root, int error, std::string directory);

// The same, opened by its path now (the root for the empty text).
[[nodiscard]] output_tree open_output_tree(std::string directory);

// Where a module's file goes: its parent directory and the file's own name.
struct output_parent {
    int fd = -1;
    std::string_view leaf;
    output_tree* tree = nullptr;  // to give back descriptors when none are left
};

// Creates or opens every directory of the joined `path` between the output
// directory and its last component, and gives the last one. An entry there
// that is not a real directory (a file, a link even to a directory) ends the
// run (73, "%s: not a directory"); so do creation failures ("mkdir: %s"),
// among them a directory whose joined path is PATH_MAX bytes or more, as
// making it by that path would be.
[[nodiscard]] output_parent make_parent_directories(output_tree& tree, const std::string& path);

// Closes every kept directory but the one open as `keep`, and keeps fewer
// from now on: the process has run out of descriptors.
void release_spare_directories(output_tree& tree, int keep);

// Whether anything exists at the joined `path`, following links as access(2)
// does; any failure counts as absent, a path too long to look up included.
[[nodiscard]] bool target_exists(output_tree& tree, const std::string& path);

}  // namespace ombrix
