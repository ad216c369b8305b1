// SPDX-License-Identifier: BSD-2-Clause
#include "output/unfinished_file.hpp"

#include "base/signals.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix {

namespace {

enum : sig_atomic_t { no_file, creating, open_file };

// A signal handler can reach nothing else of the run.
struct unfinished {
    volatile sig_atomic_t state = no_file;
    volatile sig_atomic_t pending = 0;  // a signal held back until the file is gone
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
unfinished current;

void set_state(sig_atomic_t state) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current.state = state;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Called inside the handler: a signal while a file exists waits for the
// writer's next step.
bool hold_while_unfinished(int signal_number) {
    if (current.state == no_file) return false;
    current.pending = signal_number;
    return true;
}

}  // namespace

void install_unfinished_file_handlers() { install_interruption_handlers(hold_while_unfinished); }

unique_fd create_unfinished_file(int directory, const char* name, int flags) {
    const size_t length = std::strlen(name);
    if (length > NAME_MAX) return unique_fd(::openat(directory, name, flags | O_CREAT, 0666));
    current.directory = directory;
    std::memcpy(current.name, name, length + 1);
    set_state(creating);
    unique_fd file(::openat(directory, name, flags | O_CREAT, 0666));
    const int error = errno;
    set_state(file.fd >= 0 ? open_file : no_file);
    end_if_interrupted();
    errno = error;
    return file;
}

void end_if_interrupted() {
    const int signal_number = current.pending;
    if (signal_number == 0) return;
    remove_unfinished_file();
    end_by_signal(signal_number);
}

void forget_unfinished_file() {
    set_state(no_file);
    end_if_interrupted();
}

void discard_unfinished_file() {
    // Still the open file while it is removed: a signal meanwhile waits.
    if (current.state == open_file) ::unlinkat(current.directory, current.name, 0);
    set_state(no_file);
    end_if_interrupted();
}

void remove_unfinished_file() {
    if (current.state != open_file) return;
    ::unlinkat(current.directory, current.name, 0);
    current.state = no_file;
}

}  // namespace ombrix
