// SPDX-License-Identifier: BSD-2-Clause
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace ombrix {

void fail(int status, std::string message) {
    throw fatal_error{.status = status, .message = std::move(message)};
}

void fail_errno(int status, std::string message) {
    // errno is read here, as the call is made, since the appends that follow may allocate and
    // change it before strerror looks it up.
    fail_errno(status, std::move(message), errno);
}

void fail_errno(int status, std::string message, int error) {
    message.append(": ");
    message.append(std::strerror(error));
    throw fatal_error{.status = status, .message = std::move(message)};
}

}  // namespace ombrix
