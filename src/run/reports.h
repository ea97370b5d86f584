#pragma once
// The reports workers send to the main window, and small helpers to send them. Every text
// travels by value inside the message; "owned copies" and "borrowed strings" are the same here.
#include <string>

#include "common/text_format.h"
#include "platform/message_loop.h"

namespace tarnvik {

constexpr unsigned WM_USER = 1024;
constexpr unsigned WM_TRAY_CALLBACK = WM_USER + 300;   // 1324
constexpr unsigned WM_APPLY_SCHEDULE = WM_USER + 301;  // 1325
constexpr unsigned WM_STOP_ALL = WM_USER + 302;        // 1326
constexpr unsigned WM_TASK_BAD_URL = WM_USER + 307;    // 1331
constexpr unsigned WM_TASK_ERROR = WM_USER + 308;      // 1332
constexpr unsigned WM_TASK_FINISHED = WM_USER + 311;   // 1335
constexpr unsigned WM_TASK_STARTED = WM_USER + 312;    // 1336
constexpr unsigned WM_TASK_PROGRESS = WM_USER + 313;   // 1337
constexpr unsigned WM_TASKS_WAITING = WM_USER + 314;   // 1338
constexpr unsigned WM_RUN_FINISHED = WM_USER + 315;    // 1339
constexpr unsigned WM_DIAL_FINISHED = WM_USER + 317;   // 1341
constexpr unsigned WM_HANGUP_STATUS = WM_USER + 318;   // 1342
constexpr unsigned WM_DIAL_STATUS = WM_USER + 319;     // 1343
constexpr unsigned WM_LINK_DOWN = WM_USER + 320;       // 1344
constexpr unsigned WM_LOG_TEXT = WM_USER + 324;        // 1348
constexpr unsigned WM_LOG_TEXT_DETAIL = WM_USER + 325; // 1349
constexpr unsigned WM_LINK_FAILED = WM_USER + 332;     // 1356
constexpr unsigned WM_LINK_WATCH = WM_USER + 334;      // 1358
constexpr unsigned WM_LOG_SWITCH = WM_USER + 335;      // 1359
constexpr unsigned WM_LOG_NOTE = WM_USER + 336;        // 1360

// lparam of WM_LOG_TEXT that marks an information line; every other value is an error.
constexpr int LOG_INFORMATION = 33;

// Task outcomes carried by WM_TASK_FINISHED.
constexpr int OUTCOME_SUCCESS = 0;
constexpr int OUTCOME_FAILED = 1;
constexpr int OUTCOME_STOPPED = 2;

void SendReport(WindowHandle window, unsigned msg, std::int64_t wparam = 0, std::int64_t lparam = 0,
                std::string text = {}, std::string detail = {});

// WM_LOG_TEXT at the error level.
void LogError(WindowHandle window, const std::string& text);
// WM_LOG_TEXT at the information level.
void LogInfo(WindowHandle window, const std::string& text);
// WM_LOG_TEXT_DETAIL.
void LogErrorDetail(WindowHandle window, const std::string& text, const std::string& detail);
// WM_LOG_TEXT_DETAIL with the text of the calling thread's last error as the detail.
void LogSystemError(WindowHandle window, const std::string& text);

// Sends WM_TASK_PROGRESS for one file, leaving out a percent equal to the last one sent:
// the bar shows the same, and a large file then costs at most 101 synchronous reports.
class ProgressReporter {
 public:
  explicit ProgressReporter(WindowHandle window) : window_(window) {}
  void Report(int percent);

 private:
  WindowHandle window_;
  int last_ = -1;
};

// The percent of a file done when `remaining` of `size` bytes are left.
int PercentDone(std::int64_t remaining, std::int64_t size);

}  // namespace tarnvik
