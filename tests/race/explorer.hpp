// SPDX-License-Identifier: BSD-2-Clause
// The race explorer: a fixture is run once with every call on the file
// system and the input recorded; then again for every recorded point, before
// and after the call, stopped there, changed by one perturbation, and let go
// on. After every run the invariants are checked; a violation names the
// fixture, the point, the perturbation and the command that replays it.
#pragma once

#include "race/fixtures.hpp"

#include <map>
#include <string>
#include <vector>

namespace ombrix::race {

struct explorer_settings {
    bool all = false;               // every point, perturbation and sandbox
    bool private_mounts = false;    // each run in its own small tmpfs
    std::string no_private_mounts;  // why not
    bool dac_droppable = false;     // a run can be made to meet file modes as root does not
    std::string no_dac_drop;        // why not
    std::string self;               // this program, for replay commands
};

explorer_settings& settings();

// Decided once, from the system, before any thread starts.
void probe_system(const char* argv0);

struct exploration {
    // outcome counts by perturbation, then by outcome class
    std::map<std::string, std::map<std::string, int>> outcomes;
    std::vector<std::string> violations;  // each ends with its replay command
    int runs = 0;
    bool skipped = false;
    std::string skip_reason;
};

// Explores the fixture: all points, or a fixed sample (large fixtures, and
// smaller samples in sanitizer builds) unless settings().all.
[[nodiscard]] exploration explore(const fixture& f);

// Runs exactly the case `id` ("fixture/sandbox/role:call:n[:before]/perturbation")
// and prints what happened; false on a violation.
[[nodiscard]] bool replay(const std::string& id);

// Prints the points of a fixture's run, as the trace recorded them.
[[nodiscard]] bool print_points(const std::string& fixture, bool unconfined);

}  // namespace ombrix::race
