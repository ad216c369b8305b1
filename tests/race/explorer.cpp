// SPDX-License-Identifier: BSD-2-Clause
#include "race/explorer.hpp"

#include "support/environment.hpp"
#include "support/file_tree.hpp"
#include "support/process.hpp"
#include "support/stopped_run.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <utility>
#if defined(__linux__)
#include <sched.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>

namespace ombrix::race {

using namespace ombrix::testing;
namespace fs = std::filesystem;

explorer_settings& settings() {
    static explorer_settings values;
    return values;
}

namespace {

#if defined(OMBRIX_RACE_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Against a run that never ends; a run here takes milliseconds.
constexpr std::chrono::milliseconds run_timeout{60'000};

#if defined(__linux__)
// Without these a process of uid 0 meets file modes as any owner does.
constexpr int dac_capabilities[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// In the child before the program starts; only async-signal-safe calls.
void drop_dac_capabilities() {
    if (::geteuid() != 0) return;
    for (const int capability : dac_capabilities) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) child_fail("PR_CAPBSET_DROP");
    }
}
#else
void drop_dac_capabilities() {}
#endif

}  // namespace

void probe_system(const char* argv0) {
    explorer_settings& s = settings();
    std::error_code error;
    s.self = fs::absolute(argv0, error).string();
#if defined(__linux__)
    // Every run's directory is then a small tmpfs, to be filled on purpose,
    // mounted where no other process sees it.
    if (::unshare(CLONE_NEWNS) != 0) {
        s.no_private_mounts = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        s.no_private_mounts = std::string("making mounts private: ") + std::strerror(errno);
    } else {
        s.private_mounts = true;
    }
    // A directory without write permission stops a process of uid 0 only
    // without CAP_DAC_OVERRIDE: tried on a child.
    {
        temp_dir dir;
        const fs::path locked = dir.path() / "locked";
        fs::create_directory(locked);
        ::chmod(locked.c_str(), 0555);
        const pid_t child = ::fork();
        if (child == 0) {
            drop_dac_capabilities();
            // Capabilities follow the bounding set at exec; a shell tries it.
            const std::string command = "exec sh -c ': > \"$0\"/f' " + locked.string() + " 2>/dev/null";
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 127) {
            s.dac_droppable = true;
        } else {
            s.no_dac_drop = "a file could still be made in a directory of mode 0555 (no way to drop CAP_DAC_OVERRIDE)";
        }
    }
#else
    s.no_private_mounts = "no private mount namespace on this system";
    s.no_dac_drop = "not tried on this system";
#endif
}

namespace {

// ---------------------------------------------------------------------------
// Where a run happens

class run_place {
public:
    run_place() {
        if (settings().private_mounts) {
            path_ = dir_.path() / "fs";
            fs::create_directory(path_);
#if defined(__linux__)
            mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
#endif
            if (!mounted_) throw std::runtime_error("cannot mount a tmpfs: " + std::string(std::strerror(errno)));
        } else {
            path_ = dir_.path() / "run";
            fs::create_directory(path_);
        }
    }
    ~run_place() {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (ignored) break;
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
        }
#if defined(__linux__)
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
    }
    run_place(const run_place&) = delete;
    run_place& operator=(const run_place&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    temp_dir dir_;
    fs::path path_;
    bool mounted_ = false;
};

// The fixture's files, and a tree outside every output directory that a
// link may lead to, holding files of the modules' names.
void lay_out(const fixture& f, const fs::path& run_directory) {
    write_file(run_directory / "app", f.input);
    for (const auto& [name, bytes] : f.before) {
        if (name.ends_with("/")) {
            fs::create_directories(run_directory / name);
        } else {
            write_file(run_directory / name, bytes);
        }
    }
    fs::create_directories(run_directory / "outside");
    for (const expected_file& file : f.files) {
        write_file(run_directory / "outside" / file.name, "sentinel " + file.name + "\n");
        write_file(run_directory / "outside" / "out" / file.name, "sentinel out/" + file.name + "\n");
    }
}

// ---------------------------------------------------------------------------
// The points

struct traced_call {
    std::string role{};  // "main" or "child"
    std::string kind{};
    int n = 0;
    std::string flags{};
    std::string path{};  // relative to the run's directory when below it
};

std::string relative_to(const std::string& path, const fs::path& run_directory) {
    const std::string prefix = run_directory.string();
    if (path == prefix) return ".";
    if (path.starts_with(prefix + "/")) return path.substr(prefix.size() + 1);
    return path;
}

struct trace_result {
    std::vector<traced_call> calls{};
    bool loaded = false;
    std::string failure{};  // the unperturbed run did not do what it should
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string expected_listing(const fixture& f) {
    std::string listing;
    for (const expected_file& file : f.files) listing += "./" + file.name + "\n";
    return listing;
}

trace_result trace(const fixture& f, bool unconfined) {
    trace_result result;
    run_place place;
    lay_out(f, place.path());
    const temp_dir own;
    const fs::path trace_file = own.path() / "trace";
    // The options' type is named: clang 16 with libc++ stops on a designated
    // list that overload resolution also tries as the std::string of the
    // other overload.
    const stopped_run_result run =
        run_stopping(f.args, place.path(), "", [](const stop_event&) { return true; },
                     stopping_options{.trace = trace_file, .unconfined = unconfined, .timeout = run_timeout});
    result.loaded = run.loaded;
    if (!run.loaded) return result;
    if (run.run.status != 0 || !run.run.err.empty() || run.run.out != (f.listing ? expected_listing(f) : "")) {
        result.failure = "the unperturbed run ended with " + std::to_string(run.run.status) + ": " + run.run.err;
    }
    for (const expected_file& file : f.files) {
        if (f.listing) break;
        std::error_code error;
        const fs::path path = place.path() / file.directory / file.name;
        if (!fs::is_regular_file(fs::symlink_status(path, error)) || read_file(path) != file.bytes) {
            result.failure += "; the unperturbed run did not write " + file.directory + "/" + file.name;
        }
    }
    std::ifstream in(trace_file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        long pid = 0;
        traced_call call;
        if (!(words >> pid >> call.role >> call.kind >> call.n >> call.flags)) continue;
        std::string path;
        std::getline(words, path);
        if (!path.empty() && path[0] == ' ') path.erase(0, 1);
        call.path = relative_to(path, place.path());
        // An open with O_CREAT is recorded as both; "open" counts every one.
        if (call.kind == "create") continue;
        result.calls.push_back(std::move(call));
    }
    return result;
}

struct point {
    size_t index = 0;  // in the trace
    bool before = false;
};

std::string point_name(const traced_call& call, bool before) {
    return call.role + ":" + call.kind + ":" + std::to_string(call.n) + (before ? ":before" : "");
}

// ---------------------------------------------------------------------------
// The perturbations

enum class perturbation {
    link_made, remove_made, unwritable_made, link_out, remove_out, unwritable_out, link_parent,
    cut_module, cut_table, cut_restore, append, fill, interrupt, terminate, hang_up,
};

constexpr perturbation every_perturbation[] = {
    perturbation::link_made,  perturbation::remove_made, perturbation::unwritable_made, perturbation::link_out,
    perturbation::remove_out, perturbation::unwritable_out, perturbation::link_parent, perturbation::cut_module,
    perturbation::cut_table,  perturbation::cut_restore, perturbation::append, perturbation::fill,
    perturbation::interrupt,  perturbation::terminate, perturbation::hang_up,
};

const char* name_of(perturbation p) {
    switch (p) {
        case perturbation::link_made: return "link-made";
        case perturbation::remove_made: return "remove-made";
        case perturbation::unwritable_made: return "unwritable-made";
        case perturbation::link_out: return "link-out";
        case perturbation::remove_out: return "remove-out";
        case perturbation::unwritable_out: return "unwritable-out";
        case perturbation::link_parent: return "link-parent";
        case perturbation::cut_module: return "cut-module";
        case perturbation::cut_table: return "cut-table";
        case perturbation::cut_restore: return "cut-restore";
        case perturbation::append: return "append";
        case perturbation::fill: return "fill";
        case perturbation::interrupt: return "SIGINT";
        case perturbation::terminate: return "SIGTERM";
        case perturbation::hang_up: return "SIGHUP";
    }
    return "?";
}

int signal_of(perturbation p) {
    switch (p) {
        case perturbation::interrupt: return SIGINT;
        case perturbation::terminate: return SIGTERM;
        case perturbation::hang_up: return SIGHUP;
        default: return 0;
    }
}

bool on_input(perturbation p) {
    return p == perturbation::cut_module || p == perturbation::cut_table || p == perturbation::cut_restore ||
           p == perturbation::append;
}

bool below_or_at(const std::string& path, const std::string& dir) {
    return path == dir || path.starts_with(dir + "/");
}

// What a perturbation at a point acts on, decided from the trace.
struct target {
    bool applies = false;
    std::string path{};      // relative to the run's directory
    bool as_given = false;   // a link there is above or at the output directory as given
    size_t module = 0;       // for the input: the module being handled
    bool before_read = false;  // the input changed before the run could see it as it was
    std::string skip{};      // why the system cannot do it here
};

target aim(const fixture& f, const std::vector<traced_call>& calls, const point& at, perturbation p) {
    target t;
    const traced_call& call = calls[at.index];
    const size_t done = at.before ? at.index : at.index + 1;
    const auto reached = [&](const std::string& dir) {
        for (size_t i = 0; i < done; ++i) {
            if (calls[i].kind != "write" && calls[i].kind != "close" && below_or_at(calls[i].path, dir)) return true;
        }
        return false;
    };
    const auto existed = [&](const std::string& dir) { return f.before.contains(dir + "/"); };
    // Whether the run has looked `dir` up where its output directory is
    // planned: just after it opened the directory above, before its next call.
    const auto looked_up = [&](const std::string& dir) {
        std::string above = fs::path(dir).parent_path().generic_string();
        if (above.empty()) above = ".";
        for (size_t i = 0; i < at.index; ++i) {
            if (calls[i].kind == "open" && calls[i].path == above &&
                (std::strtoul(calls[i].flags.c_str(), nullptr, 16) & O_DIRECTORY) != 0) {
                return true;
            }
        }
        return false;
    };
    const bool writing = !f.listing;
    switch (p) {
        case perturbation::link_made:
        case perturbation::remove_made:
        case perturbation::unwritable_made:
            if (call.kind != "mkdirat" || call.path.starts_with("/")) break;
            // Before the call the directory is not there to remove or lock.
            if (at.before && p != perturbation::link_made) break;
            t.applies = true;
            t.path = call.path;
            break;
        case perturbation::link_out:
        case perturbation::remove_out:
        case perturbation::unwritable_out: {
            if (!writing) break;
            t.path = f.output_directories.front();
            for (const std::string& directory : f.output_directories) {
                if (reached(directory)) t.path = directory;
            }
            const bool exists = existed(t.path) || reached(t.path);
            if (p != perturbation::link_out && !exists) break;
            t.applies = true;
            // A link there before the run looked is the output directory as given.
            t.as_given = !reached(t.path) && (existed(t.path) || !looked_up(t.path));
            break;
        }
        case perturbation::link_parent:
            if (f.parent.empty()) break;
            t.applies = true;
            t.path = f.parent;
            t.as_given = !reached(f.parent);
            break;
        case perturbation::cut_module:
        case perturbation::cut_table:
        case perturbation::cut_restore:
        case perturbation::append: {
            t.applies = true;
            // The module being handled: one per output file closed so far,
            // by the run or by the writer of a bundle.
            size_t closed = 0;
            for (size_t i = 0; i < done; ++i) closed += calls[i].kind == "close";
            t.module = std::min(closed, f.files.size() - 1);
            // Up to the moment it is open, the input simply is what the run
            // then finds; the run learns its size and times just after.
            size_t opened = calls.size();
            for (size_t i = 0; i < calls.size() && opened == calls.size(); ++i) {
                if (calls[i].kind == "open" && calls[i].path == "app") opened = i;
            }
            t.before_read = done <= opened + 1;
            break;
        }
        case perturbation::fill:
            if (!writing) break;
            t.applies = true;
            if (!settings().private_mounts) t.skip = "no small file system of its own: " + settings().no_private_mounts;
            break;
        case perturbation::interrupt:
        case perturbation::terminate:
        case perturbation::hang_up:
            t.applies = true;
            break;
    }
    if (t.applies && (p == perturbation::unwritable_made || p == perturbation::unwritable_out) &&
        !settings().dac_droppable) {
        t.skip = "cannot run the program without the right to override file modes: " + settings().no_dac_drop;
    }
    return t;
}

// ---------------------------------------------------------------------------
// One run

struct run_case {
    const fixture* f = nullptr;
    bool unconfined = false;
    point at{};
    perturbation p = perturbation::interrupt;
};

std::string case_id(const run_case& c, const std::vector<traced_call>& calls) {
    return c.f->name + "/" + (c.unconfined ? "none" : "landlock") + "/" + point_name(calls[c.at.index], c.at.before) +
           "/" + name_of(c.p);
}

struct case_outcome {
    std::string outcome{};                  // its class, for the summary
    std::vector<std::string> violations{};  // what went wrong
    std::string details{};                  // for a replay
};

// Changes the input as `p` says, through `fd` open for writing on it.
void change_input(int fd, const fixture& f, const target& t, perturbation p) {
    const expected_file& module = f.files[t.module];
    const size_t cut = module.content_offset + module.content_size / 2;
    switch (p) {
        case perturbation::cut_module:
            (void)!::ftruncate(fd, static_cast<off_t>(cut));
            break;
        case perturbation::cut_table:
            (void)!::ftruncate(fd, static_cast<off_t>(module.table_offset));
            break;
        case perturbation::cut_restore:
            (void)!::ftruncate(fd, static_cast<off_t>(cut));
            (void)!::pwrite(fd, f.input.data() + cut, f.input.size() - cut, static_cast<off_t>(cut));
            break;
        case perturbation::append: {
            const std::string more(4096, 'x');
            (void)!::pwrite(fd, more.data(), more.size(), static_cast<off_t>(f.input.size()));
            break;
        }
        default:
            break;
    }
}

// Fills the file system the run's directory lies on, with a file outside
// every output directory.
void fill_file_system(const fs::path& run_directory) {
    const int fd = ::open((run_directory / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    off_t end = 0;
    for (off_t chunk = off_t{1} << 20; chunk >= 4096; chunk /= 16) {
        while (::posix_fallocate(fd, end, chunk) == 0) end += chunk;
    }
    // What fallocate leaves (less than a page) goes by writes.
    const char byte = 'f';
    while (::pwrite(fd, &byte, 1, end) == 1) ++end;
    ::close(fd);
}

// The messages ombrix(1) documents after "path: " for what each
// perturbation does, in its words or the system's.
bool documented_reason(perturbation p, int status, const std::string& reason) {
    std::vector<std::string> known;
    switch (p) {
        case perturbation::link_made:
        case perturbation::link_out:
        case perturbation::link_parent:
            // A link in the tree, or the files of the tree it leads to.
            if (status == 73) {
                known = {"not a directory", std::strerror(ENOTDIR), "already exists (-f overwrites)",
                         "is a symbolic link", "not a regular file"};
            }
            break;
        case perturbation::remove_made:
        case perturbation::remove_out:
            if (status == 73) known = {std::strerror(ENOENT)};
            break;
        case perturbation::unwritable_made:
        case perturbation::unwritable_out:
            if (status == 73) known = {std::strerror(EACCES)};
            break;
        case perturbation::fill:
            if (status == 73 || status == 74) known = {std::strerror(ENOSPC)};
            break;
        default:
            if (on_input(p) && status == 74) known = {"input file changed while being read"};
            break;
    }
    return std::find(known.begin(), known.end(), reason) != known.end();
}

const std::string outside = "outside";

// ---------------------------------------------------------------------------
// The perturbation, as the stop handler applies it

// What the perturbation did during the run.
struct perturbation_record {
    bool perturbed = false;  // the run reached the point
    // The program holds a lease on the input: the kernel tells it first, and
    // the change comes when it lets go, still at this point of its run.
    bool awaiting_lease = false;
    bool after_lease = false;
    bool unchanged = false;  // the input could not be changed
    pid_t held = 0;          // a child kept stopped until the lease goes
};

// Applies the case's perturbation at the first stop of the run, and a change
// of the input as the program lets its lease go.
struct perturber {
    const run_case& c;
    const target& t;
    const traced_call& call;
    fs::path run_directory;
    perturbation_record record{};

    bool change_input_now() const {
        const int fd = ::open((run_directory / "app").c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        change_input(fd, *c.f, t, c.p);
        ::close(fd);
        return true;
    }

    // The stop handler: false keeps the stopped process stopped.
    bool at_stop(const stop_event& stop) {
        if (stop.call == "unlease") {
            if (record.awaiting_lease) {
                record.awaiting_lease = false;
                record.after_lease = true;
                record.unchanged = !change_input_now();
                if (record.held > 0) ::kill(record.held, SIGCONT);
                record.held = 0;
            }
            return true;
        }
        if (record.perturbed) return true;
        record.perturbed = true;
        const fs::path where = run_directory / t.path;
        std::error_code error;
        switch (c.p) {
            case perturbation::link_made:
            case perturbation::link_out:
            case perturbation::link_parent:
                if (fs::exists(fs::symlink_status(where, error))) fs::rename(where, where.string() + ".moved");
                fs::create_directory_symlink(run_directory / outside, where);
                break;
            case perturbation::remove_made:
            case perturbation::remove_out:
                fs::remove_all(where, error);
                break;
            case perturbation::unwritable_made:
            case perturbation::unwritable_out:
                ::chmod(where.c_str(), 0555);
                break;
            case perturbation::fill:
                fill_file_system(run_directory);
                break;
            case perturbation::interrupt:
            case perturbation::terminate:
            case perturbation::hang_up: {
                // The run is the process started; a stop in its child
                // signals the parent, as a terminal or a supervisor would.
                const pid_t signalled = call.role == "child" ? parent_of(stop.pid) : stop.pid;
                if (signalled > 0) ::kill(signalled, signal_of(c.p));
                break;
            }
            default:
                if (!change_input_now()) {
                    record.awaiting_lease = errno == EWOULDBLOCK;
                    record.unchanged = !record.awaiting_lease;
                    // A child waits for the change; the process holding the
                    // lease must run to let it go.
                    if (record.awaiting_lease && call.role == "child") {
                        record.held = stop.pid;
                        return false;
                    }
                }
                break;
        }
        return true;
    }
};

// ---------------------------------------------------------------------------
// The verdict over one finished run

// Everything the verdict reads of one finished run.
struct finished_run {
    const run_case& c;
    const target& t;
    const stopped_run_result& run;
    const perturbation_record& perturbation;
    const file_tree& before;  // the run's directory as laid out
    file_tree after{};        // and as the run left it

    [[nodiscard]] const fixture& f() const { return *c.f; }
    [[nodiscard]] int status() const { return run.run.status; }
    [[nodiscard]] int signal_sent() const { return signal_of(c.p); }
    [[nodiscard]] bool moved() const {
        return c.p == perturbation::link_made || c.p == perturbation::link_out || c.p == perturbation::link_parent;
    }
    [[nodiscard]] bool removed() const { return c.p == perturbation::remove_made || c.p == perturbation::remove_out; }
    [[nodiscard]] bool locked() const {
        return c.p == perturbation::unwritable_made || c.p == perturbation::unwritable_out;
    }
};

// The run ended as the perturbation allows: by the very signal sent (not
// an exit with 128 + N, which would hide from a shell that it was
// interrupted); or with status 0 and exactly the expected output; or with a
// documented status and the message that names what happened. 65 and 71
// only when the input was already another file as the run opened it.
void judge_ending(const finished_run& r, case_outcome& result) {
    const auto violation = [&](const std::string& what) { result.violations.push_back(what); };
    const fixture& f = r.f();
    const stopped_run_result& run = r.run;
    const int status = r.status();
    const int signal_number = r.signal_sent();
    const bool exited = std::any_of(run.ended.begin(), run.ended.end(),
                                    [&](const auto& e) { return e.first == run.started; });
    if (run.run.timed_out) violation("the run did not end in time");
    if (signal_number != 0) {
        result.outcome = std::string("ended by ") + strsignal(signal_number);
        if (status != 128 + signal_number) {
            violation("sent " + std::string(name_of(r.c.p)) + ", the run ended with status " + std::to_string(status));
        } else if (exited) {
            violation("sent " + std::string(name_of(r.c.p)) + ", the run exited with " + std::to_string(status) +
                      " instead of being ended by the signal");
        }
    } else if (!exited && !run.run.timed_out) {
        // The stand-in sees every end but one by a signal; without it the
        // check above would prove nothing.
        violation("the run ended with " + std::to_string(status) + " but the stand-in saw no exit");
    }
    if (signal_number != 0) {
        // What it left is judged with the files.
    } else if (status == 0) {
        result.outcome = f.listing ? "listed" : "written";
        if (!run.run.err.empty()) violation("status 0 with a message: " + run.run.err);
        if (run.run.out != (f.listing ? expected_listing(f) : "")) violation("status 0 with output: " + run.run.out);
    } else {
        const std::vector<std::string> err_lines = lines_of(run.run.err);
        std::string reason = "?";
        if (err_lines.size() == 1 && err_lines[0].starts_with("ombrix: ")) {
            const size_t colon = err_lines[0].rfind(": ");
            reason = err_lines[0].substr(colon + 2);
        }
        result.outcome = "status " + std::to_string(status) + ": " + reason;
        const bool input_changed = on_input(r.c.p);
        if (status == 65 || status == 71) {
            // Malformed, as read: only an input changed before the run
            // could see it is a different file from the start.
            if (!input_changed || !r.t.before_read) {
                violation("status " + std::to_string(status) + " where the input " +
                          (input_changed ? "changed while being read" : "did not change"));
            }
            if (err_lines.size() != 1 || !err_lines[0].starts_with("ombrix: ")) {
                violation("not one diagnostic: " + run.run.err);
            }
            result.outcome = "status " + std::to_string(status) + " (malformed as opened)";
        } else if (status == 73 || status == 74) {
            if (reason == "?" || !documented_reason(r.c.p, status, reason)) {
                violation("not the documented outcome of " + std::string(name_of(r.c.p)) + ": " + run.run.err);
            }
            if (reason == "input file changed while being read" && err_lines[0] != "ombrix: app: " + reason) {
                violation("a changed input named otherwise: " + run.run.err);
            }
        } else {
            violation("undocumented status " + std::to_string(status) + ": " + run.run.err);
        }
        // What was listed before the end is true: the start of the listing.
        if (f.listing) {
            if (!expected_listing(f).starts_with(run.run.out)) {
                violation("a listing that is not the start of the right one: " + run.run.out);
            }
        } else if (!run.run.out.empty()) {
            violation("output while writing: " + run.run.out);
        }
    }
    // An input perturbation that could not be made tests nothing.
    if (r.perturbation.after_lease) result.outcome += " (changed as the lease went)";
    if (r.perturbation.awaiting_lease || r.perturbation.unchanged) {
        result.outcome += " (input left unchanged)";
        violation("the input could not be changed at this point");
    }
}

// No process of the run outlives it: a child left behind could go on
// writing after the caller was told the run was over.
void judge_processes(const finished_run& r, case_outcome& result) {
    for (const pid_t child : r.run.forked) {
        bool ended = false;
        for (int attempt = 0; attempt < 500 && !ended; ++attempt) {
            ended = process_ended(child);
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            result.violations.push_back("process " + std::to_string(child) + " of the run outlived it");
            ::kill(child, SIGKILL);
        }
    }
}

// Where an entry of the tree now stands for: a moved directory is still
// what it was, and through a link given before the run reached it, the tree
// outside is the output directory.
std::string meaning_of(const finished_run& r, const std::string& path) {
    const target& t = r.t;
    if (r.moved() && below_or_at(path, t.path + ".moved")) return t.path + path.substr(t.path.size() + 6);
    if (r.moved() && t.as_given && below_or_at(path, outside)) {
        // outside/ took t.path's place.
        return t.path + path.substr(outside.size());
    }
    return path;
}

// Whether a path (as meant) lies in an output directory, a directory the
// pattern makes for whatever bundle it finds included: the whole file's,
// numbered 0, when a cut leaves no section.
bool in_output(const fixture& f, const std::string& path) {
    if (f.listing) return false;
    if (!f.pattern_prefix.empty() && path.starts_with(f.pattern_prefix)) {
        const std::string first = path.substr(0, path.find('/'));
        if (first.size() > f.pattern_prefix.size() &&
            first.find_first_not_of("0123456789", f.pattern_prefix.size()) == std::string::npos) {
            return true;
        }
    }
    return std::any_of(f.output_directories.begin(), f.output_directories.end(),
                       [&](const std::string& directory) { return below_or_at(path, directory); });
}

// The files: outside every output directory nothing appeared, changed or
// went (but what the perturbation itself moved or removed), since a run may
// never write outside; below them every file holds its module's bytes or,
// with -f, the old file's, no link and no temporary is left, and no old file
// was lost. A run that says it wrote everything did.
void judge_files(const finished_run& r, case_outcome& result) {
    const auto violation = [&](const std::string& what) { result.violations.push_back(what); };
    const fixture& f = r.f();
    const target& t = r.t;
    const file_tree& before = r.before;
    const file_tree& after = r.after;
    std::map<std::string, std::string> modules;  // path relative to the run's directory -> bytes
    for (const expected_file& file : f.files) {
        if (!f.listing) modules[(fs::path(file.directory) / file.name).lexically_normal().generic_string()] = file.bytes;
    }
    const auto old_bytes = [&](const std::string& path, const std::string& meant) -> std::optional<std::string> {
        for (const std::string& candidate : {path, meant}) {
            const auto it = before.find(candidate);
            if (it != before.end()) return it->second;
        }
        return std::nullopt;
    };
    for (const auto& [entry, bytes] : after) {
        const bool directory = entry.ends_with("/");
        const std::string path = directory ? entry.substr(0, entry.size() - 1) : entry;
        const std::string name = fs::path(path).filename().string();
        if (name.starts_with(".ombrix-")) {
            // Once its directory is locked no one but its owner can remove
            // a file from it: the run can only say it failed.
            const bool locked_in = r.locked() && fs::path(path).parent_path() == fs::path(t.path) &&
                                   (r.status() == 73 || r.status() == 74);
            if (locked_in) {
                result.outcome += " (a temporary left in the locked directory)";
            } else {
                violation("a temporary is left: " + path);
            }
            continue;
        }
        if (path == "app" || path == "filler") continue;
        if (r.moved() && path == t.path) continue;  // the link put there
        const std::string meant = meaning_of(r, path);
        if (in_output(f, meant)) {
            if (directory) continue;
            if (bytes.starts_with("-> ")) {
                violation("a link below the output directory: " + path + " " + bytes);
                continue;
            }
            const auto module = modules.find(meant);
            const std::optional<std::string> old = old_bytes(path, meant);
            if (module != modules.end() && bytes == module->second) continue;
            if (old && bytes == *old) continue;
            violation("wrong bytes in " + path + " (" + std::to_string(bytes.size()) + " bytes" +
                      (module != modules.end() ? ", not its module's" : ", no module of that name") +
                      (old ? " nor the old file's)" : ")"));
            continue;
        }
        auto was = before.find(entry);
        if (was == before.end()) was = before.find(directory ? meant + "/" : meant);
        if (was == before.end()) {
            violation("appeared outside the output directory: " + entry);
        } else if (was->second != bytes) {
            violation("changed outside the output directory: " + entry);
        }
    }
    for (const auto& [entry, bytes] : before) {
        const bool directory = entry.ends_with("/");
        const std::string path = directory ? entry.substr(0, entry.size() - 1) : entry;
        if (path == "app") continue;
        if (r.removed() && below_or_at(path, t.path)) continue;
        if (r.moved() && below_or_at(path, t.path)) {
            const std::string now = t.path + ".moved" + path.substr(t.path.size());
            if (!after.contains(directory ? now + "/" : now)) violation("lost after being moved: " + entry);
            continue;
        }
        if (!after.contains(entry)) violation("lost: " + entry);
    }
    if (r.status() == 0 && r.signal_sent() == 0 && !f.listing && !r.removed()) {
        for (const auto& [path, bytes] : modules) {
            bool found = false;
            for (const auto& [entry, now] : after) {
                if (meaning_of(r, entry) == path && now == bytes) found = true;
            }
            if (!found) violation("status 0 but " + path + " was not written");
        }
    }
}

// ---------------------------------------------------------------------------
// One run: laid out, perturbed at its point, judged

case_outcome run_one(const run_case& c, const std::vector<traced_call>& calls) {
    const fixture& f = *c.f;
    case_outcome result;
    const target t = aim(f, calls, c.at, c.p);
    run_place place;
    const fs::path& run_directory = place.path();
    lay_out(f, run_directory);
    const file_tree before = tree_below(run_directory);

    const traced_call& call = calls[c.at.index];
    perturber perturb{c, t, call, run_directory};
    std::string stop_at = point_name(call, c.at.before);
    stop_at = call.role + "/" + stop_at.substr(stop_at.find(':') + 1);
    if (on_input(c.p)) stop_at += ",unlease";
    const stopped_run_result run = run_stopping(
        f.args, run_directory, stop_at, [&](const stop_event& stop) { return perturb.at_stop(stop); },
        stopping_options{.unconfined = c.unconfined,
                         .prepare = c.p == perturbation::unwritable_made || c.p == perturbation::unwritable_out
                                        ? std::function<void()>(drop_dac_capabilities)
                                        : std::function<void()>(),
                         .timeout = run_timeout});

    std::ostringstream details;
    details << "status " << run.run.status << (run.run.timed_out ? " (timed out)" : "") << "\nstdout:\n"
            << run.run.out << "stderr:\n" << run.run.err;
    result.details = details.str();
    if (!perturb.record.perturbed) {
        result.outcome = "point not reached";
        result.violations.push_back("the run never stopped at " + stop_at + " (the trace run did)");
        return result;
    }
    finished_run finished{c, t, run, perturb.record, before};
    judge_ending(finished, result);
    judge_processes(finished, result);
    // Only once every process of the run is gone.
    finished.after = tree_below(run_directory);
    judge_files(finished, result);
    return result;
}

// ---------------------------------------------------------------------------
// Which runs

uint32_t mix(uint32_t h, const std::string& text) {
    for (const char ch : text) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    return h;
}

// The runs by default: every case of the small fixtures; of the large one,
// the first and last transfer of its module among the points, one signal of
// the three and the sandbox present or absent in turn, and half of that. A
// sanitizer build, slower, takes the same turns on every fixture and a
// quarter of it. The choice hangs on the names alone, so every run makes
// the same; --all takes everything.
bool chosen(const run_case& c, const std::vector<traced_call>& calls) {
    if (settings().all || (!c.f->large && !sanitized)) return true;
    const std::string point_id = point_name(calls[c.at.index], c.at.before);
    const uint32_t h = mix(mix(2166136261u, c.f->name), point_id);
    if (signal_of(c.p) != 0) {
        const perturbation turn[] = {perturbation::interrupt, perturbation::terminate, perturbation::hang_up};
        if (turn[(h >> 4) % 3] != c.p) return false;
    }
    const uint32_t k = mix(h, name_of(c.p));
    if (c.unconfined != (((k >> 8) & 1) != 0)) return false;
    const traced_call& call = calls[c.at.index];
    if (c.f->large && call.kind == "write") {
        bool first = true;
        bool last = true;
        for (const traced_call& other : calls) {
            if (other.kind != "write" || other.role != call.role) continue;
            if (other.n < call.n) first = false;
            if (other.n > call.n) last = false;
        }
        if (!first && !last) return false;
    }
    const uint32_t keep = sanitized ? 4 : 2;  // one in keep
    return (k >> 12) % keep == 0;
}

}  // namespace

exploration explore(const fixture& f) {
    exploration result;
#if !defined(__linux__)
    // Where a perturbation acts is learnt from the paths of the descriptors
    // each call used, which only Linux gives (/proc/self/fd).
    result.skipped = true;
    result.skip_reason = "the stand-in cannot name the paths of descriptors on this system";
    return result;
#endif
    for (const bool unconfined : {false, true}) {
        const trace_result traced = trace(f, unconfined);
        if (!traced.loaded) {
            result.skipped = true;
            result.skip_reason = std::string("preloading ") + OMBRIX_STOP_AT_CALL + " has no effect here";
            return result;
        }
        const std::string mode = unconfined ? "none" : "landlock";
        if (!traced.failure.empty()) {
            result.violations.push_back(f.name + "/" + mode + ": " + traced.failure);
            continue;
        }
        const std::vector<traced_call>& calls = traced.calls;
        for (size_t i = 0; i < calls.size(); ++i) {
            for (const bool before : {true, false}) {
                if (before && calls[i].kind == "forked") continue;
                for (const perturbation p : every_perturbation) {
                    const run_case c{.f = &f, .unconfined = unconfined, .at = {i, before}, .p = p};
                    const target t = aim(f, calls, c.at, p);
                    if (!t.applies) continue;
                    if (!chosen(c, calls)) continue;
                    if (!t.skip.empty()) {
                        ++result.outcomes[name_of(p)]["skipped: " + t.skip];
                        continue;
                    }
                    const case_outcome outcome = run_one(c, calls);
                    ++result.runs;
                    ++result.outcomes[name_of(p)][outcome.outcome];
                    for (const std::string& v : outcome.violations) {
                        result.violations.push_back("fixture " + f.name + " (ombrix " + [&] {
                            std::string a;
                            for (const std::string& w : f.args) a += (a.empty() ? "" : " ") + w;
                            return a;
                        }() + "), sandbox " + mode + ", point " + point_name(calls[i], before) + " (" +
                                                    calls[i].path + "), perturbation " + name_of(p) + ": " + v +
                                                    "\n  replay: " + settings().self + " --replay='" +
                                                    case_id(c, calls) + "'");
                    }
                }
            }
        }
    }
    return result;
}

bool print_points(const std::string& name, bool unconfined) {
    const std::vector<fixture> fixtures = all_fixtures();
    const auto f = std::find_if(fixtures.begin(), fixtures.end(), [&](const fixture& x) { return x.name == name; });
    if (f == fixtures.end()) {
        std::cerr << "no such fixture: " << name << "\n";
        return false;
    }
    const trace_result traced = trace(*f, unconfined);
    if (!traced.failure.empty()) std::cout << traced.failure << "\n";
    for (const traced_call& call : traced.calls) {
        std::cout << point_name(call, false) << " " << call.flags << " " << call.path << "\n";
    }
    return traced.loaded && traced.failure.empty();
}

bool replay(const std::string& id) {
    std::vector<std::string> parts;
    std::istringstream in(id);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (parts.size() != 4) {
        std::cerr << "a case is fixture/sandbox/role:call:n[:before]/perturbation: " << id << "\n";
        return false;
    }
    const std::vector<fixture> fixtures = all_fixtures();
    const auto f = std::find_if(fixtures.begin(), fixtures.end(), [&](const fixture& x) { return x.name == parts[0]; });
    const auto p = std::find_if(std::begin(every_perturbation), std::end(every_perturbation),
                                [&](perturbation x) { return parts[3] == name_of(x); });
    if (f == fixtures.end() || p == std::end(every_perturbation) || (parts[1] != "landlock" && parts[1] != "none")) {
        std::cerr << "no such fixture, sandbox or perturbation: " << id << "\n";
        return false;
    }
    const bool unconfined = parts[1] == "none";
    const trace_result traced = trace(*f, unconfined);
    if (!traced.loaded) {
        std::cerr << "preloading has no effect here\n";
        return false;
    }
    for (size_t i = 0; i < traced.calls.size(); ++i) {
        for (const bool before : {true, false}) {
            if (point_name(traced.calls[i], before) != parts[2]) continue;
            const run_case c{.f = &*f, .unconfined = unconfined, .at = {i, before}, .p = *p};
            const target t = aim(*f, traced.calls, c.at, c.p);
            if (!t.applies || !t.skip.empty()) {
                std::cerr << "the perturbation does not apply there" << (t.skip.empty() ? "" : ": " + t.skip) << "\n";
                return false;
            }
            std::cout << "ombrix " << [&] {
                std::string a;
                for (const std::string& w : f->args) a += (a.empty() ? "" : " ") + w;
                return a;
            }() << "; stopped " << (before ? "before " : "after ") << traced.calls[i].kind << " "
                      << traced.calls[i].n << " in the " << traced.calls[i].role << " process ("
                      << traced.calls[i].path << "); " << name_of(c.p)
                      << (t.path.empty() ? "" : " on " + t.path) << "\n";
            const case_outcome outcome = run_one(c, traced.calls);
            std::cout << outcome.details << "outcome: " << outcome.outcome << "\n";
            for (const std::string& v : outcome.violations) std::cout << "VIOLATION: " << v << "\n";
            return outcome.violations.empty();
        }
    }
    std::cerr << "no such point in the trace: " << parts[2] << "\n";
    return false;
}

}  // namespace ombrix::race
