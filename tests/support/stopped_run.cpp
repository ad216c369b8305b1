// SPDX-License-Identifier: BSD-2-Clause
#include "support/stopped_run.hpp"

#if defined(OMBRIX_STOP_AT_CALL)

#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/user.h>
#endif

namespace fs = std::filesystem;

namespace ombrix::testing {

#if !defined(__FreeBSD__)
namespace {

// The state letter of a process or thread, from its "stat" file; '\0' when
// it is gone.
char state_in(const fs::path& stat) {
    // A file that cannot be opened gives an empty text, which has no ")" and so counts as gone
    // below.
    std::ifstream file(stat);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The state follows the command name, which may hold spaces and ")".
    const size_t name_end = text.rfind(')');
    // The state stands two characters after the last ")": in "12 (a) b) S 1" that ")" is at index
    // 8 and the "S" at index 10. A text cut short before that point is treated like a missing
    // process.
    if (name_end == std::string::npos || name_end + 2 >= text.size()) return '\0';
    return text[name_end + 2];
}

}  // namespace
#endif

// Gives the state letter of Linux's stat file on both systems. FreeBSD's states are reduced to
// three letters, with "R" for whatever is neither stopped nor a zombie, so callers there can rely
// only on "T", "Z" and '\0'.
char process_state(pid_t pid) {
#if defined(__FreeBSD__)
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    kinfo_proc info{};
    size_t size = sizeof info;
    // The call can succeed and still fill in nothing when no process has that number, so the size
    // is checked as well.
    if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0) return '\0';
    return info.ki_stat == SSTOP ? 'T' : info.ki_stat == SZOMB ? 'Z' : 'R';
#else
    return state_in("/proc/" + std::to_string(pid) + "/stat");
#endif
}

bool process_ended(pid_t pid) {
    const auto ended = [](char state) { return state == '\0' || state == 'Z' || state == 'X'; };
#if defined(__FreeBSD__)
    return ended(process_state(pid));
#else
    // Every thread, not the first alone: a process with threads of its own
    // (qemu-user's) shows its first as a zombie while the others still end,
    // and its children are its own until the last has.
    std::error_code error;
    // When the directory is gone, the error code keeps the constructor from throwing and the loop
    // has no rounds; the process state below then decides.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (!ended(state_in(task.path() / "stat"))) return false;
    }
    return ended(process_state(pid));
#endif
}

// Gives 0 when the process is gone or its parent cannot be read.
pid_t parent_of(pid_t pid) {
#if defined(__FreeBSD__)
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    kinfo_proc info{};
    size_t size = sizeof info;
    if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0) return 0;
    return info.ki_ppid;
#else
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Dropping the five characters of "PPid:" leaves a tab and the number; stol skips the tab,
        // so "PPid:", a tab and "42" give 42.
        if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
    }
    return 0;
#endif
}

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(2);

