// SPDX-License-Identifier: BSD-2-Clause
#include "base/unique_fd.hpp"

#include <unistd.h>

namespace ombrix {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        // Without this the source's destructor would close the descriptor that now belongs here,
        // perhaps after its number was reused.
        other.fd = -1;
    }
    return *this;
}

unique_fd::~unique_fd() {
    if (fd >= 0) ::close(fd);
}

}  // namespace ombrix
