// SPDX-License-Identifier: BSD-2-Clause
// Test-only: an environment variable set for one scope, for the runs of the
// program started in it (a preloaded stand-in and its settings, say).
#pragma once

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

}  // namespace ombrix::testing
