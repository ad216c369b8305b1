// SPDX-License-Identifier: BSD-2-Clause
// Test-only: an environment variable set for one scope, for the runs of the
// program started in it (a preloaded stand-in and its settings, say).
#pragma once

#include "support/test_tree.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace ombrix::testing {

class scoped_environment {
public:
    scoped_environment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_environment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A test-only library the build made (by its place, see test_tree.hpp),
// preloaded into the runs of the program started in this scope. A sanitized
// program would refuse a library loaded ahead of its runtime; told not to
// check, it takes it.
class scoped_preload {
public:
    explicit scoped_preload(const std::string& library)
        : sanitizer_("ASAN_OPTIONS", sanitizer_options()), preload_("LD_PRELOAD", built_file(library).string()) {}

private:
    static std::string sanitizer_options() {
        const char* given = std::getenv("ASAN_OPTIONS");
        return std::string(given != nullptr ? given : "") + ":verify_asan_link_order=0";
    }

    scoped_environment sanitizer_;
    scoped_environment preload_;
};

}  // namespace ombrix::testing
