#pragma once
// The messages between the threads: the workers' reports to the controller and the commands
// of the window, the service signals and the controller itself. Each is a struct named after
// what it says; on the loop it travels as a Message (its number, two integers, two texts), and
// what those integers mean is written once, here, in the struct's ToMessage and From.
// `Dispatch` hands a message back to its handler as its struct, so a report is followed from
// its sender (SendEvent, PostEvent) to its handler by its type. The numbers stay as the log,
// the tests and the original reports show them.
#include <cstdint>
#include <string>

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
// The service signals, outside the report range.
constexpr unsigned WM_SERVICE_EXIT = WM_USER + 402;
constexpr unsigned WM_SERVICE_RELOAD = WM_USER + 405;

// lparam of WM_LOG_TEXT that marks an information line; every other value is an error.
constexpr int LOG_INFORMATION = 33;
// lparam of WM_LOG_TEXT that marks a warning: something out of the ordinary that the program
// has dealt with (a file passed over, a transfer begun afresh). The window shows it as
// information; the journal gets it as a warning.
constexpr int LOG_WARNING = 48;

// Task outcomes carried by WM_TASK_FINISHED.
constexpr int OUTCOME_SUCCESS = 0;
constexpr int OUTCOME_FAILED = 1;
constexpr int OUTCOME_STOPPED = 2;

// An event with no fields: its number says it all.
template <unsigned Id>
struct Notice {
  static constexpr unsigned kId = Id;
  Message ToMessage() const { return {kId, 0, 0, {}, {}}; }
  static Notice From(const Message&) { return {}; }
};

// --- reports of the task runner --------------------------------------------------------
using TasksWaiting = Notice<WM_TASKS_WAITING>;  // the run has begun; rows for its tasks
using RunFinished = Notice<WM_RUN_FINISHED>;    // the runner's last report
using LinkFailed = Notice<WM_LINK_FAILED>;      // a network operation of a task failed

struct TaskStarted {
  static constexpr unsigned kId = WM_TASK_STARTED;
  std::string name;
  bool sourceAbsent = false;  // the source is not there: a failure of this task is nothing to send
  Message ToMessage() const { return {kId, sourceAbsent ? 1 : 0, 0, name, {}}; }
  static TaskStarted From(const Message& m) { return {m.text, m.wparam == 1}; }
};

struct TaskProgress {
  static constexpr unsigned kId = WM_TASK_PROGRESS;
  int percent = 0;
  std::int64_t doneBytes = -1;  // what has been moved of the file so far; -1: not known
  Message ToMessage() const { return {kId, percent, doneBytes, {}, {}}; }
  static TaskProgress From(const Message& m) { return {static_cast<int>(m.wparam), m.lparam}; }
};

struct TaskFinished {
  static constexpr unsigned kId = WM_TASK_FINISHED;
  std::string name;
  std::int64_t outcome = OUTCOME_SUCCESS;
  Message ToMessage() const { return {kId, 0, outcome, name, {}}; }
  static TaskFinished From(const Message& m) { return {m.text, m.lparam}; }
};

struct TaskBadUrl {
  static constexpr unsigned kId = WM_TASK_BAD_URL;
  std::string name;
  Message ToMessage() const { return {kId, 0, 0, name, {}}; }
  static TaskBadUrl From(const Message& m) { return {m.text}; }
};

struct TaskError {
  static constexpr unsigned kId = WM_TASK_ERROR;
  std::string text;
  Message ToMessage() const { return {kId, 0, 0, text, {}}; }
  static TaskError From(const Message& m) { return {m.text}; }
};

// --- log lines from any thread -----------------------------------------------------------
struct LogText {
  static constexpr unsigned kId = WM_LOG_TEXT;
  std::string text;
  bool error = true;
  bool warning = false;  // with error false
  Message ToMessage() const { return {kId, 0, error ? 0 : (warning ? LOG_WARNING : LOG_INFORMATION), text, {}}; }
  static LogText From(const Message& m) {
    const bool warning = m.lparam == LOG_WARNING;
    return {m.text, m.lparam != LOG_INFORMATION && !warning, warning};
  }
};

