#pragma once
// A message target that records every message it gets, for tests of workers' reports.
// Built on the test's thread, its loop dispatches Send from that thread directly, so an
// executor called by the test reports synchronously; workers on other threads need the
// loop to be pumped (RunUntil).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_loop.h"

namespace tarnvik::test {

class RecordingTarget : public MessageTarget {
 public:
  RecordingTarget() : id_(loop_.Register(this)) {}
  ~RecordingTarget() override { loop_.Unregister(id_); }

  void OnMessage(const Message& message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    }
    if (onMessage) onMessage(message);
  }

  WindowHandle window() { return {&loop_, id_}; }
  MessageLoop& loop() { return loop_; }

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<Message> of(unsigned msg) const {
    std::vector<Message> out;
    for (const auto& m : messages()) {
      if (m.msg == msg) out.push_back(m);
    }
    return out;
  }
  // The texts of every message of one kind, in order.
  std::vector<std::string> texts(unsigned msg) const {
    std::vector<std::string> out;
    for (const auto& m : of(msg)) out.push_back(m.text);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

  // Called on the loop's thread after each message is recorded.
  std::function<void(const Message&)> onMessage;

 private:
  MessageLoop loop_;
  TargetId id_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace tarnvik::test
