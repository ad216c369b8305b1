// SPDX-License-Identifier: BSD-2-Clause
// Test-only: sockets on the loopback interface, for asking whether a
// confined program can still reach anything: a TCP listener that never
// accepts (a connection completes in its backlog), and a UDP receiver.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::testing {

// Binds `fd` to a free port on the loopback interface and fills `address`
// with it; false on any failure.
inline bool bind_on_loopback(int fd, sockaddr_in& address) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

struct loopback_listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};

    loopback_listener() {
        if (!bind_on_loopback(fd, address) || ::listen(fd, 8) != 0) ADD_FAILURE() << "no listener on the loopback interface";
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

// A UDP socket on the loopback interface that only receives.
struct udp_receiver {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};

    udp_receiver() {
        if (!bind_on_loopback(fd, address)) ADD_FAILURE() << "no UDP socket on the loopback interface";
    }
    ~udp_receiver() { ::close(fd); }
    udp_receiver(const udp_receiver&) = delete;
    udp_receiver& operator=(const udp_receiver&) = delete;

    [[nodiscard]] int port() const { return ntohs(address.sin_port); }
    // Datagrams on the loopback interface are queued as they are sent, so a
    // run that has ended sent whatever is here.
    [[nodiscard]] std::string received() const {
        std::string all;
        char buffer[64];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
            all += "[" + std::string(buffer, static_cast<size_t>(n)) + "]";
        }
        return all;
    }
};

}  // namespace ombrix::testing
