#pragma once
#include <string>

#include "platform/local_time.h"

namespace tarnvik {

// Replaces every "%d" of a remote path by the moment as "dd-mm-yyyy+hh-mm-ss".
std::string ApplyDateStamp(const std::string& path, const LocalTime& now);

}  // namespace tarnvik
