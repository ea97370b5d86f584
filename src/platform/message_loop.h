#pragma once
// The UI thread's message loop: targets are registered on it and receive messages one at a
// time on the loop's thread. Send blocks a worker until the handler has returned (on the
// loop's own thread it is a direct call); Post queues and returns. Timers deliver WM_TIMER
// with the timer id in wparam. After Quit, Send returns at once, so workers never hang at
// exit. The clock is injectable so tests can drive timers without waiting.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace tarnvik {

constexpr unsigned WM_TIMER = 0x0113;

// A report or command. Texts travel by value, so nobody frees anything by hand.
struct Message {
  unsigned msg = 0;
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  std::string text;
  std::string detail;
};

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual void OnMessage(const Message& message) = 0;
};

using TargetId = int;
using ClockMs = std::function<std::int64_t()>;

class MessageLoop {
 public:
  explicit MessageLoop(ClockMs clock = NowMs);
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  TargetId Register(MessageTarget* target);
  void Unregister(TargetId id);

  void Send(TargetId target, Message message);
  void Post(TargetId target, Message message);

  void SetTimer(TargetId target, unsigned id, std::int64_t periodMs);
  void KillTimer(TargetId target, unsigned id);
  bool HasTimer(TargetId target, unsigned id) const;

  // Runs until Quit; returns the code given to Quit.
  int Run();
  void Quit(int code = 0);
  bool HasQuit() const;
  // The code given to Quit.
  int ExitCode() const;
  // Dispatches everything queued and every timer due now; true when anything ran.
  bool ProcessPending();
  // Runs until the predicate holds or the limit passes (tests); true when it held.
  bool RunUntil(const std::function<bool()>& done, std::int64_t limitMs);

  // For a driver that runs another event loop (the window's): wake is called, from any
  // thread, whenever a message is queued, a timer is set or the loop quits; the driver then
  // calls ProcessPending on the loop's thread and waits at most NextTimerInMs (-1: no timer).
  void SetWakeHandler(std::function<void()> wake);
  std::int64_t NextTimerInMs() const;

 private:
  struct Pending;
  struct Timer {
    std::int64_t due = 0;
    std::int64_t period = 0;
  };
  bool Enqueue(std::shared_ptr<Pending> pending);
  void Dispatch(TargetId target, const Message& message);
  bool TakeOne(std::shared_ptr<Pending>& out);
  bool FireOneTimer();
  std::int64_t MsToNextTimer() const;

  ClockMs clock_;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::map<TargetId, MessageTarget*> targets_;
  std::map<std::pair<TargetId, unsigned>, Timer> timers_;
  TargetId nextId_ = 1;
  bool quit_ = false;
  int exitCode_ = 0;
  std::function<void()> wake_;
};

// The receiver of a worker's reports: a target on a loop. A default handle sends nowhere.
struct WindowHandle {
  MessageLoop* loop = nullptr;
  TargetId target = 0;
  explicit operator bool() const { return loop != nullptr && target != 0; }
};

void SendTo(WindowHandle window, Message message);
void PostTo(WindowHandle window, Message message);

}  // namespace tarnvik
