// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_tree.hpp"

#include "base/diagnostics.hpp"
#include "output/directories.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// How many first directories the existence test remembers.
constexpr size_t max_known_tops = 4096;

// How many directories below the output directory stay open: a few hundred,
// and never more than half of what the process may still open.
size_t open_directory_capacity() {
    constexpr size_t most = 256;
    constexpr size_t least = 8;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const size_t half = limit.rlim_cur > 32 ? static_cast<size_t>(limit.rlim_cur - 32) / 2 : 0;
    return std::clamp(half, least, most);
}

bool names_no_directory(int error) { return error == ENOTDIR || error == ELOOP || error == EMLINK; }

int open_child(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), directory_open_flags | O_NOFOLLOW);
}

// Opens the directory `name` below `parent`, making it when it is absent;
// `text` is its joined path for messages. A directory made by this run has
// no children yet, so below one the making comes first.
open_directory open_or_make(int parent, bool parent_made, const std::string& name, const std::string& text) {
    open_directory level;
    if (!parent_made) {
        level.fd = unique_fd(open_child(parent, name));
        if (level.fd.fd >= 0) return level;
        if (names_no_directory(errno)) fail(EX_CANTCREAT, text + ": not a directory");
        // Absent, or there and closed to us: making it tells which, as mkdir would.
    }
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        level.made = true;
    } else if (errno != EEXIST) {
        fail_errno(EX_CANTCREAT, "mkdir: " + text);
    }
    level.fd = unique_fd(open_child(parent, name));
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
    tree.capacity = open_directory_capacity();
    tree.recent.reserve(tree.capacity);
    return tree;
}

namespace {

open_directory* find_open(output_tree& tree, std::string_view path) {
    const auto found = tree.index.find(path);
    return found == tree.index.end() ? nullptr : &tree.recent[found->second];
}

open_directory& keep_open(output_tree& tree, open_directory entry) {
    size_t slot = tree.recent.size();
    if (slot < tree.capacity) {
        tree.recent.push_back(std::move(entry));
    } else {
        slot = 0;
        for (size_t i = 1; i < tree.recent.size(); ++i) {
            if (tree.recent[i].used < tree.recent[slot].used) slot = i;
        }
        tree.index.erase(tree.recent[slot].path);
        tree.recent[slot] = std::move(entry);
    }
    tree.index.emplace(tree.recent[slot].path, slot);
    return tree.recent[slot];
}

}  // namespace

output_parent make_parent_directories(output_tree& tree, const std::string& path) {
    // Directories lie between `below` and the last "/"; the file's name after it.
    const size_t last_slash = path.rfind('/');
    const std::string_view leaf = std::string_view(path).substr(last_slash + 1);
    if (tree.root.fd < 0) report_root_error(tree, path, path.find('/', tree.below));
    if (last_slash < tree.below) return {tree.root.fd, leaf};
    const std::string_view parent_path = std::string_view(path).substr(tree.below, last_slash - tree.below);

    // The nearest directory of the path that is still open, from the parent up.
    size_t end = parent_path.size();
    open_directory* from = find_open(tree, parent_path);
    while (from == nullptr && end > 0) {
        const size_t slash = parent_path.rfind('/', end - 1);
        end = slash == std::string_view::npos ? 0 : slash;
        if (end > 0) from = find_open(tree, parent_path.substr(0, end));
    }
    int parent = from != nullptr ? from->fd.fd : tree.root.fd;
    bool parent_made = from != nullptr && from->made;
    if (from != nullptr) from->used = ++tree.clock;

    // Then one component at a time down to the parent.
    for (size_t start = from != nullptr ? end + 1 : 0; start <= parent_path.size();) {
        size_t slash = parent_path.find('/', start);
        if (slash == std::string_view::npos) slash = parent_path.size();
        open_directory entry = open_or_make(parent, parent_made, std::string(parent_path.substr(start, slash - start)),
                                            path.substr(0, tree.below + slash));
        entry.path = std::string(parent_path.substr(0, slash));
        entry.used = ++tree.clock;
        open_directory& kept = keep_open(tree, std::move(entry));
        parent = kept.fd.fd;
        parent_made = kept.made;
        start = slash + 1;
    }
    return {parent, leaf};
}

bool target_exists(output_tree& tree, const std::string& path) {
    if (tree.root.fd < 0) return false;
    const std::string relative = path.substr(tree.below);
    // Most modules share their first directory: once it is known to be
    // absent, so is everything below it, without asking again.
    const size_t first_slash = relative.find('/');
    if (first_slash != std::string::npos && first_slash < NAME_MAX) {
        const std::string_view top = std::string_view(relative).substr(0, first_slash);
        auto known = tree.tops.find(top);
        if (known == tree.tops.end()) {
            if (tree.tops.size() >= max_known_tops) tree.tops.clear();
            const std::string name(top);
            known = tree.tops.emplace(name, ::faccessat(tree.root.fd, name.c_str(), F_OK, 0) == 0).first;
        }
        if (!known->second) return false;
    }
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
