// What a sender knows of its bytes once written: whether the peer has taken them all, and
// that an abortive close (also the kernel's, when the program is killed) drops the rest
// instead of delivering it later. The mail's end of DATA relies on both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "net/socket_primitives.h"
#include "support/loopback.h"

namespace tarnvik {
namespace {

// A connected pair on 127.0.0.1 whose receiving end has a small window and reads only when
// told, so the sender's bytes stay queued on its side.
struct Pair {
  int sender = -1;
  int receiver = -1;

  Pair() {
    int port = 0;
    int listener = test::ListenOnLoopback(port);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ConnectTo(sender, reinterpret_cast<const sockaddr*>(&address), sizeof address, 2000);
    receiver = test::AcceptWithin(listener, 2000);
    test::CloseFd(listener);
  }
  ~Pair() {
    CloseSocket(sender);
    test::CloseFd(receiver);
  }

  // Writes as much of bytes as the sender's queue takes now; the count.
  std::size_t Fill(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(sender, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // Everything the receiver gets until the sender's side ends (bounded); reset tells how.
  std::string Drain(bool& reset) const {
    std::string got;
    char buffer[65536];
    reset = false;
    while (test::Readable(receiver, 2000)) {
      const ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
      if (n < 0) reset = errno == ECONNRESET;
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST(SocketDelivery, TheSenderKnowsWhenThePeerHasTakenEveryByte) {
  Pair pair;
  ASSERT_NE(pair.sender, -1);
  ASSERT_NE(pair.receiver, -1);
  const std::size_t sent = pair.Fill(std::string(4 << 20, 'x'));
  ASSERT_GT(sent, 0u);
  EXPECT_FALSE(WaitUntilDelivered(pair.sender, 300)) << "the peer has not read: bytes still queued";
  bool reset = false;
  ::shutdown(pair.sender, SHUT_WR);
  EXPECT_EQ(pair.Drain(reset).size(), sent);
  EXPECT_TRUE(WaitUntilDelivered(pair.sender, 2000));
}

TEST(SocketDelivery, AnAbortiveCloseDropsWhatThePeerHasNotTaken) {
  for (const bool abortive : {false, true}) {
    SCOPED_TRACE(abortive);
    Pair pair;
    ASSERT_NE(pair.sender, -1);
    ASSERT_NE(pair.receiver, -1);
    // More than the queues hold, so that some of what was written still waits on this side.
    std::string bytes(4 << 20, 'x');
    const std::size_t sent = pair.Fill(bytes);
    ASSERT_LT(sent, bytes.size());
    ASSERT_TRUE(SetAbortiveClose(pair.sender, abortive));
    ::close(pair.sender);  // as the kernel closes it when the program is killed
    pair.sender = -1;
    bool reset = false;
    const std::string got = pair.Drain(reset);
    if (abortive) {
      EXPECT_TRUE(reset);
      EXPECT_LT(got.size(), sent) << "what was queued is never delivered after the close";
    } else {
      EXPECT_FALSE(reset);
      EXPECT_EQ(got.size(), sent) << "the kernel delivers what was queued after the close";
    }
  }
}

}  // namespace
}  // namespace tarnvik
