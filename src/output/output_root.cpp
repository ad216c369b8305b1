// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_tree.hpp"

#include "base/diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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
// and never more than half of what the process may still open. Fewer once
// the process has run out of descriptors.
size_t open_directory_capacity() {
    constexpr size_t most = 256;
    constexpr size_t least = 8;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const size_t half = limit.rlim_cur > 32 ? static_cast<size_t>(limit.rlim_cur - 32) / 2 : 0;
    return std::clamp(half, least, most);
}

bool names_no_directory(int error) { return error == ENOTDIR || error == ELOOP || error == EMLINK; }

// Opens the directory `name` below `parent`, once more after closing the
// directories kept for later when the process has no descriptor left.
int open_child(output_tree& tree, int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), directory_open_flags | O_NOFOLLOW);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        release_spare_directories(tree, parent);
        fd = ::openat(parent, name.c_str(), directory_open_flags | O_NOFOLLOW);
    }
    return fd;
}

// Opens the directory `name` below `parent`, making it when it is absent;
// the first `end` bytes of `path` name it in messages. A directory made by
// this run has no children yet, so below one the making comes first.
open_directory open_or_make(output_tree& tree, int parent, bool parent_made, const std::string& name,
                            const std::string& path, size_t end) {
    open_directory level;
    if (!parent_made) {
        level.fd = unique_fd(open_child(tree, parent, name));
        if (level.fd.fd >= 0) return level;
        if (names_no_directory(errno)) fail(EX_CANTCREAT, path.substr(0, end) + ": not a directory");
        // Absent, or there and closed to us: making it tells which, as mkdir would.
    }
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        level.made = true;
    } else if (errno != EEXIST) {
        fail_errno(EX_CANTCREAT, "mkdir: " + path.substr(0, end));
    }
    level.fd = unique_fd(open_child(tree, parent, name));
    if (level.fd.fd >= 0) return level;
    if (names_no_directory(errno)) fail(EX_CANTCREAT, path.substr(0, end) + ": not a directory");
    fail_errno(EX_CANTCREAT, path.substr(0, end));
}

// What creating the module's first directory, or else its file, by path
// would have said.
[[noreturn]] void report_root_error(const output_tree& tree, const std::string& path, size_t first_slash) {
    if (first_slash != std::string::npos) {
        fail_errno(EX_CANTCREAT, "mkdir: " + path.substr(0, first_slash), tree.root_error);
    }
    fail_errno(EX_CANTCREAT, path, tree.root_error);
}

void set_key(std::string& key, uint64_t parent, std::string_view name) {
    key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    key.append(name);
}

// Keeps `entry` in place of the least recently used one when all places
// are taken; gives its place.
size_t keep_open(output_tree& tree, open_directory entry) {
    size_t slot = tree.recent.size();
    if (slot < std::max<size_t>(tree.capacity, 1)) {
        tree.recent.push_back(std::move(entry));
    } else {
        slot = 0;
        for (size_t i = 1; i < tree.recent.size(); ++i) {
            if (tree.recent[i].used < tree.recent[slot].used) slot = i;
        }
        tree.index.erase(tree.recent[slot].key);
        tree.recent[slot] = std::move(entry);
    }
    tree.index.emplace(tree.recent[slot].key, slot);
    return slot;
}

}  // namespace

output_tree output_tree_of(std::string directory) {
    output_tree tree;
    tree.below = directory.size() + (directory.empty() || directory.back() != '/' ? 1 : 0);
    tree.directory = std::move(directory);
    return tree;
}

output_tree open_output_tree(unique_fd root, int error, std::string directory) {
    output_tree tree = output_tree_of(std::move(directory));
    tree.root = std::move(root);
    if (tree.root.fd < 0) tree.root_error = error;
    tree.capacity = open_directory_capacity();
    return tree;
}

output_tree open_output_tree(std::string directory) {
    unique_fd root(::open(directory.empty() ? "/" : directory.c_str(), directory_open_flags));
    const int error = errno;
    return open_output_tree(std::move(root), error, std::move(directory));
}

void release_spare_directories(output_tree& tree, int keep) {
    const size_t before = tree.recent.size();
    std::vector<open_directory> kept;
    for (open_directory& entry : tree.recent) {
        if (entry.fd.fd == keep) kept.push_back(std::move(entry));
    }
    tree.recent = std::move(kept);
    tree.index.clear();
    for (size_t slot = 0; slot < tree.recent.size(); ++slot) tree.index.emplace(tree.recent[slot].key, slot);
    tree.capacity = std::max<size_t>(1, std::min(tree.capacity, before / 2));
}

output_parent make_parent_directories(output_tree& tree, const std::string& path) {
    // Directories lie between `below` and the last "/"; the file's name after it.
    const size_t last_slash = path.rfind('/');
    const std::string_view leaf = std::string_view(path).substr(last_slash + 1);
    if (tree.root.fd < 0) report_root_error(tree, path, path.find('/', tree.below));
    int parent = tree.root.fd;
    if (last_slash == std::string::npos || last_slash < tree.below) return {parent, leaf, &tree};

    // One component at a time, from the output directory down, each found
    // among the open ones by its parent's number and its name.
    uint64_t parent_number = 0;
    bool parent_made = false;
    for (size_t start = tree.below; start <= last_slash;) {
        const size_t slash = path.find('/', start);
        // Making this directory by its joined path would fail so.
        if (slash >= PATH_MAX) fail_errno(EX_CANTCREAT, "mkdir: " + path.substr(0, slash), ENAMETOOLONG);
        const std::string_view name = std::string_view(path).substr(start, slash - start);
        set_key(tree.scratch, parent_number, name);
        const auto found = tree.index.find(std::string_view(tree.scratch));
        size_t slot = 0;
        if (found != tree.index.end()) {
            slot = found->second;
        } else {
            open_directory entry = open_or_make(tree, parent, parent_made, std::string(name), path, slash);
            entry.key = tree.scratch;
            entry.number = ++tree.numbers;
            slot = keep_open(tree, std::move(entry));
        }
        open_directory& entry = tree.recent[slot];
        entry.used = ++tree.clock;
        parent = entry.fd.fd;
        parent_number = entry.number;
        parent_made = entry.made;
        start = slash + 1;
    }
    return {parent, leaf, &tree};
}

bool target_exists(output_tree& tree, const std::string& path) {
    // access(2) on the whole joined path could not look it up.
    if (tree.root.fd < 0 || path.size() >= PATH_MAX) return false;
    const char* relative = path.c_str() + std::min(tree.below, path.size());
    // Most modules share their first directory: once it is known to be
    // absent, so is everything below it, without asking again.
    const char* first_slash = std::strchr(relative, '/');
    if (first_slash != nullptr) {
        const std::string_view top(relative, static_cast<size_t>(first_slash - relative));
        auto known = tree.tops.find(top);
        if (known == tree.tops.end()) {
            if (tree.tops.size() >= max_known_tops) tree.tops.clear();
            const std::string name(top);
            known = tree.tops.emplace(name, ::faccessat(tree.root.fd, name.c_str(), F_OK, 0) == 0).first;
        }
        if (!known->second) return false;
    }
    return ::faccessat(tree.root.fd, relative, F_OK, 0) == 0;
}

}  // namespace ombrix
