// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_directory.hpp"

#include "base/diagnostics.hpp"
#include "output/output_path.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <sysexits.h>

namespace ombrix {

output_directory_plan plan_output_directory(std::string_view path) {
    output_directory_plan plan;
    const bool absolute = names_root(path) || path.front() == '/';
    // Every existing directory the text reaches, in order; `here` is the
    // deepest so far, and `fresh` the names below it still to be made.
    std::vector<unique_fd> reached;
    reached.emplace_back(::open(absolute ? "/" : ".", directory_open_flags));
    if (reached.back().fd < 0) {
        plan.error = errno;
        plan.error_end = path.size();
        return plan;
    }
    size_t here = 0;
    std::string fresh;
    std::vector<size_t> fresh_lengths;  // of `fresh` before each name
    std::vector<output_directory_plan::step> steps;

    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string name(path.substr(start, end - start));
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!fresh_lengths.empty()) {
                fresh.resize(fresh_lengths.back());
                fresh_lengths.pop_back();
                continue;
            }
            reached.emplace_back(::openat(reached[here].fd, "..", directory_open_flags));
            if (reached.back().fd < 0) {
                plan.error = errno;
                plan.error_end = end;
                reached.pop_back();
                break;
            }
            here = reached.size() - 1;
            continue;
        }
        if (fresh_lengths.empty()) {
            // Links followed, as a path would be; what is absent or not a
            // directory is left to the making, which reports it as mkdir would.
            unique_fd child(::openat(reached[here].fd, name.c_str(), directory_open_flags));
            if (child.fd >= 0) {
                reached.push_back(std::move(child));
                here = reached.size() - 1;
                continue;
            }
        }
        fresh_lengths.push_back(fresh.size());
        if (!fresh.empty()) fresh.push_back('/');
        fresh += name;
        steps.push_back({here, fresh, end});
    }
    plan.whole = {here, fresh, path.size()};

    // Keep open only the places something is made in or opened from.
    std::vector<size_t> renumbered(reached.size(), SIZE_MAX);
    const auto keep = [&](output_directory_plan::step& step) {
        if (renumbered[step.place] == SIZE_MAX) {
            renumbered[step.place] = plan.places.size();
            plan.places.push_back(std::move(reached[step.place]));
        }
        step.place = renumbered[step.place];
    };
    for (output_directory_plan::step& step : steps) keep(step);
    keep(plan.whole);
    plan.steps = std::move(steps);
    return plan;
}

bool make_planned_directory(const output_directory_plan& plan, std::string_view text) {
    const auto prefix = [&](size_t end) { return "mkdir: " + std::string(text.substr(0, end)); };
    if (plan.error != 0) fail_errno(EX_CANTCREAT, prefix(plan.error_end), plan.error);
    bool made = false;
    for (const output_directory_plan::step& step : plan.steps) {
        made = ::mkdirat(plan.places[step.place].fd, step.below.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) fail_errno(EX_CANTCREAT, prefix(step.text_end));
    }
    // Made now only when its last name was, not an earlier one that ".." left.
    return made && !plan.steps.empty() && plan.steps.back().below == plan.whole.below &&
           plan.steps.back().place == plan.whole.place;
}

unique_fd open_planned_directory(const output_directory_plan& plan) {
    if (plan.places.empty()) {  // only when even the start could not be opened
        errno = plan.error;
        return unique_fd();
    }
    const char* below = plan.whole.below.empty() ? "." : plan.whole.below.c_str();
    return unique_fd(::openat(plan.places[plan.whole.place].fd, below, directory_open_flags));
}

bool make_directory_chain(const std::string& path) {
    return make_planned_directory(plan_output_directory(path), path);
}

}  // namespace ombrix
