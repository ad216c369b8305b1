// SPDX-License-Identifier: BSD-2-Clause
#include "base/end_by_signal.hpp"

#include <csignal>
#include <unistd.h>

namespace ombrix {

void end_by_signal(int signal_number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Only a signal whose default is to go on gets here.
    ::_exit(128 + signal_number);
}

}  // namespace ombrix
