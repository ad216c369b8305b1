// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_plan.hpp"

namespace ombrix {

// Plans all directories against one shared set of anchors, lists the open anchors for the sandbox,
// then makes the directories one by one. They must be made in rising index order: making index 2
// closes every anchor whose last user is 2 or lower.
output_plan plan_output_trees(std::vector<std::string> directories, size_t cache_capacity) {
    output_plan plan;
    plan.cache_capacity = cache_capacity;
    for (size_t i = 0; i < directories.size(); ++i) {
        plan.plans.push_back(plan_output_directory(directories[i], plan.anchors));
        plan.last_user.resize(plan.anchors.fds.size(), 0);
        const output_directory_plan& planned = plan.plans.back();
        if (planned.anchor != no_anchor) plan.last_user[planned.anchor] = i;
        // A step may start from another anchor than the directory's own; as i rises, the latest
        // user wins.
        for (const output_directory_plan::step& step : planned.steps) plan.last_user[step.anchor] = i;
    }
    plan.directories = std::move(directories);
    return plan;
}

std::vector<int> sandbox_directories(const output_plan& plan) {
    std::vector<int> directories;
    for (const unique_fd& anchor : plan.anchors.fds) {
        if (anchor.fd >= 0) directories.push_back(anchor.fd);
    }
    return directories;
}

output_tree make_output_tree(output_plan& plan, size_t index) {
    const std::string& directory = plan.directories[index];
    const directory_action action =
        names_filesystem_root(directory) ? directory_action::open_only : directory_action::make;
    made_directory made = make_planned_directory(plan.plans[index], plan.anchors, directory, action);
    for (size_t anchor = 0; anchor < plan.anchors.fds.size(); ++anchor) {
        // Done after the making, which still needs these descriptors. The emptied slot stays, so
        // anchor indices in later plans remain valid.
        if (plan.last_user[anchor] <= index) plan.anchors.fds[anchor] = unique_fd();
    }
    return tree_below(directory, std::move(made), plan.cache_capacity);
}

}  // namespace ombrix
