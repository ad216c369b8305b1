// SPDX-License-Identifier: BSD-2-Clause
// Test-only: a TCP listener on the loopback interface, for asking whether a
// confined program can still connect anywhere. It never accepts: a
// connection completes in its backlog.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::testing {

struct loopback_listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};

    loopback_listener() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener on the loopback interface";
        }
    }
    ~loopback_listener() { ::close(fd); }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    [[nodiscard]] int port() const { return ntohs(address.sin_port); }

    // Whether a new socket of the calling process can connect to it.
    [[nodiscard]] bool reachable() const {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            client >= 0 && ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (client >= 0) ::close(client);
        return connected;
    }
};

}  // namespace ombrix::testing
