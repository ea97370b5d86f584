/*
 * Checks the internet link periodically on a worker thread and posts LinkDown when a check fails.
 * StartLinkCheck and StopLinkCheck steer the thread through the flags in LinkShared, and checks
 * are skipped while a run is in progress. The destructor of CConnections ends the thread through
 * EndLinkCheckForTeardown.
 */
#include <chrono>
#include <condition_variable>

#include "link/connections.h"
#include "net/socket_primitives.h"
#include "platform/workers.h"
#include "common/messages.h"

namespace tarnvik {

namespace {
const char* const kChecking = "Проверка наличия соединения с интернетом";
}  // namespace

struct CConnections::LinkShared {
  std::atomic<int> enabled{0};
  std::atomic<int> idle{1};  // no thread runs
  std::mutex mutex;
  std::condition_variable wake;
  bool shutdown = false;
};

namespace {

// The check succeeds exactly when one byte could be sent over a fresh connection.
bool LinkIsUp(const std::string& host, const std::string& port, int connectMs) {
  ConnectionSlot slot;
  slot.familyHint = AF_INET;
  std::string error;
  if (ResolveAndConnect(host, port, slot, error, connectMs) != 0) return false;
  const bool sent = SendAll(slot, std::string_view("\x01", 1), SendForm::Send, connectMs);
  slot.Close();
  return sent;
}

}  // namespace

int CConnections::StartLinkCheck(int periodMinutes) {
  if (!link_) link_ = std::make_shared<LinkShared>();
  if (link_->enabled.load() == 1) return 2;
  link_->enabled = 1;
  // A stopped thread that is still sleeping is simply taken up again, with the host and period it
  // was started with.
  if (link_->idle.load() == 0) return 1;
  // Marked busy before the thread runs, so a stop right after this start is not lost.
  link_->idle = 0;
  // The worker gets copies and shared blocks, never this object.
  auto shared = link_;
  auto idleFlag = idle_;
  const WindowHandle report = mainWindow_;
  const std::string host = checkHost, port = checkPort;
  const int connectMs = checkConnectMs;
  const std::int64_t sleepMs = MinutesToIntervalMs(periodMinutes);
  const bool started = StartWorker([=] {
    while (shared->enabled.load() == 1) {
      if (idleFlag->Get()) {
        PostEvent(report, LogText{kChecking, false});
        if (!LinkIsUp(host, port, connectMs)) PostEvent(report, LinkDown{});
      }
      std::unique_lock lock(shared->mutex);
      // Shutdown cuts this sleep short. StopLinkCheck only clears enabled, which the thread
      // notices once the interval is over.
      if (shared->wake.wait_for(lock, std::chrono::milliseconds(sleepMs), [&] { return shared->shutdown; })) break;
    }
    shared->idle = 1;
    shared->wake.notify_all();
  });
  if (!started) {
    link_->enabled = 0;
    link_->idle = 1;
  }
  return 0;
}

int CConnections::StopLinkCheck() {
  if (!link_ || link_->idle.load() == 1) return 1;
  link_->enabled = 0;
  return 0;
}

bool CConnections::LinkCheckRunning() const { return link_ && link_->idle.load() == 0; }

void CConnections::EndLinkCheckForTeardown() {
  if (!link_) return;
  // Taken before shutdown changes, so the notification cannot fall between the thread's test and
  // its sleep. The wait below is limited to 2 * 5000 + 1000 = 11000 ms.
  std::unique_lock lock(link_->mutex);
  link_->enabled = 0;
  link_->shutdown = true;
  link_->wake.notify_all();
  // A check in progress ends within its connect limit.
  link_->wake.wait_for(lock, std::chrono::milliseconds(2 * kLinkCheckConnectMs + 1000),
                       [&] { return link_->idle.load() == 1; });
}

}  // namespace tarnvik
