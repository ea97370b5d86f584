/*
 * Wraps a worker's log line in its message struct and sends it synchronously, so the worker waits
 * until the window's handler has returned.
 */
#include "common/messages.h"

#include "common/error_text.h"

namespace tarnvik {

void LogError(WindowHandle window, const std::string& text) { SendEvent(window, LogText{text, true}); }

void LogInfo(WindowHandle window, const std::string& text) { SendEvent(window, LogText{text, false}); }

void LogWarning(WindowHandle window, const std::string& text) { SendEvent(window, LogText{text, false, true}); }

void LogErrorDetail(WindowHandle window, const std::string& text, const std::string& detail) {
  SendEvent(window, LogTextDetail{text, detail});
}

void LogSystemError(WindowHandle window, const std::string& text) {
  std::string detail;
  // Fetched before anything is sent, since later calls on this thread could replace its last
  // error.
  SystemErrorText(detail);
  LogErrorDetail(window, text, detail);
}

}  // namespace tarnvik
