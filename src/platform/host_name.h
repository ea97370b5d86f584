#pragma once
// What a mail server is told about this device: its name and the offset of its clock.
#include <string>

namespace tarnvik {

// The system's host name (at most 100 bytes); "localhost" when there is none.
std::string HostName();

// Local time minus UTC, in minutes, now.
int LocalZoneOffsetMinutes();

}  // namespace tarnvik
