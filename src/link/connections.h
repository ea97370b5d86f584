#pragma once
// CConnections: the dial-up and link-supervision side of the agent, without its window. It
// is a target on the message loop, so the dial service's notifications (WM_RASDIALEVENT)
// reach OnDialEvent on the UI thread; it dials on its own worker (DialThread), hangs up,
// checks the link while the agent is idle (LinkCheckThread) and powers the modem up after a
// failed dial. It decides nothing: the controller tells it when, and it reports back to the
// main window with the worker reports.
// State shared with the workers lives in blocks they hold by shared pointer, so a worker
// that outlives this object touches nothing freed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/ras.h"
#include "platform/registry.h"

namespace tarnvik {

// The built-in host of the link check; TARNVIK_LINKCHECK=host:port replaces it.
constexpr const char* kLinkCheckHost = "www.example.com";
constexpr const char* kLinkCheckPort = "80";
// A black-holed host must not hold the check past a stop or the exit.
constexpr int kLinkCheckConnectMs = 5000;

// The longest interval a timer or a sleep of this program takes: what a 32-bit millisecond
// count of the platform can hold. A minute count is widened before it is multiplied.
constexpr std::int64_t kMaxIntervalMs = 0x7FFFFFFF;
std::int64_t MinutesToIntervalMs(std::int64_t minutes);

// The idle flag under the link lock: set while no run is in progress.
class IdleFlag {
 public:
  void Set(bool idle) {
    std::lock_guard lock(lock_);
    idle_ = idle;
  }
  bool Get() const {
    std::lock_guard lock(lock_);
    return idle_;
  }

 private:
  mutable std::mutex lock_;
  bool idle_ = true;
};

struct DialLimits {
  std::int64_t dialWaitMs = 30000;      // one dial's outcome
  std::int64_t handleGoneMs = 10000;    // a hung-up connection's handle to disappear
};

// The text of a connection state in the dial progress log.
const char* DialStateText(std::int64_t state);

// Sends "AT+CFUN=1" to the modem on COM1; every failure is swallowed.
void PowerUpModem();

class CConnections : public MessageTarget {
 public:
  CConnections(MessageLoop& loop, WindowHandle mainWindow, std::shared_ptr<RasService> ras,
               Registry& registry = ProcessRegistry());
  ~CConnections() override;
  CConnections(const CConnections&) = delete;
  CConnections& operator=(const CConnections&) = delete;

  // -1: attempts below 1 (nothing reported); 0: a connection is already up; 1: dialing
  // started, or nothing to dial. Every call but -1 ends with one WM_DIAL_FINISHED.
  int StartDial(int attempts);
  void AbortDial();
  void ClearAbort();
  // Hangs up every connection, with reports; returns when all are down.
  void HangUpAll();
  void OnDialEvent(std::int64_t state, std::int64_t error);

  // 2: already enabled; 1: the previous thread goes on; 0: a new thread was started.
  int StartLinkCheck(int periodMinutes);
  // 1: no thread runs; 0: the running thread was asked to end.
  int StopLinkCheck();

  IdleFlag& Idle() { return *idle_; }
  WindowHandle Window() { return {&loop_, id_}; }
  // True while a dial thread has not ended; the wait is bounded (tests, teardown).
  bool DialThreadRunning() const;
  bool WaitForDialThread(std::int64_t limitMs);
  bool LinkCheckRunning() const;
  const std::vector<std::string>& EntryList() const { return entryList_; }

  void OnMessage(const Message& message) override;

  // Called after OnDialEvent for every notification: the main window logs the progress;
  // detail names the entry and the cause of an error.
  std::function<void(std::int64_t state, std::int64_t error, const std::string& detail)> onDialProgress;
  // Replaceable for tests, taken by each dial and link check when it starts. The power-up
  // asks the dial service first, then PowerUpModem.
  DialLimits limits;
  std::function<void()> powerUp;
  std::string checkHost;
  std::string checkPort;
  int checkConnectMs = kLinkCheckConnectMs;

  struct DialShared;
  struct LinkShared;

 private:
  void EndLinkCheckForTeardown();

  MessageLoop& loop_;
  TargetId id_;
  WindowHandle mainWindow_;
  std::shared_ptr<RasService> ras_;
  Registry& registry_;
  std::shared_ptr<IdleFlag> idle_;
  std::shared_ptr<DialShared> dial_;
  std::shared_ptr<LinkShared> link_;
  std::vector<std::string> entryList_;
};

}  // namespace tarnvik
