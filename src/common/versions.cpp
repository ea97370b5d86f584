/*
 * Reads, prints, parses and compares four-part versions. CompareVersions works on numbers already
 * parsed, while VersionLess works on raw text and tolerates missing or malformed parts, which
 * ParseVersion refuses.
 */
#include "common/versions.h"

#include "common/numbers.h"
#include "platform/module.h"

namespace tarnvik {

Version FileVersionOf(const std::string& path) {
  Version version{};
  if (path.empty()) return OwnVersion();
  ReadVersionMarker(path, version);
  return version;
}

std::string VersionText(const Version& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

int CompareVersions(const Version& a, const Version& b) {
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool ParseVersion(const std::string& text, Version& version) {
  Version out{};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The last part runs to the end of the text, so in 1.2.3.4.5 it is "4.5" and its '.' fails the
    // digit check.
    const std::size_t end = i < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos || end == start || end - start > 5) return false;
    unsigned value = 0;
    for (std::size_t k = start; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[k] - '0');
    }
    if (value > 65535) return false;
    out[i] = static_cast<std::uint16_t>(value);
    start = end + 1;
  }
  // Assigned only once all four parts have passed, so a refused text leaves version unchanged.
  version = out;
  return true;
}

bool VersionLess(const std::string& a, const std::string& b) {
  std::size_t ia = 0, ib = 0;
  for (int part = 0; part < 4; ++part) {
    // The fourth number is the rest of the text; the others end at the next '.'.
    const std::size_t ea = part < 3 ? a.find('.', ia) : std::string::npos;
    const std::size_t eb = part < 3 ? b.find('.', ib) : std::string::npos;
    const long long va = ParseLeadingInteger(a.substr(ia, ea == std::string::npos ? std::string::npos : ea - ia));
    const long long vb = ParseLeadingInteger(b.substr(ib, eb == std::string::npos ? std::string::npos : eb - ib));
    if (va != vb) return va < vb;
    ia = ea == std::string::npos ? a.size() : ea + 1;
    ib = eb == std::string::npos ? b.size() : eb + 1;
  }
  return false;
}

}  // namespace tarnvik
