#pragma once
// The program's version as its build states it (the version macros), so no test hard-codes
// a number that a release changes.
#include <cstdint>
#include <string>

#include "common/versions.h"

namespace tarnvik::test {

// "major.minor.build.revision" of this build, with the build number moved by buildDelta and,
// when given, another revision: a version just above this program's, say.
inline std::string ProgramVersion(int buildDelta = 0, int revision = TARNVIK_VERSION_REVISION) {
  return VersionText(Version{TARNVIK_VERSION_MAJOR, TARNVIK_VERSION_MINOR,
                             static_cast<std::uint16_t>(TARNVIK_VERSION_BUILD + buildDelta),
                             static_cast<std::uint16_t>(revision)});
}

}  // namespace tarnvik::test
