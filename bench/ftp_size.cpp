// Cost of one command on a logged-in connection, next to a plain TCP round trip on the
// same machine: ftp_size PORT PATH (a server on 127.0.0.1 that holds PATH).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/ftp_client.h"

namespace {

// Shared by both measurements, so the two medians rest on equally many samples and can be compared
// directly.
constexpr int kRounds = 200;

// Takes a copy, so sorting leaves the caller's samples in order. The samples must not be empty;
// with 200 of them this picks index 100, the upper of the two middle values.
double MedianUs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// One failed round discards every sample, so an empty result means failure to the callers.
template <typename F>
std::vector<double> Time(F once) {
  std::vector<double> samples;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return {};
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return samples;
}

// The median round trip of a 16-byte message through an echo thread on loopback.
double EchoRoundTripUs() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port stays zero, so bind picks a free one; getsockname then writes it into addr for the
  // connect below.
  socklen_t length = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  std::thread echo([listener] {
    const int s = ::accept(listener, nullptr, nullptr);
    char buffer[64];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) ::send(s, buffer, static_cast<size_t>(n), 0);
    ::close(s);
  });
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const auto samples = Time([s] {
    // Fifteen characters and the terminating NUL fill the 16 bytes.
    char buffer[16] = "SIZE /file.bin\r";
    // MSG_WAITALL keeps an echo that arrives in pieces from ending the round early.
    return ::send(s, buffer, sizeof buffer, 0) == sizeof buffer && ::recv(s, buffer, sizeof buffer, MSG_WAITALL) == 16;
  });
  ::close(s);
  // The echo thread leaves its loop once the client socket is closed, so the close has to come
  // before this join.
  echo.join();
  ::close(listener);
  return samples.empty() ? -1 : MedianUs(samples);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT PATH\n", argv[0]);
    return 2;
  }
  tarnvik::CFtpClient client;
  if (client.Connect("127.0.0.1", true, "", "", argv[1]) != 0) {
    std::fprintf(stderr, "connect: %s\n", client.LastError().c_str());
    return 1;
  }
  std::int64_t size = 0;
  const auto sizes = Time([&] { return client.GetSize(argv[2], size) == 0; });
  client.Quit();
  if (sizes.empty()) {
    std::fprintf(stderr, "SIZE failed: %s\n", client.LastError().c_str());
    return 1;
  }
  const double echo = EchoRoundTripUs();
  std::printf("GetSize (TYPE I + SIZE, two exchanges), median of %d: %.1f us\n", kRounds, MedianUs(sizes));
  std::printf("TCP echo round trip on loopback, median of %d: %.1f us\n", kRounds, echo);
  // The exit status depends on the GetSize median alone, which must stay under 5 ms; the echo time
  // is only printed.
  return MedianUs(sizes) < 5000 ? 0 : 1;
}
