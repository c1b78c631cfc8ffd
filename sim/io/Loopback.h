// Listening sockets of the serial line and the debugger: bound to 127.0.0.1
// only, so that nothing outside this machine reaches the emulated board.
#pragma once
#include <cstdint>
#include <string>

namespace dorbo::sim::io {

// A non-blocking listening socket, or -1 with *error.
int listenLoopback(uint16_t port, std::string* error);

}  // namespace dorbo::sim::io
