// SPDX-License-Identifier: BSD-2-Clause
#include "support/file_tree.hpp"

#include "support/process.hpp"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace ombrix::testing {

namespace fs = std::filesystem;

// Uses each entry's own status rather than its target's, so a link to a directory is recorded as a
// link, and the iterator doesn't descend into it by default.
file_tree tree_below(const fs::path& dir) {
    file_tree tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(dir).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[name] = "-> " + fs::read_symlink(it->path()).generic_string();
        } else if (fs::is_directory(status)) {
            tree[name + "/"] = "";
        } else if (fs::is_regular_file(status)) {
            tree[name] = read_file(it->path());
        } else if (fs::is_fifo(status)) {
            tree[name] = "<fifo>";
        } else {
            tree[name] = "<other>";
        }
    }
    return tree;
}

// Makes a string to compare before and after a run, not to parse: nanoseconds aren't padded, so 5
// s and 7 ns reads "5.7".
std::string file_metadata(const fs::path& path) {
    struct stat status {};
    // Follows symbolic links, and any failure gives "gone", not just a missing file.
    if (::stat(path.c_str(), &status) != 0) return "gone";
    std::string attributes = "xattrs";
#if defined(__linux__)
    char names[256];
    // Records the byte length of the list of attribute names, or -1 on failure, including a list
    // over 256 bytes.
    attributes += " " + std::to_string(::listxattr(path.c_str(), names, sizeof names));
#endif
    return std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) +
           " " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
           std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) + " " + attributes;
}

}  // namespace ombrix::testing
