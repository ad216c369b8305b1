// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_fault_handler.hpp"

#include "base/diagnostics.hpp"
#include "base/input_file.hpp"
#include "base/signals.hpp"

#include <csignal>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Built before the handler can run, which may only write and exit; a signal
// handler has no way to reach the run's own state.
std::string fault_line;
void (*cleanup)() = nullptr;

extern "C" void on_input_fault(int) {
    if (cleanup != nullptr) cleanup();
    write_fully(STDERR_FILENO, fault_line);
    ::_exit(EX_IOERR);
}

}  // namespace

void install_input_fault_handler(const std::string& path, void (*before_exit)()) {
    fault_line = diagnostic_line(input_changed_message(path));
    cleanup = before_exit;
    struct sigaction action {};
    action.sa_handler = on_input_fault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
    // A fault while SIGBUS is blocked kills the process whatever the
    // handler: a caller's mask must not turn a cut into a death by signal.
    unblock_signals({SIGBUS});
}

}  // namespace ombrix
