#include "platform/last_error.h"

#include <cstring>

namespace tarnvik {

namespace {
thread_local int lastError = 0;
thread_local std::string lastResponse;
}  // namespace

void SetLastError(int code) { lastError = code; }
int GetLastError() { return lastError; }

void SetLastResponseText(const std::string& text) { lastResponse = text; }
std::string GetLastResponseText() { return lastResponse; }

std::string SystemMessageText(int code) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return {};
  return text;
}

}  // namespace tarnvik
