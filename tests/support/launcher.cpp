// SPDX-License-Identifier: BSD-2-Clause
#include "support/launcher.hpp"

#include <unistd.h>

// Starts a child with exactly the argument list and environment the options give, either by path
// or by a PATH search. Both lists are built before run_child is called, so the callback only has
// to exec.
extern char** environ;

namespace ombrix::testing {

run_result launch(const launch_options& options) {
    const std::string program = options.program.string();
    std::vector<std::string> words{options.argv0};
    words.insert(words.end(), options.args.begin(), options.args.end());
    // These pointers lead into the strings of words, which must not be changed or resized until
    // the child has started.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string path_entry = "PATH=" + options.search_path.value_or("");
    std::vector<char*> env;
    if (options.search_path) env.push_back(path_entry.data());
    env.push_back(nullptr);

    return run_child(options.cwd, standard_input::dev_null, options.timeout, [&] {
        if (program.empty()) {
            // execvp searches the PATH of the environment it runs in.
            environ = env.data();
            ::execvp(options.argv0.c_str(), argv.data());
        } else {
            ::execve(program.c_str(), argv.data(), env.data());
        }
    });
}

}  // namespace ombrix::testing
