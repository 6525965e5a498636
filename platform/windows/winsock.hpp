#pragma once
// Winsock, started once for the whole program on first use.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vyre::platform::win {

// True once WSAStartup has succeeded (it is called the first time only).
bool winsock_ready();

} // namespace vyre::platform::win
