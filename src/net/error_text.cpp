/*
 * Replaces the first "%d" by plain search, so "Error %d" with 5 gives "Error 5"; text without it
 * returns unchanged.
 */
#include "net/error_text.h"

#include <string_view>

namespace tarnvik {

std::string WithCode(const char* text, long long code) {
  const std::string_view view(text);
  const std::size_t at = view.find("%d");
  if (at == std::string_view::npos) return std::string(view);
  return std::string(view.substr(0, at)) + std::to_string(code) + std::string(view.substr(at + 2));
}

}  // namespace tarnvik
