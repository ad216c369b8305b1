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
    if (interruptions == child_interruptions::passed_on) pass_interruptions_on(started.interruptions);
    // Nothing the parent has buffered is written twice.
    std::fflush(stdout);
    const pid_t parent = ::getpid();
    started.pid = ::fork();
    if (started.pid == 0) {
        keep_interruptions_here(started.interruptions);
        end_with_parent(parent);
        // No destructor, atexit handler or stdio buffer of the parent's runs
        // twice; everything of the child's own is released before this.
        ::_exit(run_child(work));
    }
    pass_interruptions_to(started.interruptions, started.pid);
    if (started.pid < 0) fail_errno(EX_OSERR, "fork");
    return started;
}

void wait_for_child(child_process& child) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) fail_errno(EX_OSERR, "waitpid");
    }
    stop_passing_interruptions(child.interruptions);
    if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
    if (const int passed_on = interruption_passed_on(); passed_on != 0) end_by_signal(passed_on);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != EX_OK) {
        throw fatal_error{.status = WIFEXITED(status) ? WEXITSTATUS(status) : EX_OSERR, .reported = true};
    }
}

}  // namespace ombrix
