// SPDX-License-Identifier: BSD-2-Clause
// The signals a run relies on: a caller's mask must not keep them from it,
// and a process that caught one ends by it, so that whoever waits for it
// sees the signal, not an exit with the status such an end shows.
#pragma once

#include <csignal>
#include <initializer_list>

namespace ombrix {

// The signals that interrupt a run: it removes the file it has not finished,
// passes them on to a writer it waits for, and ends by them.
inline constexpr std::initializer_list<int> interrupting_signals{SIGINT, SIGTERM, SIGHUP};

// Unblocks the signals should the caller have blocked them.
void unblock_signals(std::initializer_list<int> signal_numbers);

// Ends the process by `signal_number` as if nothing had caught it: the
// default action, also where the signal was blocked (inside its own handler,
// say). Safe inside a signal handler.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace ombrix
