// SPDX-License-Identifier: BSD-2-Clause
#include "base/signals.hpp"

#include <csignal>
#include <unistd.h>

namespace ombrix {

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
