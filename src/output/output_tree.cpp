// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_tree.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"
#include "output/make_or_enter.hpp"
#include "output/target_failure.hpp"

#include <algorithm>
#include <sysexits.h>

namespace ombrix {

namespace {

// Opens the directory `name` below `parent`, making it when it is absent;
// the first `end` bytes of `path` name it in messages. A directory made by
// this run has no children yet, so below one the making comes first.
open_directory open_or_make(output_tree& tree, int parent, bool parent_made, const std::string& name,
                            const std::string& path, size_t end) {
    entered_directory step =
        make_or_enter(parent, name, parent_made ? making::first : making::when_absent,
                      [&] { return open_in_parent({parent, {}, &tree}, [&] { return enter_directory(parent, name); }); });
    if (step.opened.fd >= 0) {
        open_directory level;
        level.opened = std::move(step.opened);
        level.made = step.made;
        return level;
    }
    const std::string shown = path.substr(0, end);
    if (step.making_failed) fail_mkdir(escape_for_display(shown), step.error);
    if (names_no_directory(step.error)) fail_not_a_directory(shown);
    fail_on_target(EX_CANTCREAT, shown, step.error);
}

// What creating the module's first directory, or else its file, by path
// would have said.
[[noreturn]] void report_unopened_directory(const output_tree& tree, const output_path& path) {
    const size_t first_slash = path.text.find('/', path.relative_start);
    if (first_slash != std::string::npos) {
        fail_mkdir(escape_for_display(path.text.substr(0, first_slash)), tree.error);
    }
    fail_errno(EX_CANTCREAT, escape_for_display(path.text), tree.error);
}

}  // namespace

output_tree tree_below(std::string directory, made_directory made, size_t cache_capacity) {
    output_tree tree;
    tree.directory = std::move(directory);
    tree.opened = std::move(made.opened);
    tree.error = made.error;
    tree.made_now = made.made_now;
    tree.cache.capacity = std::max<size_t>(cache_capacity != 0 ? cache_capacity : capacity_from_limit(), 1);
    return tree;
}

output_tree open_output_tree(std::string directory, size_t cache_capacity) {
    directory_anchors anchors;
    const output_directory_plan plan = plan_output_directory(directory, anchors);
    made_directory opened = make_planned_directory(plan, anchors, directory, directory_action::open_only);
    return tree_below(std::move(directory), std::move(opened), cache_capacity);
}

output_parent make_parent_directories(output_tree& tree, const output_path& path) {
    const std::string& text = path.text;
    // Directories lie between `relative_start` and the last "/"; the file's name after it.
    const size_t last_slash = text.rfind('/');
    const std::string_view file_name = std::string_view(text).substr(last_slash + 1);
    if (tree.opened.fd < 0) report_unopened_directory(tree, path);
    int parent = tree.opened.fd;
    if (last_slash == std::string::npos || last_slash < path.relative_start) return {parent, file_name, &tree};

    // One component at a time, from the output directory down, each found
    // among the open ones by its parent's number and its name.
    uint64_t parent_number = 0;
    bool parent_made = false;
    for (size_t start = path.relative_start; start <= last_slash;) {
        const size_t slash = text.find('/', start);
        // Making this directory by its joined path would fail so.
        if (too_long_for_a_path(slash)) fail_mkdir(escape_for_display(text.substr(0, slash)), ENAMETOOLONG);
        const std::string_view name = std::string_view(text).substr(start, slash - start);
        open_directory* entry = find_directory(tree.cache, parent_number, name);
        if (entry == nullptr) {
            entry = &keep_directory(tree.cache, parent_number, name,
                                    open_or_make(tree, parent, parent_made, std::string(name), text, slash));
        }
        parent = entry->opened.fd;
        parent_number = entry->number;
        parent_made = entry->made;
        start = slash + 1;
    }
    return {parent, file_name, &tree};
}

size_t open_directory_count(const output_tree& tree) { return tree.cache.recent.size(); }

}  // namespace ombrix
