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
