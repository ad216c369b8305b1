// Creating the output directory and the directories below it.
#pragma once

#include <string>
#include <unordered_set>

namespace ombrix {

// Directories below the output directories that this run has already made or
// found to be real directories, so that each is examined once per run.
struct directory_cache {
    std::unordered_set<std::string> verified;
};

// Creates the directory and its missing parents; an existing entry of any
// type is accepted. Ends the run (73) on any other failure. True when the
// directory itself was made now, and so is empty.
bool make_directory_chain(const std::string& path);

// Creates every directory of `path` between the output directory (its first
// `directory_length` bytes) and the last component. An existing entry must be
// a real directory, not a link to one. Ends the run (73) otherwise.
void make_parent_directories(const std::string& path, size_t directory_length, directory_cache& cache);

}  // namespace ombrix
