/*
 * Asks the system for the host name and the current offset from UTC, each with a fallback.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <ctime>

namespace tarnvik {

std::string HostName() {
  char name[101] = {};
  if (::gethostname(name, 100) != 0 || name[0] == '\0') return "localhost";
  return name;
}

int LocalZoneOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  // Seconds to minutes: -12600 gives -210.
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace tarnvik
