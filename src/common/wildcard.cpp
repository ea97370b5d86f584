#include "common/wildcard.h"

#include "platform/utf8.h"

namespace tarnvik {

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // One backtrack point, the last star: a later star makes every earlier choice final, so
  // the work stays within pattern length times text length, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // The star first: a name may hold a literal '*', which must not use up the pattern's star.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      const std::size_t step = Utf8Step(text, t);
      if (pattern[p] == '?') {
        ++p;
        t += step;
        continue;
      }
      const std::size_t own = Utf8Step(pattern, p);
      if (own == step && pattern.substr(p, own) == text.substr(t, step)) {
        p += own;
        t += step;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    starT += Utf8Step(text, starT);
    t = starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<FindEntry> FindMatches(const std::string& pattern) {
  const std::string path = OsPath(pattern);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string_view mask = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return ListFolder(folder, [mask](std::string_view name) { return WildcardMatch(mask, name); });
}

bool FindFirst(const std::string& pattern, FindEntry& entry) {
  auto matches = FindMatches(pattern);
  if (matches.empty()) return false;
  entry = std::move(matches.front());
  return true;
}

}  // namespace tarnvik
