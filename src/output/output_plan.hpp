// SPDX-License-Identifier: BSD-2-Clause
// The output directories of a write run, planned together and then made one
// by one.
#pragma once

#include "output/output_directory.hpp"
#include "output/output_tree.hpp"

#include <string>
#include <vector>

namespace ombrix {

// Every bundle's output directory of a write run, planned before the sandbox
// is entered: the existing directories they are made from (their anchors)
// are open, nothing is made.
struct output_plan {
    directory_anchors anchors;
    std::vector<std::string> directories;
    std::vector<output_directory_plan> plans;
    std::vector<size_t> last_user;  // per anchor: the last directory made from it
    size_t cache_capacity = 0;
};

// Plans each directory in turn. A `cache_capacity` of 0 takes it from the
// process's descriptor limit.
[[nodiscard]] output_plan plan_output_trees(std::vector<std::string> directories, size_t cache_capacity = 0);

// Where the run may make and write, for the sandbox: the anchors the
// directories are made from, or are.
[[nodiscard]] std::vector<int> sandbox_directories(const output_plan& plan);

// Makes directory `index` and its missing parents as making each prefix by
// path would (never "/"), opens it, and closes the anchors no later
// directory is made from. Ends the run (73, "mkdir: %s") when a prefix
// cannot be made; a failure to open is kept for the first module, as creating
// below it by path would fail there.
[[nodiscard]] output_tree make_output_tree(output_plan& plan, size_t index);

}  // namespace ombrix
