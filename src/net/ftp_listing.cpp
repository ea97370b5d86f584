#include "net/ftp_listing.h"

#include <algorithm>
#include <array>

#include "common/text_format.h"
#include "net/ansi_text.h"

namespace tarnvik {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the name begins after the leftmost "dd:dd " that leaves a name behind it.
std::size_t NameAfterTime(std::string_view line) {
  for (std::size_t space = 5; space + 1 < line.size(); ++space) {
    if (line[space] == ' ' && IsDigit(line[space - 5]) && IsDigit(line[space - 4]) && line[space - 3] == ':' &&
        IsDigit(line[space - 2]) && IsDigit(line[space - 1])) {
      return space + 1;
    }
  }
  return std::string_view::npos;
}

bool IsMonth(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const auto month : kMonths) {
    if (word == month) return true;
  }
  return false;
}

// Matches "Mon" spaces, a day of one or two digits, spaces, four digits and one space at
// position at; the position after that space, or npos. The month keeps a size or a group
// of four digits from being taken for the year.
std::size_t AfterYearAt(std::string_view line, std::size_t at) {
  if (at + 3 > line.size() || !IsMonth(line.substr(at, 3))) return std::string_view::npos;
  std::size_t i = at + 3;
  auto skipSpaces = [&] {
    const std::size_t from = i;
    while (i < line.size() && line[i] == ' ') ++i;
    return i > from;
  };
  if (!skipSpaces()) return std::string_view::npos;
  const std::size_t day = i;
  while (i < line.size() && IsDigit(line[i]) && i - day < 3) ++i;
  if (i == day || i - day > 2 || !skipSpaces()) return std::string_view::npos;
  for (int k = 0; k < 4; ++k, ++i) {
    if (i >= line.size() || !IsDigit(line[i])) return std::string_view::npos;
  }
  if (i + 1 >= line.size() || line[i] != ' ') return std::string_view::npos;
  return i + 1;
}

std::size_t NameAfterYear(std::string_view line) {
  for (std::size_t at = 1; at < line.size(); ++at) {
    if (line[at - 1] != ' ') continue;
    const std::size_t name = AfterYearAt(line, at);
    if (name != std::string_view::npos) return name;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         !HasControlCharacter(name);
}

std::vector<std::string> ParseListing(std::string_view listing, std::size_t maxNames) {
  std::vector<std::string> names;
  listing = listing.substr(0, kMaxListingBytes);
  std::size_t start = 0;
  for (std::size_t end; names.size() < maxNames && (end = listing.find("\r\n", start)) != std::string_view::npos;
       start = end + 2) {
    const std::string_view line = listing.substr(start, end - start);
    if (line.empty() || line[0] != '-') continue;
    // The date field that comes first decides, so a time inside an old file's name is a name.
    const std::size_t afterTime = NameAfterTime(line);
    const std::size_t afterYear = NameAfterYear(line);
    const std::size_t name = std::min(afterTime, afterYear);
    if (name == std::string_view::npos || line.size() - name > kMaxListingNameBytes) continue;
    std::string text = FromAnsi(line.substr(name));
    if (IsBareName(text)) names.push_back(std::move(text));
  }
  return names;
}

std::string DirectoryPart(const std::string& path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(0, cut);
}

}  // namespace tarnvik
