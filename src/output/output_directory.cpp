// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_directory.hpp"

#include "base/diagnostics.hpp"
#include "output/make_or_enter.hpp"
#include "output/output_path.hpp"
#include "output/target_failure.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <sysexits.h>

namespace ombrix {

namespace {

// Where the component after the one that ends at `end` ends: the prefix that
// making by path would try next.
size_t next_component_end(std::string_view path, size_t end) {
    const size_t start = path.find_first_not_of('/', end);
    if (start == std::string_view::npos) return path.size();
    const size_t next = path.find('/', start);
    return next == std::string_view::npos ? path.size() : next;
}

bool has_next_component(std::string_view path, size_t end) {
    return end < path.size() && path.find_first_not_of('/', end) != std::string_view::npos;
}

// The anchor's index, the descriptor kept only when no other text reached
// the same directory before.
size_t keep_anchor(directory_anchors& anchors, unique_fd fd) {
    struct stat status {};
    if (::fstat(fd.fd, &status) == 0) {
        const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        for (size_t i = 0; i < anchors.identities.size(); ++i) {
            if (anchors.identities[i] == identity && anchors.fds[i].fd >= 0) return i;
        }
        anchors.identities.push_back(identity);
    } else {
        anchors.identities.emplace_back();
    }
    anchors.fds.push_back(std::move(fd));
    return anchors.fds.size() - 1;
}

// What planning finds at an existing name, before anything is made.
enum class lookup { entered, absent, stop };

// Looks `name` up below `parent` as a path would (links followed), giving
// the directory in `child`; what is absent is left to the making, which
// reports it as mkdir would. An entry that is no directory may be made (as
// mkdir's EEXIST is accepted) but not gone below; a name not known to be
// absent (no descriptor left, no search permission, a name too long) stops
// the plan, since making it there would put the sandbox's rule above a
// directory that may exist.
lookup look_up(int parent, const std::string& name, std::string_view path, size_t end, unique_fd& child,
               output_directory_plan& plan) {
    child = unique_fd(::openat(parent, name.c_str(), directory_open_flags));
    if (child.fd >= 0) return lookup::entered;
    const int error = errno;
    if (error == ENOENT || (names_no_directory(error) && !has_next_component(path, end))) return lookup::absent;
    plan.error = names_no_directory(error) ? ENOTDIR : error;
    plan.error_end = names_no_directory(error) ? next_component_end(path, end) : end;
    return lookup::stop;
}

// Keeps open only the anchors something is made in or opened from, among
// `anchors`, and numbers the plan's by them.
void keep_used_anchors(output_directory_plan& plan, std::vector<unique_fd>& reached, size_t here,
                       directory_anchors& anchors) {
    std::vector<size_t> renumbered(reached.size(), no_anchor);
    const auto keep = [&](size_t& anchor) {
        if (renumbered[anchor] == no_anchor) renumbered[anchor] = keep_anchor(anchors, std::move(reached[anchor]));
        anchor = renumbered[anchor];
    };
    for (output_directory_plan::step& step : plan.steps) keep(step.anchor);
    // A plan that ends in an error is never opened: no rule for where it stopped.
    if (plan.error == 0) {
        plan.anchor = here;
        keep(plan.anchor);
    }
}

}  // namespace

output_directory_plan plan_output_directory(std::string_view path, directory_anchors& anchors) {
    output_directory_plan plan;
    const bool absolute = names_filesystem_root(path) || path.front() == '/';
    // The existing directories the text reaches, in order; `here` is the
    // deepest so far, and `depth` the new names below it still to be made.
    // One left behind is closed at once unless something is made in it: the
    // planning holds two descriptors at a time, however deep the text.
    std::vector<unique_fd> reached;
    reached.emplace_back(::open(absolute ? "/" : ".", directory_open_flags));
    if (reached.back().fd < 0) {
        plan.error = errno;
        plan.error_end = path.size();
        return plan;
    }
    size_t here = 0;
    size_t depth = 0;
    std::vector<output_directory_plan::step> steps;
    const auto move_here = [&](unique_fd next) {
        if (steps.empty() || steps.back().anchor != here) reached[here] = unique_fd();
        reached.push_back(std::move(next));
        here = reached.size() - 1;
    };

    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string name(path.substr(start, end - start));
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (depth > 0) {
                --depth;
                continue;
            }
            unique_fd parent(::openat(reached[here].fd, "..", directory_open_flags));
            if (parent.fd < 0) {
                plan.error = errno;
                plan.error_end = end;
                break;
            }
            move_here(std::move(parent));
            continue;
        }
        if (depth == 0) {
            unique_fd child;
            const lookup found = look_up(reached[here].fd, name, path, end, child, plan);
            if (found == lookup::stop) break;
            if (found == lookup::entered) {
                move_here(std::move(child));
                continue;
            }
        }
        ++depth;
        steps.push_back({here, depth, name, end, next_component_end(path, end)});
    }
    plan.depth = depth;
    plan.steps = std::move(steps);
    keep_used_anchors(plan, reached, here, anchors);
    return plan;
}

