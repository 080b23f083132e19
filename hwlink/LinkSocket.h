#pragma once
#include <string>
#include <vector>
#include "LinkProtocol.h"

// Frame transport of the hardware link over a connected stream socket.
namespace hwlink {

bool writeAll(int fd, const void* data, size_t n);
bool readAll(int fd, void* data, size_t n);

bool sendRequest(int fd, const Request& r, const void* payload = nullptr);
// Reads one request; false when the peer went or sent a payload over the bound.
bool readRequest(int fd, Request* r, std::vector<u8>* payload);

// passFd >= 0 travels with the reply (SCM_RIGHTS).
bool sendReply(int fd, const Reply& r, const void* payload = nullptr, int passFd = -1);
// receivedFd, when given, gets a descriptor that came along (else -1).
bool readReply(int fd, Reply* r, std::vector<u8>* payload, int* receivedFd = nullptr);

// Connects to a Unix socket path; -1 when nobody listens.
int connectTo(const std::string& path);

}  // namespace hwlink
