// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_tree.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>
#include <unordered_map>

namespace ombrix {

namespace {

struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A directory kept open, found by its parent's number and its own name, so
// that finding a module's directory costs the length of its path, however
// deep, and nothing per level is copied or hashed twice.
struct open_directory {
    std::string key;      // the parent's number, then the name
    uint64_t number = 0;  // never reused: a directory opened again is a new one
    unique_fd opened;
    bool made = false;    // made by this run, so nothing below it can exist yet
    uint64_t used = 0;    // when it was last on a module's way, to forget the oldest
};

// How many first directories the existence test remembers.
constexpr size_t max_known_tops = 4096;

// A few hundred, and never more than half of what the process may still
// open; fewer once the process has run out of descriptors.
size_t capacity_from_limit() {
    constexpr size_t most = 256;
    constexpr size_t least = 8;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const size_t half = limit.rlim_cur > 32 ? static_cast<size_t>(limit.rlim_cur - 32) / 2 : 0;
    return std::clamp(half, least, most);
}

}  // namespace

struct directory_cache {
    // The most recently used directories: modules of one directory often lie
    // apart in a bundle, and a hostile chain of a thousand levels still needs
    // no thousand descriptors.
    std::vector<open_directory> recent;
    std::unordered_map<std::string, size_t, text_hash, std::equal_to<>> index;  // key -> entry
    size_t capacity = 1;
    uint64_t clock = 0;
    uint64_t numbers = 0;  // the output directory is number 0
    std::string scratch;   // the key being looked up
    // Whether each first directory below the output directory exists, as far
    // as the existence test has asked: nothing lies below an absent one.
    std::unordered_map<std::string, bool, text_hash, std::equal_to<>> tops;
};

output_tree::output_tree() : cache(std::make_unique<directory_cache>()) {}
output_tree::output_tree(output_tree&&) noexcept = default;
output_tree& output_tree::operator=(output_tree&&) noexcept = default;
output_tree::~output_tree() = default;

namespace {

// Opens the directory `name` below `parent`, never through a link.
unique_fd open_child(output_tree& tree, int parent, const std::string& name) {
    return open_in_parent({parent, {}, &tree},
                          [&] { return unique_fd(::openat(parent, name.c_str(), directory_open_flags | O_NOFOLLOW)); });
}

// Opens the directory `name` below `parent`, making it when it is absent;
// the first `end` bytes of `path` name it in messages. A directory made by
// this run has no children yet, so below one the making comes first.
open_directory open_or_make(output_tree& tree, int parent, bool parent_made, const std::string& name,
                            const std::string& path, size_t end) {
    const auto shown = [&] { return escape_for_display(path.substr(0, end)); };
    open_directory level;
    if (!parent_made) {
        level.opened = open_child(tree, parent, name);
        if (level.opened.fd >= 0) return level;
        if (names_no_directory(errno)) fail(EX_CANTCREAT, shown() + ": not a directory");
        // Absent, or there and closed to us: making it tells which, as mkdir would.
    }
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        level.made = true;
    } else if (errno != EEXIST) {
        fail_mkdir(shown(), errno);
    }
    level.opened = open_child(tree, parent, name);
    if (level.opened.fd >= 0) return level;
    if (names_no_directory(errno)) fail(EX_CANTCREAT, shown() + ": not a directory");
    fail_errno(EX_CANTCREAT, shown());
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

void set_key(std::string& key, uint64_t parent, std::string_view name) {
    key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    key.append(name);
}

// Keeps `entry` in the slot of the least recently used one when all slots
// are taken, and gives its slot. The walk holds no entry across this call, only
// the descriptor it goes on from, which it no longer needs once the child is
// open: so any capacity, even 1, is safe.
size_t keep_open(directory_cache& cache, open_directory entry) {
    size_t slot = cache.recent.size();
    if (slot < cache.capacity) {
        cache.recent.push_back(std::move(entry));
    } else {
        slot = 0;
        for (size_t i = 1; i < cache.recent.size(); ++i) {
            if (cache.recent[i].used < cache.recent[slot].used) slot = i;
        }
        cache.index.erase(cache.recent[slot].key);
        cache.recent[slot] = std::move(entry);
    }
    cache.index.emplace(cache.recent[slot].key, slot);
    return slot;
}

}  // namespace

output_tree walk_below(std::string directory, made_directory made, size_t cache_capacity) {
    output_tree tree;
    tree.directory = std::move(directory);
    tree.opened = std::move(made.opened);
    tree.error = made.error;
    tree.made_now = made.made_now;
    tree.cache->capacity = std::max<size_t>(cache_capacity != 0 ? cache_capacity : capacity_from_limit(), 1);
    return tree;
}

output_tree open_output_tree(std::string directory, size_t cache_capacity) {
    directory_anchors anchors;
    const output_directory_plan plan = plan_output_directory(directory, anchors);
    made_directory opened = make_planned_directory(plan, anchors, directory, directory_action::open_only);
    return walk_below(std::move(directory), std::move(opened), cache_capacity);
}

void release_spare_directories(output_tree& tree, int keep) {
    directory_cache& cache = *tree.cache;
    const size_t before = cache.recent.size();
    std::vector<open_directory> kept;
    for (open_directory& entry : cache.recent) {
        if (entry.opened.fd == keep) kept.push_back(std::move(entry));
    }
    cache.recent = std::move(kept);
    cache.index.clear();
    for (size_t slot = 0; slot < cache.recent.size(); ++slot) cache.index.emplace(cache.recent[slot].key, slot);
    cache.capacity = std::max<size_t>(1, std::min(cache.capacity, before / 2));
}

output_parent make_parent_directories(output_tree& tree, const output_path& path) {
    const std::string& text = path.text;
    // Directories lie between `relative_start` and the last "/"; the file's name after it.
    const size_t last_slash = text.rfind('/');
    const std::string_view leaf = std::string_view(text).substr(last_slash + 1);
    if (tree.opened.fd < 0) report_unopened_directory(tree, path);
    int parent = tree.opened.fd;
    if (last_slash == std::string::npos || last_slash < path.relative_start) return {parent, leaf, &tree};

    // One component at a time, from the output directory down, each found
    // among the open ones by its parent's number and its name.
    directory_cache& cache = *tree.cache;
    uint64_t parent_number = 0;
    bool parent_made = false;
    for (size_t start = path.relative_start; start <= last_slash;) {
        const size_t slash = text.find('/', start);
        // Making this directory by its joined path would fail so.
        if (too_long_for_a_path(slash)) fail_mkdir(escape_for_display(text.substr(0, slash)), ENAMETOOLONG);
        const std::string_view name = std::string_view(text).substr(start, slash - start);
        set_key(cache.scratch, parent_number, name);
        const auto found = cache.index.find(std::string_view(cache.scratch));
        size_t slot = 0;
        if (found != cache.index.end()) {
            slot = found->second;
        } else {
            open_directory entry = open_or_make(tree, parent, parent_made, std::string(name), text, slash);
            entry.key = cache.scratch;
            entry.number = ++cache.numbers;
            slot = keep_open(cache, std::move(entry));
        }
        open_directory& entry = cache.recent[slot];
        entry.used = ++cache.clock;
        parent = entry.opened.fd;
        parent_number = entry.number;
        parent_made = entry.made;
        start = slash + 1;
    }
    return {parent, leaf, &tree};
}

namespace {

// Under capability mode a lookup that would leave the output directory
// fails as not capable, and where the link leads cannot be asked. A link in
// the middle of the path is then no target, as on Linux, where the writer
// refuses it at its turn; a link at the last name counts as there.
bool exists_at(int directory, const char* relative) {
    if (::faccessat(directory, relative, F_OK, 0) == 0) return true;
    if (platform::refused_by_capability_mode(errno)) return parents_are_directories(directory, relative);
    return false;
}

}  // namespace

bool parents_are_directories(int directory, std::string_view relative) {
    // Each prefix is looked up only after the one above it was found to be
    // a directory itself, so no link is ever followed.
    std::string prefix;
    for (size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
        prefix.assign(relative.substr(0, slash));
        struct stat status {};
        if (::fstatat(directory, prefix.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) {
            return false;
        }
    }
    return true;
}

bool target_exists(output_tree& tree, const output_path& path) {
    // access(2) on the whole joined path could not look it up.
    if (tree.opened.fd < 0 || too_long_for_a_path(path.text.size())) return false;
    const char* relative = path.text.c_str() + path.relative_start;
    // Most modules share their first directory: once it is known to be
    // absent, so is everything below it, without asking again.
    const char* first_slash = std::strchr(relative, '/');
    if (first_slash != nullptr) {
        directory_cache& cache = *tree.cache;
        const std::string_view top(relative, static_cast<size_t>(first_slash - relative));
        auto known = cache.tops.find(top);
        if (known == cache.tops.end()) {
            if (cache.tops.size() >= max_known_tops) cache.tops.clear();
            const std::string name(top);
            known = cache.tops.emplace(name, exists_at(tree.opened.fd, name.c_str())).first;
        }
        if (!known->second) return false;
    }
    return exists_at(tree.opened.fd, relative);
}

size_t open_directory_count(const output_tree& tree) { return tree.cache->recent.size(); }

}  // namespace ombrix
