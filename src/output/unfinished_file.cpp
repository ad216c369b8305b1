// SPDX-License-Identifier: BSD-2-Clause
#include "output/unfinished_file.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix {

namespace {

// A signal handler can reach nothing else of the run; written only while
// the signals are held, or by clearing `active`, so a handler never sees a
// half-written record.
struct unfinished {
    volatile sig_atomic_t active = 0;
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
unfinished current;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interruption(int signal_number) {
    const int saved = errno;
    remove_unfinished_file();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    // Held until this handler returns, then it ends the process as if
    // nothing had caught it.
    ::raise(signal_number);
    errno = saved;
}

sigset_t interrupting_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : interrupting_signals) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

void remove_unfinished_file_on_signals() {
    const sigset_t held = interrupting_set();
    for (const int signal_number : interrupting_signals) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_interruption;
        action.sa_mask = held;  // one cleanup at a time
        ::sigaction(signal_number, &action, nullptr);
    }
}

unique_fd create_unfinished_file(int directory, const char* name, int flags) {
    const size_t length = std::strlen(name);
    if (length > NAME_MAX) {
        // No such file can exist: let the system say so.
        return unique_fd(::openat(directory, name, flags | O_CREAT, 0666));
    }
    const sigset_t held = interrupting_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &held, &previous);
    unique_fd file(::openat(directory, name, flags | O_CREAT, 0666));
    const int error = errno;
    if (file.fd >= 0) {
        current.directory = directory;
        std::memcpy(current.name, name, length + 1);
        current.active = 1;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return file;
}

void forget_unfinished_file() { current.active = 0; }

void discard_unfinished_file() {
    const sigset_t held = interrupting_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &held, &previous);
    remove_unfinished_file();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void remove_unfinished_file() {
    if (current.active == 0) return;
    current.active = 0;
    ::unlinkat(current.directory, current.name, 0);
}

}  // namespace ombrix
