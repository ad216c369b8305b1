// SPDX-License-Identifier: BSD-2-Clause
#include "sandbox/child_process.hpp"

#include "base/diagnostics.hpp"
#include "base/signals.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The child being waited for, for the handler; 0 when there is none.
volatile sig_atomic_t waited_for = 0;
// The interruption passed on to it: this process ends by it too, also when
// the child had finished before it came.
volatile sig_atomic_t forwarded = 0;

extern "C" void forward_interruption(int signal_number) {
    const int saved = errno;
    if (waited_for > 0) {
        forwarded = signal_number;
        (void)::kill(static_cast<pid_t>(waited_for), signal_number);
    } else {
        end_by_signal(signal_number);
    }
    errno = saved;
}

// A parent ended by a signal takes the child along, before it could print
// anything more. A parent that is gone already (before the request took
// effect) is seen in getppid.
void end_with_parent(pid_t parent) {
    (void)platform::end_with_parent();
    if (::getppid() != parent) ::_exit(EX_OSERR);
}

int run_child(const std::function<void()>& work) {
    int status = EX_OK;
    try {
        work();
    } catch (...) {
        status = report_current_failure();
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

child_process start_child(const std::function<void()>& work, child_interruptions interruptions) {
    child_process started;
    started.forwarding = interruptions == child_interruptions::passed_on;
    // Held back from before the fork until the child's number is known, so
    // that none is lost or taken for the parent's own.
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    for (const int signal_number : interrupting_signals) sigaddset(&held, signal_number);
    if (started.forwarding) {
        for (size_t i = 0; i < interrupting_signals.size(); ++i) {
            const int signal_number = interrupting_signals.begin()[i];
            // A signal ignored when the run began stays ignored, in both.
            if (::sigaction(signal_number, nullptr, &started.previous[i]) != 0 ||
                started.previous[i].sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = forward_interruption;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signal_number, &action, nullptr);
        }
        ::sigprocmask(SIG_BLOCK, &held, &before);
    }
    // Nothing the parent has buffered is written twice.
    std::fflush(stdout);
    const pid_t parent = ::getpid();
    started.pid = ::fork();
    if (started.pid == 0) {
        // Here nothing is forwarded: a signal before the child sets its own
        // handlers ends it.
        if (started.forwarding) ::sigprocmask(SIG_SETMASK, &before, nullptr);
        end_with_parent(parent);
        // No destructor, atexit handler or stdio buffer of the parent's runs
        // twice; everything of the child's own is released before this.
        ::_exit(run_child(work));
    }
    if (started.forwarding) {
        if (started.pid > 0) waited_for = started.pid;
        // Passed on even where the caller blocked them.
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        unblock_signals(interrupting_signals);
    }
    if (started.pid < 0) fail_errno(EX_OSERR, "fork");
    return started;
}

void wait_for_child(child_process& child) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) fail_errno(EX_OSERR, "waitpid");
    }
    if (child.forwarding) {
        waited_for = 0;
        for (size_t i = 0; i < interrupting_signals.size(); ++i) {
            if (child.previous[i].sa_handler != SIG_IGN) {
                ::sigaction(interrupting_signals.begin()[i], &child.previous[i], nullptr);
            }
        }
    }
    if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
    if (forwarded != 0) end_by_signal(forwarded);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != EX_OK) {
        throw fatal_error{.status = WIFEXITED(status) ? WEXITSTATUS(status) : EX_OSERR, .reported = true};
    }
}

}  // namespace ombrix
