// SPDX-License-Identifier: BSD-2-Clause
#include "base/signals.hpp"

#include "base/diagnostics.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <csignal>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// What the handlers can reach: built or noted before they can run, since a
// handler may only read words, write and exit.
std::string fault_line;
void (*before_fault_exit)() = nullptr;
volatile sig_atomic_t lease_fd = -1;
bool (*interruption_hold)(int) = nullptr;
// The child being waited for; 0 when there is none.
volatile sig_atomic_t waited_for = 0;
volatile sig_atomic_t passed_on = 0;

extern "C" void on_input_fault(int) {
    if (before_fault_exit != nullptr) before_fault_exit();
    write_fully(STDERR_FILENO, fault_line);
    ::_exit(EX_IOERR);
}

// The other process waits until the lease is given up: it is, at once, and
// every check from here on finds it gone. A SIGIO that someone merely sent
// finds the lease whole (a break in progress reads as not held) and is no
// break.
extern "C" void on_lease_break(int) {
    const int saved = errno;
    if (lease_fd >= 0 && !platform::read_lease_held(lease_fd)) platform::give_up_read_lease(lease_fd);
    errno = saved;
}

extern "C" void on_interruption(int signal_number) {
    const int saved = errno;
    if (interruption_hold == nullptr || !interruption_hold(signal_number)) end_by_signal(signal_number);
    errno = saved;
}

extern "C" void pass_interruption_on(int signal_number) {
    const int saved = errno;
    if (waited_for > 0) {
        passed_on = signal_number;
        (void)::kill(static_cast<pid_t>(waited_for), signal_number);
    } else {
        end_by_signal(signal_number);
    }
    errno = saved;
}

sigset_t interrupting_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : interrupting_signals) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

void install_input_fault_handler(const std::string& message, void (*before_exit)()) {
    fault_line = diagnostic_line(message);
    before_fault_exit = before_exit;
    struct sigaction action {};
    action.sa_handler = on_input_fault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
    unblock_signals({SIGBUS});
}

bool install_lease_break_handler(int fd) {
    // SIGIO's default ends the process: handled before the lease exists.
    struct sigaction action {};
    action.sa_handler = on_lease_break;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGIO, &action, nullptr) != 0) return false;
    unblock_signals({SIGIO});
    lease_fd = fd;
    return true;
}

void forget_lease() { lease_fd = -1; }

void install_interruption_handlers(bool (*hold)(int)) {
    interruption_hold = hold;
    // One the caller blocked would never arrive: a run asked to stop would
    // go on to its end.
    unblock_signals(interrupting_signals);
    for (const int signal_number : interrupting_signals) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_interruption;
        action.sa_mask = interrupting_set();
        ::sigaction(signal_number, &action, nullptr);
    }
}

void pass_interruptions_on(passed_interruptions& passed) {
    passed.passing = true;
    for (size_t i = 0; i < interrupting_signals.size(); ++i) {
        const int signal_number = interrupting_signals.begin()[i];
        // A signal ignored when the run began stays ignored, in both.
        if (::sigaction(signal_number, nullptr, &passed.previous[i]) != 0 ||
            passed.previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = pass_interruption_on;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
    const sigset_t held = interrupting_set();
    ::sigprocmask(SIG_BLOCK, &held, &passed.mask_before);
}

void pass_interruptions_to(passed_interruptions& passed, pid_t child) {
    if (!passed.passing) return;
    if (child > 0) waited_for = child;
    // Passed on even where the caller blocked them.
    ::sigprocmask(SIG_SETMASK, &passed.mask_before, nullptr);
    unblock_signals(interrupting_signals);
}

void keep_interruptions_here(const passed_interruptions& passed) {
    // Here nothing is passed on: a signal before the child sets its own
    // handlers ends it.
    if (passed.passing) ::sigprocmask(SIG_SETMASK, &passed.mask_before, nullptr);
}

void stop_passing_interruptions(const passed_interruptions& passed) {
    if (!passed.passing) return;
    waited_for = 0;
    for (size_t i = 0; i < interrupting_signals.size(); ++i) {
        if (passed.previous[i].sa_handler != SIG_IGN) {
            ::sigaction(interrupting_signals.begin()[i], &passed.previous[i], nullptr);
        }
    }
}

int interruption_passed_on() { return passed_on; }

void unblock_signals(std::initializer_list<int> signal_numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : signal_numbers) sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void end_by_signal(int signal_number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    unblock_signals({signal_number});
    ::raise(signal_number);
    // Only a signal whose default is to go on gets here.
    ::_exit(128 + signal_number);
}

}  // namespace ombrix
