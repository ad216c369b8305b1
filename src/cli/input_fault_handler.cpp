// SPDX-License-Identifier: BSD-2-Clause
#include "cli/input_fault_handler.hpp"

#include "base/diagnostics.hpp"
#include "output/unfinished_file.hpp"

#include <csignal>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Built before the handler can run, which may only write and exit; a signal
// handler has no way to reach the run's own state.
std::string fault_line;

extern "C" void on_input_fault(int) {
    remove_unfinished_file();
    write_fully(STDERR_FILENO, fault_line);
    ::_exit(EX_IOERR);
}

}  // namespace

void install_input_fault_handler(const std::string& path) {
    fault_line = diagnostic_line(path + ": input file changed while being read");
    struct sigaction action {};
    action.sa_handler = on_input_fault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace ombrix
