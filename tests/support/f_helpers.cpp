/*
 * Runs the program through a shell that redirects its streams, and takes a snapshot of a directory
 * as a sorted map, so that two trees compare equal whatever order the directory was read in.
 */
#include "support/f_helpers.hpp"

namespace ombrix::testing {

namespace fs = std::filesystem;

// The shell parses `redirection` as part of the script, so it must be valid shell syntax. With
// `exec` the program replaces the shell, and the result's status is the program's own.
run_result run_ombrix_redirected(const std::string& redirection, const std::vector<std::string>& args,
                                 const run_options& options) {
    // "$0" and "$@" pass the program and its arguments through without any
    // word splitting or globbing by the shell.
    std::vector<std::string> shell_args{"-c", "exec \"$0\" \"$@\" " + redirection, ombrix_binary.string()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell_args, options);
}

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
            // Recorded without being opened, as reading a FIFO with no writer would block.
            tree[name] = "<fifo>";
        } else {
            tree[name] = "<other>";
        }
    }
    return tree;
}

}  // namespace ombrix::testing
