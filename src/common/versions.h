#pragma once
// Four-part program versions "major.minor.build.revision".
#include <string>

#include "platform/version_marker.h"

namespace tarnvik {

// The version of a program file, or of this program for an empty path; 0.0.0.0 when the
// file carries no version block.
Version FileVersionOf(const std::string& path = {});
std::string VersionText(const Version& version);
// True only when a is lower than b, comparing the four numbers in order.
bool VersionLess(const std::string& a, const std::string& b);

}  // namespace tarnvik
