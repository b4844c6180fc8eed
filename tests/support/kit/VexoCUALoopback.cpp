/*
 * Asks the kernel about TCP ports with short-lived sockets: one function binds to learn a free
 * port, the other connects to see whether a listener answers.
 */
#include "VexoCUALoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vexocua::testkit {

namespace {

sockaddr_in Loopback(int nPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    return a;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Port 0 lets the kernel choose; getsockname then overwrites a with the chosen port, and
    // closing the socket gives it up.
    sockaddr_in a = Loopback(0);
    socklen_t n = sizeof a;
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        nPort = ntohs(a.sin_port);
    close(fd);
    return nPort;
}

bool AcceptsOnLoopback(int nPort) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in a = Loopback(nPort);
    const bool bOk = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return bOk;
}

}  // namespace vexocua::testkit
