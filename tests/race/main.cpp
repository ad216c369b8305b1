// SPDX-License-Identifier: BSD-2-Clause
// The race explorer's runner: one test per fixture, or one case replayed.
//
//   ombrix_race_tests                 every fixture, the points and cases chosen by default
//   ombrix_race_tests --all           every point, perturbation and sandbox of every fixture
//   ombrix_race_tests --replay=CASE   one case, as a violation names it, with what happened
//   ombrix_race_tests --points=FIXTURE[/none]  the points of a fixture's run (without the sandbox)
#include "race/explorer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace ombrix::race {
namespace {

class Race : public ::testing::TestWithParam<fixture> {};

TEST_P(Race, NoPerturbationBreaksAnInvariant) {
    const fixture& f = GetParam();
    const exploration result = explore(f);
    if (result.skipped) GTEST_SKIP() << result.skip_reason;
    std::cout << f.name << ": " << result.runs << " runs\n";
    for (const auto& [perturbation, outcomes] : result.outcomes) {
        std::cout << "  " << perturbation << ":";
        for (const auto& [outcome, count] : outcomes) std::cout << " [" << count << "x " << outcome << "]";
        std::cout << "\n";
    }
    for (const std::string& violation : result.violations) ADD_FAILURE() << violation;
}

std::string name_of(const ::testing::TestParamInfo<fixture>& info) { return info.param.name; }

}  // namespace

void PrintTo(const fixture& f, std::ostream* out) { *out << f.name; }

namespace {

INSTANTIATE_TEST_SUITE_P(Fixtures, Race, ::testing::ValuesIn(all_fixtures()), name_of);

}  // namespace
}  // namespace ombrix::race

int main(int argc, char** argv) {
    std::string replay;
    std::string points;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all") == 0) {
            ombrix::race::settings().all = true;
        } else if (std::strncmp(argv[i], "--replay=", 9) == 0) {
            replay = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--points=", 9) == 0) {
            points = argv[i] + 9;
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Before any thread: a private mount namespace is per process.
    ombrix::race::probe_system(argv[0]);
    if (!replay.empty()) return ombrix::race::replay(replay) ? 0 : 1;
    if (!points.empty()) {
        const bool unconfined = points.ends_with("/none");
        if (unconfined) points.resize(points.size() - 5);
        return ombrix::race::print_points(points, unconfined) ? 0 : 1;
    }
    const auto& s = ombrix::race::settings();
    if (!s.private_mounts) std::cout << "note: fill is skipped: " << s.no_private_mounts << "\n";
    if (!s.dac_droppable) std::cout << "note: unwritable-* are skipped: " << s.no_dac_drop << "\n";
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    ::testing::InitGoogleTest(&count, rest.data());
    return RUN_ALL_TESTS();
}
