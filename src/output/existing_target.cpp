// SPDX-License-Identifier: BSD-2-Clause
#include "output/existing_target.hpp"

#include "output/target_failure.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// How many first directories the existence test remembers.
constexpr size_t max_known_first_directories = 4096;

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
        const std::string_view top(relative, static_cast<size_t>(first_slash - relative));
        auto known = tree.first_directories.find(top);
        if (known == tree.first_directories.end()) {
            if (tree.first_directories.size() >= max_known_first_directories) tree.first_directories.clear();
            const std::string name(top);
            known = tree.first_directories.emplace(name, exists_at(tree.opened.fd, name.c_str())).first;
        }
        if (!known->second) return false;
    }
    return exists_at(tree.opened.fd, relative);
}

bool may_replace(int directory, const std::string& file_name, const std::string& path, const input_file* input,
                 bool force) {
    if (!force) fail_target_exists(path);
    struct stat status {};
    if (::fstatat(directory, file_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        fail_on_target(EX_CANTCREAT, path, errno);
    }
    if (S_ISLNK(status.st_mode)) fail_on_target(EX_CANTCREAT, path, "is a symbolic link");
    if (S_ISDIR(status.st_mode)) fail_on_target(EX_CANTCREAT, path, EISDIR);
    if (!S_ISREG(status.st_mode)) fail_on_target(EX_CANTCREAT, path, "not a regular file");
    if (input != nullptr && status.st_dev == input->identity.device && status.st_ino == input->identity.inode) {
        fail_on_target(EX_CANTCREAT, path, "is the input file");
    }
    return true;
}

}  // namespace ombrix
