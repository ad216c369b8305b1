// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_tree.hpp"

#include "base/diagnostics.hpp"
#include "output/directories.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Deep chains keep this many outer levels and the innermost one open, so a
// hostile thousand-level chain needs no thousand descriptors.
constexpr size_t open_levels = 32;

bool names_no_directory(int error) { return error == ENOTDIR || error == ELOOP || error == EMLINK; }

int open_child(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), directory_open_flags | O_NOFOLLOW);
}

// Opens the directory `name` below `parent`, making it when it is absent;
// `text` is its joined path for messages. A directory made by this run has
// no children yet, so below one the making comes first.
output_level open_or_make(int parent, bool parent_made, std::string name, const std::string& text) {
    output_level level{std::move(name), {}, false};
    if (!parent_made) {
        level.fd = unique_fd(open_child(parent, level.name));
        if (level.fd.fd >= 0) return level;
        if (names_no_directory(errno)) fail(EX_CANTCREAT, text + ": not a directory");
        // Absent, or there and closed to us: making it tells which, as mkdir would.
    }
    if (::mkdirat(parent, level.name.c_str(), 0777) == 0) {
        level.made = true;
    } else if (errno != EEXIST) {
        fail_errno(EX_CANTCREAT, "mkdir: " + text);
    }
    level.fd = unique_fd(open_child(parent, level.name));
    if (level.fd.fd >= 0) return level;
    if (names_no_directory(errno)) fail(EX_CANTCREAT, text + ": not a directory");
    fail_errno(EX_CANTCREAT, text);
}

// What creating the module's first directory, or else its file, by path
// would have said.
[[noreturn]] void report_root_error(const output_tree& tree, const std::string& path, size_t first_slash) {
    if (first_slash != std::string::npos) {
        fail_errno(EX_CANTCREAT, "mkdir: " + path.substr(0, first_slash), tree.root_error);
    }
    fail_errno(EX_CANTCREAT, path, tree.root_error);
}

}  // namespace

output_tree output_tree_of(std::string directory) {
    output_tree tree;
    tree.below = directory.size() + (directory.empty() || directory.back() != '/' ? 1 : 0);
    tree.directory = std::move(directory);
    return tree;
}

output_tree open_output_tree(const output_base& base, std::string directory) {
    output_tree tree = output_tree_of(std::move(directory));
    tree.root = unique_fd(
        ::openat(base_descriptor(base), path_from_base(base, tree.directory).c_str(), directory_open_flags));
    if (tree.root.fd < 0) tree.root_error = errno;
    return tree;
}

output_parent make_parent_directories(output_tree& tree, const std::string& path) {
    // Directories lie between `below` and the last "/"; the file's name after it.
    const size_t last_slash = path.rfind('/');
    if (tree.root.fd < 0) report_root_error(tree, path, path.find('/', tree.below));

    // The levels that the module before opened stay while this path shares them.
    size_t depth = 0;
    size_t start = tree.below;
    while (start < last_slash && depth < tree.levels.size()) {
        const size_t slash = path.find('/', start);
        if (tree.levels[depth].name != std::string_view(path).substr(start, slash - start)) break;
        ++depth;
        start = slash + 1;
    }
    tree.levels.resize(depth);
    // A closed level cannot be a parent: walk again from the deepest open one.
    while (!tree.levels.empty() && tree.levels.back().fd.fd < 0) {
        start -= tree.levels.back().name.size() + 1;
        tree.levels.pop_back();
    }

    while (start < last_slash) {
        const size_t slash = path.find('/', start);
        const bool has_parent = !tree.levels.empty();
        const int parent = has_parent ? tree.levels.back().fd.fd : tree.root.fd;
        const bool parent_made = has_parent && tree.levels.back().made;
        tree.levels.push_back(
            open_or_make(parent, parent_made, path.substr(start, slash - start), path.substr(0, slash)));
        // Keep the outer levels and the newest one; close what lies between.
        if (tree.levels.size() > open_levels + 1) tree.levels[tree.levels.size() - 2].fd = unique_fd();
        start = slash + 1;
    }
    return {tree.levels.empty() ? tree.root.fd : tree.levels.back().fd.fd,
            std::string_view(path).substr(last_slash + 1)};
}

bool target_exists(const output_tree& tree, const std::string& path) {
    if (tree.root.fd < 0) return false;
    const std::string relative = path.substr(tree.below);
    if (relative.size() < PATH_MAX) return ::faccessat(tree.root.fd, relative.c_str(), F_OK, 0) == 0;
    // Too long for one lookup: one directory at a time, links followed.
    unique_fd parent;
    int at = tree.root.fd;
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string name = relative.substr(start, slash - start);
        parent = unique_fd(::openat(at, name.c_str(), directory_open_flags));
        if (parent.fd < 0) return false;
        at = parent.fd;
        start = slash + 1;
    }
    return ::faccessat(at, relative.c_str() + start, F_OK, 0) == 0;
}

}  // namespace ombrix
