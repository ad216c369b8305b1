// SPDX-License-Identifier: BSD-2-Clause
#include "support/redirected_run.hpp"

namespace ombrix::testing {

run_result run_ombrix_redirected(const std::string& redirection, const std::vector<std::string>& args,
                                 const run_options& options) {
    // "$0" and "$@" pass the program and its arguments through without any
    // word splitting or globbing by the shell.
    std::vector<std::string> shell_args{"-c", "exec \"$0\" \"$@\" " + redirection, ombrix_binary.string()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell_args, options);
}

}  // namespace ombrix::testing