// Waits until `pid` is stopped; false if it went away first, or never
// stopped before the deadline.
bool wait_until_stopped(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // The deadline is tested last, so the state is looked at once even when the deadline has
    // already passed. A process that went away is no test failure here, only one that is still
    // there and not stopped.
    for (;;) {
        const char state = process_state(pid);
        if (state == 'T') return true;
        if (process_ended(pid)) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "process " << pid << " announced a stop but is still in state " << state;
            return false;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

// The lines the stand-in has appended to the mark since the last call.
class mark_reader {
public:
    explicit mark_reader(fs::path path) : path_(std::move(path)) {}
    ~mark_reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    mark_reader(const mark_reader&) = delete;
    mark_reader& operator=(const mark_reader&) = delete;

    // The file may not exist yet when this is first called, so opening is tried again on each call
    // until it succeeds. The descriptor then stays open and its offset marks what has been read.
    std::vector<std::string> new_lines() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return {};
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("cannot read " + path_.string());
            pending_.append(buffer, static_cast<size_t>(got));
        }
        std::vector<std::string> lines;
        size_t end;
        // Only whole lines are handed out. If "loaded 4" has arrived, nothing is returned; once
        // "2" and a newline follow, the line is "loaded 42", and what comes after it waits for the
        // next call.
        while ((end = pending_.find('\n')) != std::string::npos) {
            lines.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return lines;
    }

private:
    fs::path path_;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace

stopped_run_result run_stopping(const std::vector<std::string>& args, const fs::path& cwd, const std::string& stops,
                                const std::function<bool(const stop_event&)>& at_stop, const std::string& only_name) {
    return run_stopping(args, cwd, stops, at_stop, stopping_options{.only_name = only_name});
}

stopped_run_result run_stopping(const std::vector<std::string>& args, const fs::path& cwd, const std::string& stops,
                                const std::function<bool(const stop_event&)>& at_stop,
                                const stopping_options& options) {
    // Declared first and so destroyed last: the mark file in it is needed until the run has been
    // joined.
    const temp_dir own;
    // A program started as another user may still write its mark here.
    if (options.prepare) ::chmod(own.path().c_str(), 0777);
    const scoped_preload preload(OMBRIX_STOP_AT_CALL);
    const scoped_environment mark("OMBRIX_STOP_MARK", (own.path() / "mark").string());
    const scoped_environment at("OMBRIX_STOP_AT", stops);
    const scoped_environment name("OMBRIX_STOP_ONLY_NAME", options.only_name);
    const scoped_environment trace("OMBRIX_STOP_TRACE", options.trace.string());
    const scoped_environment unconfined("OMBRIX_STOP_UNCONFINED", options.unconfined ? "1" : "");
    // Only against a stop that never comes about; no test depends on speed.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    // The runner writes only `run` and this thread only the other members, so no lock is needed;
    // `run` is complete once the thread is joined.
    stopped_run_result result;
    std::atomic<bool> finished{false};
    std::exception_ptr run_failure;
    // The run blocks until the program ends, and a stopped program ends only if somebody continues
    // it, so the run needs a thread apart from the loop that answers the stops.
    std::thread runner([&] {
        try {
            if (options.prepare) {
                const std::string program = ombrix_binary.string();
                std::vector<std::string> words{program};
                words.insert(words.end(), args.begin(), args.end());
                std::vector<char*> argv;
                // The pointers lead into `words`, which must not change from here on. Both are
                // built before the fork, leaving the child only `prepare` and the exec.
                for (std::string& word : words) argv.push_back(word.data());
                argv.push_back(nullptr);
                result.run = run_child(cwd, standard_input::dev_null, options.timeout, [&] {
                    options.prepare();
                    ::execv(program.c_str(), argv.data());
                });
            } else {
                result.run = run_ombrix(args, {.cwd = cwd, .timeout = options.timeout});
            }
        } catch (...) {
            run_failure = std::current_exception();
        }
        // Set last, and after a failure too: the loop below ends only on seeing it.
        finished = true;
    });

    mark_reader reader(own.path() / "mark");
    // Once a callback has thrown, the stops that follow are let go at once,
    // so that the run ends and the thread can be joined.
    std::exception_ptr callback_failure;
    for (;;) {
        // This thread only sleeps while the runner may fork.
        std::unique_lock<std::recursive_mutex> quiet(fork_guard());
        // Read after seeing the run finished, nothing more can come.
        const bool was_finished = finished;
        std::vector<std::string> lines;
        try {
            // A failure is kept for later, because leaving this function with the thread not yet
            // joined would terminate the test process.
            lines = reader.new_lines();
        } catch (...) {
            if (!callback_failure) callback_failure = std::current_exception();
        }
        for (const std::string& line : lines) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first == "loaded" || first == "forked" || first == "ended") {
                long pid = 0;
                words >> pid;
                if (first == "loaded") {
                    result.loaded = true;
                    // Later "loaded" lines leave this alone, so it keeps the first process that
                    // announced itself.
                    if (result.started == 0) result.started = static_cast<pid_t>(pid);
                } else if (first == "forked") {
                    result.forked.push_back(static_cast<pid_t>(pid));
                } else {
                    std::string status;
                    words >> status;
                    // A status of "-" is stored as -1, any other as its number: "ended 43 0" gives
                    // the pair 43 and 0.
                    result.ended.emplace_back(static_cast<pid_t>(pid), status == "-" ? -1 : std::atoi(status.c_str()));
                }
                continue;
            }
            stop_event event;
            event.pid = static_cast<pid_t>(std::atol(first.c_str()));
            // A stop reads like "42 openat 3 before": process, call, count and side. A first word
            // that is no number becomes 0 and is refused here, since kill with 0 or a negative
            // number would signal whole groups of processes.
            if (!(words >> event.call >> event.count) || event.pid <= 0) {
                ADD_FAILURE() << "unexpected line from the stand-in: " << line;
                continue;
            }
            std::string when;
            event.before = (words >> when) && when == "before";
            result.stops.push_back(event);
            // The line is written before the process stops. A SIGCONT sent too early would be lost
            // and the process would then stay stopped, so the stop is awaited first.
            if (!wait_until_stopped(event.pid, deadline)) continue;
            bool go_on = true;
            if (!callback_failure) {
                try {
                    // Called with the fork guard held; as the mutex is recursive, the callback can
                    // start runs of its own from this thread. Returning false leaves the process
                    // stopped, and continuing or ending it is then up to the callback.
                    go_on = at_stop(event);
                } catch (...) {
                    callback_failure = std::current_exception();
                }
            }
            if (go_on) ::kill(event.pid, SIGCONT);
        }
        if (was_finished) break;
        // Let go before the sleep, or the runner could not get the guard for its fork.
        quiet.unlock();
        std::this_thread::sleep_for(poll_interval);
    }
    runner.join();
    // When both failed, the run's own failure is the one reported.
    if (run_failure) std::rethrow_exception(run_failure);
    if (callback_failure) std::rethrow_exception(callback_failure);
    return result;
}

}  // namespace ombrix::testing

#endif
