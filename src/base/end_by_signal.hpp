// SPDX-License-Identifier: BSD-2-Clause
// Ending a process by a signal it caught, so that whoever waits for it sees
// the signal, not an exit with the status such an end shows.
#pragma once

namespace ombrix {

// Ends the process by `signal_number` as if nothing had caught it: the
// default action, also where the signal was blocked (inside its own handler,
// say). Safe inside a signal handler.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace ombrix
