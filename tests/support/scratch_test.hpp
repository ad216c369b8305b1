// SPDX-License-Identifier: BSD-2-Clause
// Test-only base of in-process tests that work in a scratch directory and
// expect the program's functions to end the run with a fatal_error.
#pragma once

#include "base/error.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ombrix::testing {

class scratch_test : public ::testing::Test {
protected:
    [[nodiscard]] std::string at(const std::string& relative) const { return root + "/" + relative; }
    void make_file(const std::string& relative) const { std::ofstream(at(relative)) << "x"; }
    [[nodiscard]] bool is_real_directory(const std::string& relative) const {
        return std::filesystem::is_directory(std::filesystem::symlink_status(at(relative)));
    }

    // The fatal error that `action` ended with, if any.
    template <class F>
    static std::optional<fatal_error> fatal_of(F&& action) {
        try {
            action();
        } catch (const fatal_error& error) {
            return error;
        }
        return std::nullopt;
    }

    temp_dir scratch;
    std::string root = scratch.path().string();
};

}  // namespace ombrix::testing
