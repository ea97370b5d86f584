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
// A listening socket on 127.0.0.1 (or ::1) and a port the system picks (written to port).
enum class Loopback { V4, V6 };
int ListenOnLoopback(int& port, Loopback family = Loopback::V4);
// The next connection within the limit; -1 without one.
int AcceptWithin(int listener, int limitMs);

}  // namespace tarnvik::test
