// SPDX-License-Identifier: BSD-2-Clause
// The directories below an output directory that the last modules were
// written to, kept open, each found by its parent's number and its own name,
// so that finding a module's directory costs the length of its path, however
// deep, and nothing per level is copied or hashed twice. The most recently
// used ones are kept: modules of one directory often lie apart in a bundle,
// and a hostile chain of a thousand levels still needs no thousand
// descriptors.
#pragma once

#include "base/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ombrix {

struct open_directory {
    std::string key;      // the parent's number, then the name
    uint64_t number = 0;  // never reused: a directory opened again is a new one
    unique_fd opened;
    bool made = false;    // made by this run, so nothing below it can exist yet
    uint64_t used = 0;    // when it was last on a module's way, to forget the oldest
};

struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct directory_cache {
    std::vector<open_directory> recent;
    std::unordered_map<std::string, size_t, text_hash, std::equal_to<>> index;  // key -> entry
    size_t capacity = 1;
    uint64_t clock = 0;
    uint64_t numbers = 0;  // the output directory is number 0
    std::string scratch;   // the key being looked up
};

// A few hundred, and never more than half of what the process may still
// open; fewer once the process has run out of descriptors.
[[nodiscard]] size_t capacity_from_limit();

// The entry for `name` below the directory numbered `parent`, marked as
// used now, or null.
[[nodiscard]] open_directory* find_directory(directory_cache& cache, uint64_t parent, std::string_view name);

// Keeps `entry`, newly opened as `name` below `parent`, with a number of its
// own, in the slot of the least recently used one when all are taken. The
// way down holds no entry across this call, only the descriptor it goes on from,
// which it no longer needs once the child is open: so any capacity, even 1,
// is safe.
open_directory& keep_directory(directory_cache& cache, uint64_t parent, std::string_view name, open_directory entry);

// Closes every kept directory but the one open as `keep`, and keeps fewer
// from now on: the process has run out of descriptors.
void release_spare_directories(directory_cache& cache, int keep);

}  // namespace ombrix
