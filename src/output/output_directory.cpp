// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_directory.hpp"

#include "base/diagnostics.hpp"
#include "output/output_path.hpp"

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

// The place's index, the descriptor kept only when no other text reached
// the same directory before.
size_t keep_place(directory_places& places, unique_fd fd) {
    struct stat status {};
    if (::fstat(fd.fd, &status) == 0) {
        const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        for (size_t i = 0; i < places.identities.size(); ++i) {
            if (places.identities[i] == identity && places.fds[i].fd >= 0) return i;
        }
        places.identities.push_back(identity);
    } else {
        places.identities.emplace_back();
    }
    places.fds.push_back(std::move(fd));
    return places.fds.size() - 1;
}

bool names_no_directory(int error) { return error == ENOTDIR || error == ELOOP || error == EMLINK; }

}  // namespace

output_directory_plan plan_output_directory(std::string_view path, directory_places& places) {
    output_directory_plan plan;
    const bool absolute = names_root(path) || path.front() == '/';
    // Every existing directory the text reaches, in order; `here` is the
    // deepest so far, and `depth` the new names below it still to be made.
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
        if (depth == 0) {
            // Links followed, as a path would be; what is absent is left to
            // the making, which reports it as mkdir would.
            unique_fd child(::openat(reached[here].fd, name.c_str(), directory_open_flags));
            if (child.fd >= 0) {
                reached.push_back(std::move(child));
                here = reached.size() - 1;
                continue;
            }
            // An entry that is no directory: making it is accepted, as mkdir's
            // EEXIST is, but a path cannot go on below it.
            if (names_no_directory(errno) && has_next_component(path, end)) {
                plan.error = ENOTDIR;
                plan.error_end = next_component_end(path, end);
                break;
            }
        }
        ++depth;
        steps.push_back({here, depth, name, end, next_component_end(path, end)});
    }

    // Keep open only the places something is made in or opened from.
    std::vector<size_t> renumbered(reached.size(), no_place);
    const auto keep = [&](size_t& place) {
        if (renumbered[place] == no_place) renumbered[place] = keep_place(places, std::move(reached[place]));
        place = renumbered[place];
    };
    for (output_directory_plan::step& step : steps) keep(step.place);
    plan.place = here;
    plan.depth = depth;
    keep(plan.place);
    plan.steps = std::move(steps);
    return plan;
}

made_directory make_planned_directory(const output_directory_plan& plan, const directory_places& places,
                                      std::string_view text, bool make) {
    const auto prefix = [&](size_t end) { return "mkdir: " + std::string(text.substr(0, end)); };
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
        const int parent = chain.empty() ? places.fds[step.place].fd : levels[chain.back()].fd;
        made = false;
        if (make) {
            made = ::mkdirat(parent, step.name.c_str(), 0777) == 0;
            if (!made && errno != EEXIST) fail_errno(EX_CANTCREAT, prefix(step.text_end));
        }
        // The directory as itself: whatever stands there now that is not a
        // directory of its own (a file, a link put in its place since) is
        // never gone through.
        unique_fd level(::openat(parent, step.name.c_str(), directory_open_flags | O_NOFOLLOW));
        if (level.fd < 0) {
            const int error = names_no_directory(errno) ? ENOTDIR : errno;
            const bool last = k + 1 == steps.size() && plan.error == 0 && whole_step == k;
            if (!make || last) {
                // Creating below it by path would fail there: told at the first module.
                result.error = error;
                return result;
            }
            fail_errno(EX_CANTCREAT, prefix(step.next_end), error);
        }
        if (!chain.empty() && last_use[chain.back()] == k) levels[chain.back()] = unique_fd();
        if (last_use[k] != 0) levels[k] = std::move(level);
        chain.push_back(k);
    }
    if (plan.error != 0) {
        if (make) fail_errno(EX_CANTCREAT, prefix(plan.error_end), plan.error);
        result.error = plan.error;
        return result;
    }
    if (plan.depth == 0) {
        result.fd = unique_fd(::openat(places.fds[plan.place].fd, ".", directory_open_flags));
        if (result.fd.fd < 0) result.error = errno;
        return result;
    }
    result.fd = std::move(levels[whole_step]);
    // Made now only when its last name was, not an earlier one that ".." left.
    result.made_now = made && whole_step + 1 == steps.size();
    return result;
}

bool make_directory_chain(const std::string& path) {
    directory_places places;
    const output_directory_plan plan = plan_output_directory(path, places);
    return make_planned_directory(plan, places, path).made_now;
}

}  // namespace ombrix
