// SPDX-License-Identifier: BSD-2-Clause
#include "support/file_tree.hpp"

#include "support/process.hpp"

namespace ombrix::testing {

namespace fs = std::filesystem;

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

}  // namespace ombrix::testing
