// SPDX-License-Identifier: BSD-2-Clause
// Every signal handler of the program is installed here, and nowhere else.
// A caller's mask must not keep a signal the run relies on from it, and a
// process that caught one ends by it, so that whoever waits for it sees the
// signal, not an exit with the status such an end shows.
//
// Which handler each kind of process has, and from when:
//
// | process | SIGBUS | SIGIO | SIGINT, SIGTERM, SIGHUP |
// |---|---|---|---|
// | every run, before the input is opened | the input was cut: the unfinished file removed, the changed-input message, 74 (install_input_fault_handler) | | as the caller left them: an ignored one stays ignored, any other ends the run |
// | every run holding a read lease, from before it is taken | | a lease break: the lease given up at once (install_lease_break_handler) | |
// | the locating child | the run's | the run's | as the caller left them |
// | a writer: the run itself when it writes one bundle, else each writer child, before the bundle is read | | | while a file is unfinished, held until the writer's next step, which removes the file and ends by the signal; else the end by it (install_interruption_handlers) |
// | the run while it waits for a writer | | | passed on to the writer; the run then ends by it too (pass_interruptions_on) |
//
// The handlers' state is what a handler can reach: a few words noted here,
// and the hooks their owners give.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string>
#include <sys/types.h>

namespace ombrix {

// The signals that interrupt a run: it removes the file it has not finished,
// passes them on to a writer it waits for, and ends by them.
inline constexpr std::initializer_list<int> interrupting_signals{SIGINT, SIGTERM, SIGHUP};

// From here on a fault (SIGBUS) calls `before_exit` (which must be safe in
// a signal handler) and ends the run (74) with `message`, the input's
// changed-input message. Unblocked should the caller have blocked it: a
// fault while SIGBUS is blocked kills the process whatever the handler.
void install_input_fault_handler(const std::string& message, void (*before_exit)());

// Handles SIGIO, by which the kernel tells of a break of the lease on `fd`,
// and unblocks it, before the lease exists; false when it cannot be
// handled, and then no lease may be taken. forget_lease() when none was.
bool install_lease_break_handler(int fd);
void forget_lease();

// A writer's: an interruption that `hold` takes (it returns true while a
// file is unfinished, and its owner ends the run at its next step) waits;
// any other ends the run at once. An ignored signal stays ignored.
void install_interruption_handlers(bool (*hold)(int signal_number));

// While a child runs: interruptions that reach this process are passed on
// to it, and once it has been waited for this process ends by the last one
// too. Held back from before the fork until the child's number is known.
struct passed_interruptions {
    bool passing = false;
    struct sigaction previous[interrupting_signals.size()] = {};  // as they were
    sigset_t mask_before{};
};
// Before the fork: installs the forwarding and holds the signals back.
void pass_interruptions_on(passed_interruptions& passed);
// After it, in the parent: to whom (none when the fork failed); the signals
// go through again, also where the caller blocked them.
void pass_interruptions_to(passed_interruptions& passed, pid_t child);
// After it, in the child: nothing is passed on; the mask is the caller's.
void keep_interruptions_here(const passed_interruptions& passed);
// Once the child has been waited for: the handlers as they were.
void stop_passing_interruptions(const passed_interruptions& passed);
// The last interruption passed on to a child, or 0: this process ends by
// it too, also when the child had finished before it came.
[[nodiscard]] int interruption_passed_on();

// Unblocks the signals should the caller have blocked them.
void unblock_signals(std::initializer_list<int> signal_numbers);

// Ends the process by `signal_number` as if nothing had caught it: the
// default action, also where the signal was blocked (inside its own handler,
// say). Safe inside a signal handler.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace ombrix
