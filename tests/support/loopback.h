#pragma once
// Bare sockets on 127.0.0.1 for the scripted fake servers of the tests.
#include <string>

namespace tarnvik::test {

// Every wait of a fake server is bounded by this.
constexpr int kFakeWaitMs = 5000;

bool Readable(int fd, int limitMs);
// Shuts down and closes; harmless on -1, which it leaves behind.
void CloseFd(int& fd);
// Sends every byte or stops at the first failure; false then.
bool SendAllBytes(int fd, const std::string& bytes);
// A listening socket on a port the system picks (written to port).
int ListenOnLoopback(int& port);
// The next connection within the limit; -1 without one.
int AcceptWithin(int listener, int limitMs);

}  // namespace tarnvik::test