// An error line with a detail shown beneath it (the detail stays out of the log file).
struct LogTextDetail {
  static constexpr unsigned kId = WM_LOG_TEXT_DETAIL;
  std::string text;
  std::string detail;
  Message ToMessage() const { return {kId, 0, 0, text, detail}; }
  static LogTextDetail From(const Message& m) { return {m.text, m.detail}; }
};

// The three lines of the dial-up worker: lparam 1 an information line, 2 a warning, 0 an
// error; a detail, when there is one, is shown beneath the line.
template <unsigned Id>
struct StatusLine {
  static constexpr unsigned kId = Id;
  std::string text;
  bool error = false;
  std::string detail = {};
  bool warning = false;  // with error false
  Message ToMessage() const { return {kId, 0, error ? 0 : (warning ? 2 : 1), text, detail}; }
  static StatusLine From(const Message& m) { return {m.text, m.lparam == 0, m.detail, m.lparam == 2}; }
};
using DialStatus = StatusLine<WM_DIAL_STATUS>;
using HangUpStatus = StatusLine<WM_HANGUP_STATUS>;
using LogNote = StatusLine<WM_LOG_NOTE>;

// --- the dial-up worker and the link check ---------------------------------------------
struct DialFinished {
  static constexpr unsigned kId = WM_DIAL_FINISHED;
  bool connected = false;
  Message ToMessage() const { return {kId, connected ? 1 : 0, 0, {}, {}}; }
  static DialFinished From(const Message& m) { return {m.wparam == 1}; }
};
using LinkDown = Notice<WM_LINK_DOWN>;  // no working link was found

// --- commands --------------------------------------------------------------------------
using StartCommand = Notice<WM_APPLY_SCHEDULE>;  // the Start button, SIGUSR1
using StopCommand = Notice<WM_STOP_ALL>;         // the Stop button, SIGUSR2
using ExitCommand = Notice<WM_SERVICE_EXIT>;     // SIGTERM, SIGINT
using ReloadCommand = Notice<WM_SERVICE_RELOAD>;  // SIGHUP

// A switch of the settings page: on or off.
template <unsigned Id>
struct Switch {
  static constexpr unsigned kId = Id;
  bool on = false;
  Message ToMessage() const { return {kId, on ? 1 : 0, 0, {}, {}}; }
  static Switch From(const Message& m) { return {m.wparam == 1}; }
};
using LinkWatchSwitch = Switch<WM_LINK_WATCH>;
using LogFileSwitch = Switch<WM_LOG_SWITCH>;

struct TimerTick {
  static constexpr unsigned kId = WM_TIMER;
  unsigned id = 0;
  Message ToMessage() const { return {kId, id, 0, {}, {}}; }
  static TimerTick From(const Message& m) { return {static_cast<unsigned>(m.wparam)}; }
};

// --- sending and dispatching -----------------------------------------------------------
// Send blocks a worker until the handler has returned; Post queues and returns.
template <typename Event>
void SendEvent(WindowHandle window, const Event& event) {
  SendTo(window, event.ToMessage());
}
template <typename Event>
void PostEvent(WindowHandle window, const Event& event) {
  PostTo(window, event.ToMessage());
}

// Calls handler with the message as the first of Events whose number it carries; false when
// it is none of them.
template <typename... Events, typename Handler>
bool Dispatch(const Message& message, Handler&& handler) {
  return ((message.msg == Events::kId ? (handler(Events::From(message)), true) : false) || ...);
}

// The log helpers of the workers.
// WM_LOG_TEXT at the error level.
void LogError(WindowHandle window, const std::string& text);
// WM_LOG_TEXT at the information level.
void LogInfo(WindowHandle window, const std::string& text);
// WM_LOG_TEXT at the warning level.
void LogWarning(WindowHandle window, const std::string& text);
// WM_LOG_TEXT_DETAIL.
void LogErrorDetail(WindowHandle window, const std::string& text, const std::string& detail);
// WM_LOG_TEXT_DETAIL with the text of the calling thread's last error as the detail.
void LogSystemError(WindowHandle window, const std::string& text);

}  // namespace tarnvik
