#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/recording_target.h"

namespace tarnvik {
namespace {

TEST(MessageLoop, SendFromWorkerBlocksUntilHandledAndKeepsOrderWithPosts) {
  test::RecordingTarget target;
  std::atomic<bool> sent{false};
  target.loop().Post(target.window().target, {1, 0, 0, "posted first", {}});
  std::thread worker([&] {
    SendTo(target.window(), {2, 7, 8, "sent", "detail"});
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load()) << "Send returned before the loop handled the message";
  ASSERT_TRUE(target.loop().RunUntil([&] { return sent.load(); }, 5000));
  worker.join();
  const auto messages = target.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "posted first");
  EXPECT_EQ(messages[1].msg, 2u);
  EXPECT_EQ(messages[1].wparam, 7);
  EXPECT_EQ(messages[1].detail, "detail");
}

TEST(MessageLoop, SendOnTheLoopThreadIsADirectCall) {
  test::RecordingTarget target;
  SendTo(target.window(), {5, 0, 0, {}, {}});
  EXPECT_EQ(target.messages().size(), 1u);
}

TEST(MessageLoop, SendAfterQuitReturnsAtOnce) {
  test::RecordingTarget target;
  target.loop().Quit();
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    SendTo(target.window(), {1, 0, 0, {}, {}});
    sent = true;
  });
  worker.join();  // would hang for ever if Send waited on a loop that has quit
  EXPECT_TRUE(sent.load());
}

TEST(MessageLoop, QuitReleasesASenderThatIsAlreadyWaiting) {
  test::RecordingTarget target;
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    SendTo(target.window(), {1, 0, 0, {}, {}});
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  target.loop().Quit();
  worker.join();
  EXPECT_TRUE(sent.load());
}

TEST(MessageLoop, TimersFireByTheInjectedClockAndStopWhenKilled) {
  std::int64_t now = 1000;
  MessageLoop loop([&] { return now; });
  struct Counter : MessageTarget {
    std::vector<std::int64_t> ids;
    void OnMessage(const Message& m) override {
      if (m.msg == WM_TIMER) ids.push_back(m.wparam);
    }
  } counter;
  const TargetId id = loop.Register(&counter);
  loop.SetTimer(id, 78, 60000);
  loop.SetTimer(id, 79, 1000);
  loop.ProcessPending();
  EXPECT_TRUE(counter.ids.empty());
  now += 1000;
  loop.ProcessPending();
  EXPECT_EQ(counter.ids, (std::vector<std::int64_t>{79}));
  loop.KillTimer(id, 79);
  now += 59000 * 3;  // a late timer fires once, not once for every period it missed
  loop.ProcessPending();
  EXPECT_EQ(counter.ids, (std::vector<std::int64_t>{79, 78}));
  loop.KillTimer(id, 78);
  EXPECT_FALSE(loop.HasTimer(id, 78));
  now += 120000;
  loop.ProcessPending();
  EXPECT_EQ(counter.ids.size(), 2u);
  loop.Unregister(id);
}

TEST(MessageLoop, RunReturnsTheQuitCode) {
  MessageLoop loop;
  struct Quitter : MessageTarget {
    MessageLoop* loop;
    void OnMessage(const Message& m) override { loop->Quit(static_cast<int>(m.wparam)); }
  } quitter;
  quitter.loop = &loop;
  const TargetId id = loop.Register(&quitter);
  std::thread worker([&] { loop.Post(id, {1, 3, 0, {}, {}}); });
  EXPECT_EQ(loop.Run(), 3);
  worker.join();
  loop.Unregister(id);
}

}  // namespace
}  // namespace tarnvik
