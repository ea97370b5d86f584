/*
 * Checks how the link check reports an internet connection as up or down, using loopback ports in
 * place of a real host. RunChecks starts the checking thread, pumps the message loop until enough
 * checks are announced, then stops the thread and collects what it posted. The verdict is read
 * from the order of messages: an announcement per check, followed by WM_LINK_DOWN when that check
 * failed. The remaining tests cover the return values of start and stop and the source of the host
 * and port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "link/connections.h"
#include "run/reports.h"
#include "support/process.h"
#include "support/recording_target.h"

namespace tarnvik {
namespace {

// A listening socket on 127.0.0.1: the kernel completes connects from its backlog.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    // The address was bound with port 0, so the kernel chose a free port; it can be read back only
    // after the bind.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

class LinkCheck : public ::testing::Test {
 protected:
  LinkCheck() : connections(main.loop(), main.window(), MakeSimulatedRas("/nonexistent/phonebook")) {
    connections.checkConnectMs = 2000;
  }
  // Checks until `checks` have been announced, then stops; the reports of each check.
  void RunChecks(const std::string& host, const std::string& port, std::size_t checks) {
    connections.checkHost = host;
    connections.checkPort = port;
    ASSERT_EQ(connections.StartLinkCheck(0), 0);
    // An announcement marks the start of a check, not its end, so the last one counted may still
    // be running when the stop comes. To see the result of one check, ask for two.
    ASSERT_TRUE(main.loop().RunUntil([&] { return main.of(WM_LOG_TEXT).size() >= checks; }, 30000));
    connections.StopLinkCheck();
    ASSERT_TRUE(main.loop().RunUntil([&] { return !connections.LinkCheckRunning(); }, 10000));
    // The thread may post its last messages just before it ends, so they are taken in after it has
    // stopped.
    main.loop().ProcessPending();
  }

  test::RecordingTarget main;
  CConnections connections;
};

TEST_F(LinkCheck, AListenerOn127001MeansTheLinkIsUp) {
  Listener listener;
  RunChecks("127.0.0.1", std::to_string(listener.port), 3);
  const auto texts = main.of(WM_LOG_TEXT);
  EXPECT_EQ(texts[0].text, "Проверка наличия соединения с интернетом");
  EXPECT_EQ(texts[0].lparam, LOG_INFORMATION);
  // A check's failure is posted before the next check is announced.
  const auto all = main.messages();
  std::size_t announced = 0;
  for (const auto& m : all) {
    if (m.msg == WM_LOG_TEXT) ++announced;
    if (m.msg == WM_LINK_DOWN) {
      // The last check may be cut short by the stop and is allowed to fail. With three announced,
      // a failure after the second is an error and one after the third is not.
      EXPECT_GE(announced, texts.size()) << "a check before the last one failed";
    }
  }
}

TEST_F(LinkCheck, AClosedPortOrAnUnknownNameMeansTheLinkIsDown) {
  // One target refuses the connection, the other fails in the name lookup, as .invalid is reserved
  // and does not resolve.
  const std::pair<std::string, std::string> targets[] = {{"127.0.0.1", std::to_string(test::FreePort())},
                                                         {"no-such-host.invalid", "80"}};
  for (const auto& [host, port] : targets) {
    main.clear();
    RunChecks(host, port, 2);
    // Two checks announced: the first one has finished and reported its failure.
    const auto all = main.messages();
    ASSERT_GE(all.size(), 3u) << host;
    EXPECT_EQ(all[0].msg, WM_LOG_TEXT) << host;
    EXPECT_EQ(all[1].msg, WM_LINK_DOWN) << host;
  }
}

TEST_F(LinkCheck, StartAndStopFollowTheRunningThread) {
  connections.checkHost = "127.0.0.1";
  connections.checkPort = std::to_string(test::FreePort());
  EXPECT_EQ(connections.StopLinkCheck(), 1) << "nothing runs yet";
  // Start gives 0 for a new thread, 2 when checking is on already, and 1 when a stopped thread is
  // still asleep and is taken up again, so no second thread is made.
  EXPECT_EQ(connections.StartLinkCheck(60), 0);
  EXPECT_EQ(connections.StartLinkCheck(60), 2);
  EXPECT_EQ(connections.StopLinkCheck(), 0);
  EXPECT_EQ(connections.StartLinkCheck(1), 1) << "the sleeping thread is enabled again";
  EXPECT_TRUE(connections.LinkCheckRunning());
  // A run in progress: the thread sleeps without checking; the teardown wakes it.
}

TEST(LinkCheckHost, TheEnvironmentReplacesTheBuiltInHost) {
  test::RecordingTarget main;
  {
    CConnections plain(main.loop(), main.window(), MakeSimulatedRas("/nonexistent"));
    EXPECT_EQ(plain.checkHost, kLinkCheckHost);
    EXPECT_EQ(plain.checkPort, "80");
  }
  ::setenv("TARNVIK_LINKCHECK", "127.0.0.1:8081", 1);
  CConnections set(main.loop(), main.window(), MakeSimulatedRas("/nonexistent"));
  ::unsetenv("TARNVIK_LINKCHECK");
  // The constructor reads the variable: it has to be set before the object is made, and removing
  // it afterwards changes nothing.
  EXPECT_EQ(set.checkHost, "127.0.0.1");
  EXPECT_EQ(set.checkPort, "8081");
}

}  // namespace
}  // namespace tarnvik
