// SPDX-License-Identifier: BSD-2-Clause
// The run's child processes: the one that locates the bundles, and, when a
// run writes several bundles, one writer per bundle. A child never outlives
// the run, and the way it ends is the run's: its failure (already reported
// by it) ends the run with its status, and a signal that ended it ends the
// run the same way, as one process would have ended.
#pragma once

#include "base/signals.hpp"

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace ombrix {

// What SIGINT, SIGTERM and SIGHUP that reach this process do while a child
// runs: end it as ever (the child goes with it), or pass on to the child.
enum class child_interruptions { end_the_run, passed_on };

struct child_process {
    pid_t pid = -1;
    passed_interruptions interruptions;
};

// Forks a child that lives only as long as this process and runs `work` as
// its whole life, exiting with 0 or with the status of the failure `work`
// threw (reported first, as the run would report it), standard output
// flushed. With `passed_on`, from the fork until the child has been waited
// for, SIGINT, SIGTERM and SIGHUP that reach this process are passed on to
// the child, which removes what it has not finished and ends by the signal,
// and so, then, does this process.
[[nodiscard]] child_process start_child(const std::function<void()>& work, child_interruptions interruptions);

// Waits for the child and takes its end as described above.
void wait_for_child(child_process& child);

}  // namespace ombrix
