// SPDX-License-Identifier: BSD-2-Clause
#include "support/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ombrix::testing {

namespace {

// Runs child processes with their output captured, and handles the scratch files that tests work
// on. The run functions all end in run_child, which makes two pipes, forks under fork_guard and
// passes the read ends to collect_child; that one drains them, applies the timeout and reaps the
// child. Paths and argument vectors are built before the fork, so the child only has to use them.
// A setup failure in the parent is thrown with the text of errno, while one in the child ends it
// with status 127.
[[noreturn]] void fail_setup(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The -1 makes a second call harmless and is also how collect_child marks a stream as finished.
void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}


}  // namespace

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void child_fail(const char* what) {
    // Taken before the writes, as a failing write would replace errno.
    const char* text = std::strerror(errno);
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, ": ", 2);
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(127);
}

namespace {

// How long the output is still read once the process started has ended:
// only a process it left behind can hold the pipes open longer, and the
// test that made it must not wait for that one.
constexpr std::chrono::seconds after_the_end{10};

// Reads both pipes in one loop, so a child that fills one of them is not blocked while the other
// is being waited on. Takes over both descriptors and closes them before it returns normally.
run_result collect_child(int pid, int out_fd, int err_fd, std::chrono::milliseconds timeout) {
    run_result result;
    int fds[2] = {out_fd, err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    int wait_status = 0;
    rusage usage{};
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Once the child is reaped, a passed deadline only stops the wait for a leftover
            // process: the run did not time out, and `pid` must not be signalled, as the system
            // may have given it to another process.
            if (!ended) {
                result.timed_out = true;
                ::kill(pid, SIGKILL);
            }
            break;
        }
        // poll skips a negative descriptor and sets its revents to 0, so a closed stream can stay
        // in the array.
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // Waits at most 100 ms, so that the wait4 below also gets its turn when no output comes;
        // with 40 ms left it waits 40.
        const int ready = ::poll(polled, 2, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail_setup("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not only POLLIN: a hang-up without data has to reach the
            // read that returns 0 and closes the stream.
            if (fds[i] < 0 || polled[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_quietly(fds[i]);
            }
        }
        // `ended` keeps the child from being waited for twice, which would fail after the first
        // success.
        if (!ended && ::wait4(pid, &wait_status, WNOHANG, &usage) == pid) {
            ended = true;
            // Only ever shortens the wait: with five minutes left it becomes ten seconds, with
            // three seconds left it stays three.
            deadline = std::min(deadline, std::chrono::steady_clock::now() + after_the_end);
        }
    }
    close_quietly(fds[0]);
    close_quietly(fds[1]);

    // Reaps a child that was just killed, or whose pipes closed before the loop saw it end. An
    // interrupted wait is repeated.
    while (!ended && ::wait4(pid, &wait_status, 0, &usage) < 0) {
        if (errno != EINTR) fail_setup("wait4");
    }
    result.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        // A run killed at its timeout gets 128 + 9 = 137, with 9 in `signal`.
        result.status = 128 + WTERMSIG(wait_status);
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

}  // namespace

// Recursive, so a thread that already holds the guard can still call run_child.
std::recursive_mutex& fork_guard() {
    static std::recursive_mutex guard;
    return guard;
}

run_result run_child(const fs::path& cwd_path, standard_input input, std::chrono::milliseconds timeout,
                     const std::function<void()>& exec) {
    // Everything the child needs is prepared before fork.
    const std::string cwd = cwd_path.string();
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of the started program, and out of programs
    // started from other threads, where a spare write end would delay end of file. The copies dup2
    // makes do not carry the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail_setup("pipe2");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail_setup("pipe2");

    pid_t pid = -1;
    {
        // Held for the fork alone, so that a long run does not block other threads that need the
        // guard.
        const std::lock_guard<std::recursive_mutex> quiet(fork_guard());
        pid = ::fork();
    }
    if (pid < 0) fail_setup("fork");
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) child_fail("chdir");
        if (::dup2(out_pipe[1], STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0) child_fail("dup2");
        if (input == standard_input::closed) {
            ::close(STDIN_FILENO);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) child_fail("/dev/null");
            // If standard input was closed in the parent, open may have returned descriptor 0
            // itself, and closing it would undo the redirection.
            if (null != STDIN_FILENO) ::close(null);
        }
        exec();
        // Reached only when `exec` returns, which execv does only on failure, with the reason in
        // errno.
        child_fail("exec");
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's write ends are closed by now; left open, they would keep the pipes from
    // reaching end of file.
    return collect_child(pid, out_pipe[0], err_pipe[0], timeout);
}

namespace {

// Built before the fork: the child only calls execv.
std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& args) {
    // Holds borrowed pointers: `program` and `args` must stay alive and unchanged until the exec.
    // The closing null is what execv needs to find the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

run_result run_program(const fs::path& program, const std::vector<std::string>& args, const run_options& options) {
    const std::string program_text = program.string();
    std::vector<char*> argv = argument_vector(program_text, args);
    return run_child(options.cwd, options.input, options.timeout,
                     [&] { ::execv(program_text.c_str(), argv.data()); });
}

run_result run_ombrix_prepared(const std::vector<std::string>& args, const fs::path& cwd,
                               const std::function<void()>& prepare) {
    const std::string program_text = ombrix_binary.string();
    std::vector<char*> argv = argument_vector(program_text, args);
    // `prepare` runs after the change of directory and the redirections, so what it writes to
    // standard error is captured with the run.
    return run_child(cwd, standard_input::dev_null, run_options{}.timeout, [&] {
        prepare();
        ::execv(program_text.c_str(), argv.data());
    });
}

namespace {

// OMBRIX_TEST_WRAPPER, when set, holds blank-separated words put before the
// program, for example "/usr/bin/valgrind -q --error-exitcode=99 ...". Such a
// checker reports its findings with status 99, which fails the test.
constexpr int wrapper_error_status = 99;

std::vector<std::string> wrapper_words() {
    std::vector<std::string> words;
    const char* text = std::getenv("OMBRIX_TEST_WRAPPER");
    std::string word;
    // Goes on to the terminating null, so that the last word is stored too. Runs of blanks give no
    // empty words, quotes have no meaning, and an unset variable gives an empty list.
    for (const char* c = text ? text : ""; ; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\0') {
            word += *c;
            continue;
        }
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no specified content, so it is emptied before the next word.
        word.clear();
        if (*c == '\0') break;
    }
    return words;
}

}  // namespace

run_result run_ombrix(const std::vector<std::string>& args, const run_options& options) {
    static const std::vector<std::string> wrapper = wrapper_words();
    if (wrapper.empty()) return run_program(ombrix_binary, args, options);
    // The first word becomes the program to run, the others go before the binary: "valgrind -q"
    // with argument "-l" runs valgrind with "-q", the binary and "-l".
    std::vector<std::string> wrapped(wrapper.begin() + 1, wrapper.end());
    wrapped.push_back(ombrix_binary.string());
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    run_options slower = options;
    slower.timeout *= 10;  // checkers run the program many times slower
    run_result result = run_program(wrapper.front(), wrapped, slower);
    if (result.status == wrapper_error_status) {
        ADD_FAILURE() << wrapper.front() << " found errors in a run of the program; stderr:\n" << result.err;
    }
    return result;
}

void expect_result(const run_result& result, int status, std::string_view out, std::string_view err) {
    // EXPECT rather than ASSERT, so one failing run shows its status and both outputs together.
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

std::string diagnostic(std::string_view message) {
    std::string line = "ombrix: ";
    line += message;
    line += '\n';
    return line;
}

temp_dir::temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "ombrix-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) fail_setup("mkdtemp");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // Tests may leave directories without write or search permission.
    std::error_code ignored;
    ::chmod(path_.c_str(), 0700);
    // The iterator yields a directory before entering it, so the chmod in the body comes in time
    // for the next increment to open it.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (ignored) break;
        // is_directory follows links; without the second test, chmod could change a directory
        // outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    // The overload with an error code does not report failed removals by throwing, which in a
    // destructor would end the test process.
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& bytes) {
    // A bare name such as "app" has an empty parent, which cannot be created.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, since the stream has stayed in its failed state since then.
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(dir).generic_string();
        // A link to a directory counts as a directory here, so the second test keeps it listed
        // without a slash.
        if (it->is_directory() && !it->is_symlink()) name += '/';
        names.push_back(std::move(name));
    }
    // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ombrix::testing