made_directory make_planned_directory(const output_directory_plan& plan, const directory_anchors& anchors,
                                      std::string_view text, directory_action action) {
    const bool make = action == directory_action::make;
    const auto prefix = [&](size_t end) { return std::string(text.substr(0, end)); };
    const std::vector<output_directory_plan::step>& steps = plan.steps;
    made_directory result;

    // Which later step goes on from each made directory, so that only those
    // stay open: a deep chain of new names holds two descriptors at a time.
    constexpr size_t kept_to_the_end = SIZE_MAX;
    std::vector<size_t> last_use(steps.size(), 0);
    std::vector<size_t> chain;
    for (size_t k = 0; k < steps.size(); ++k) {
        chain.resize(steps[k].depth - 1);
        if (!chain.empty()) last_use[chain.back()] = k;
        chain.push_back(k);
    }
    size_t whole_step = kept_to_the_end;
    if (plan.depth > 0 && chain.size() >= plan.depth) {
        whole_step = chain[plan.depth - 1];
        last_use[whole_step] = kept_to_the_end;
    }

    std::vector<unique_fd> levels(steps.size());
    chain.clear();
    bool made = false;
    for (size_t k = 0; k < steps.size(); ++k) {
        const output_directory_plan::step& step = steps[k];
        chain.resize(step.depth - 1);
        const int parent = chain.empty() ? anchors.fds[step.anchor].fd : levels[chain.back()].fd;
        entered_directory entered = make_or_enter(parent, step.name, make ? making::first : making::none,
                                                  [&] { return enter_directory(parent, step.name); });
        made = entered.made;
        if (entered.making_failed) fail_mkdir(prefix(step.text_end), entered.error);
        unique_fd level = std::move(entered.opened);
        if (level.fd < 0) {
            const int error = names_no_directory(entered.error) ? ENOTDIR : entered.error;
            const bool last = k + 1 == steps.size() && plan.error == 0 && whole_step == k;
            if (!make || last) {
                // Creating below it by path would fail there: told at the first module.
                result.error = error;
                return result;
            }
            fail_mkdir(prefix(step.next_end), error);
        }
        if (!chain.empty() && last_use[chain.back()] == k) levels[chain.back()] = unique_fd();
        if (last_use[k] != 0) levels[k] = std::move(level);
        chain.push_back(k);
    }
    if (plan.error != 0) {
        if (make) fail_mkdir(prefix(plan.error_end), plan.error);
        result.error = plan.error;
        return result;
    }
    if (plan.depth == 0) {
        result.opened = unique_fd(::openat(anchors.fds[plan.anchor].fd, ".", directory_open_flags));
        if (result.opened.fd < 0) result.error = errno;
        return result;
    }
    result.opened = std::move(levels[whole_step]);
    // Made now only when its last name was, not an earlier one that ".." left.
    result.made_now = made && whole_step + 1 == steps.size();
    return result;
}

bool make_directory_chain(const std::string& path) {
    directory_anchors anchors;
    const output_directory_plan plan = plan_output_directory(path, anchors);
    return make_planned_directory(plan, anchors, path).made_now;
}

}  // namespace ombrix
