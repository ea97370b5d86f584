// Name resolution within the connect limit: getaddrinfo has none of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/socket_primitives.h"
#include "support/fake_ftp_server.h"

namespace tarnvik {
namespace {

// A resolver held until the test opens its gate, as a dead DNS server would hold it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int answered = 0;
} gate;

int HeldResolver(const char*, const char* port, const addrinfo* hints, addrinfo** list) {
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return gate.open; });
  }
  const int rc = ::getaddrinfo("127.0.0.1", port, hints, list);
  std::lock_guard lock(gate.mutex);
  ++gate.answered;
  gate.changed.notify_all();
  return rc;
}

int NoSuchName(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }

TEST(ResolveAndConnect, AResolverThatNeverAnswersEndsAtTheLimit) {
  ConnectionSlot slot;
  std::string error;
  // It returns while the resolver is still held: the wait is bounded, not the resolver.
  EXPECT_EQ(ResolveAndConnect("dead-dns.test", "21", slot, error, 200, HeldResolver), -EAI_AGAIN);
  EXPECT_EQ(error, "Ошибка " + std::to_string(-EAI_AGAIN) + " при разрешении адреса сервера");
  EXPECT_FALSE(slot.IsOpen());
  EXPECT_EQ(slot.list, nullptr);
  // The late answer is the helper's to free (LeakSanitizer watches).
  std::unique_lock lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
  ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return gate.answered == 1; }));
}

TEST(ResolveAndConnect, AnAnswerInTimeConnectsAndAnErrorKeepsItsCode) {
  {
    test::FakeFtpServer server([](test::FakeSession& s) { s.Expect(); });
    ConnectionSlot slot;
    std::string error;
    EXPECT_EQ(ResolveAndConnect("127.0.0.1", server.port(), slot, error, 2000), 0);
    EXPECT_TRUE(slot.IsOpen());
    EXPECT_NE(slot.current, nullptr);
  }
  ConnectionSlot slot;
  std::string error;
  EXPECT_EQ(ResolveAndConnect("nowhere.test", "21", slot, error, 2000, NoSuchName), -EAI_NONAME);
  EXPECT_EQ(error, "Ошибка " + std::to_string(-EAI_NONAME) + " при разрешении адреса сервера");
}

}  // namespace
}  // namespace tarnvik
