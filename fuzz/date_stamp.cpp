// Stamps arbitrary remote paths with arbitrary moments. Every "%d" becomes the stamp and
// nothing else of the path changes; a moment of the calendar reads back from its stamp.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/date_stamp.h"

namespace {

int Field(const std::uint8_t*& data, std::size_t& size) {
  std::int32_t value = 0;
  const std::size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "date stamp: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnvik::LocalTime t;
  t.year = Field(data, size);
  t.month = Field(data, size);
  t.day = Field(data, size);
  t.hour = Field(data, size);
  t.minute = Field(data, size);
  t.second = Field(data, size);
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string stamp = tarnvik::ApplyDateStamp("%d", t);

  // The path again, with each "%d" put back where a stamp stands.
  const std::string stamped = tarnvik::ApplyDateStamp(path, t);
  std::string rebuilt;
  std::size_t at = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == 'd') {
      Check(stamped.compare(at, stamp.size(), stamp) == 0, "a %d is not replaced by the stamp");
      rebuilt += "%d";
      at += stamp.size();
      ++i;
    } else {
      Check(at < stamped.size() && stamped[at] == path[i], "a byte of the path changed");
      rebuilt += path[i];
      ++at;
    }
  }
  Check(at == stamped.size() && rebuilt == path, "the stamped path has more than the stamps");

  // A moment of the calendar comes back from its stamp, and every stamp has one length.
  const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (in(t.year, 1000, 9999) && in(t.month, 1, 12) && in(t.day, 1, 31) && in(t.hour, 0, 23) &&
      in(t.minute, 0, 59) && in(t.second, 0, 59)) {
    tarnvik::LocalTime back;
    char tail = 0;
    Check(stamp.size() == 19 && std::sscanf(stamp.c_str(), "%2d-%2d-%4d+%2d-%2d-%2d%c", &back.day, &back.month,
                                            &back.year, &back.hour, &back.minute, &back.second, &tail) == 6,
          "the stamp does not read back");
    Check(back.year == t.year && back.month == t.month && back.day == t.day && back.hour == t.hour &&
              back.minute == t.minute && back.second == t.second,
          "the stamp reads back as another moment");
  }
  return 0;
}
