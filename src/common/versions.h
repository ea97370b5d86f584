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
// Below 0 when a is lower than b, 0 when equal, above 0 when higher.
int CompareVersions(const Version& a, const Version& b);
// Strict: exactly four decimal numbers of 0 to 65535 joined by '.'; false for anything else.
bool ParseVersion(const std::string& text, Version& version);

}  // namespace tarnvik
