// What one enormous name in a listing costs: the listing parsed and a mask matched against
// the name, with the peak resident size before and after. Prints the growth as a multiple of
// the name's size (0 is nothing beyond the listing itself). Usage: listing_memory [MIB]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/wildcard.h"
#include "net/ftp_listing.h"

namespace {

long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 63;
  const std::string prefix = "-rw-r--r-- 1 u g 10 Dec 19 10:30 ";
  std::string name(mib << 20, 'n');
  name += ".csv";
  const std::string listing = prefix + name + "\r\n" + prefix + "b.csv\r\n";
  const long before = PeakKiB();
  const auto names = tarnvik::ParseListing(listing);
  bool matched = false;
  for (const auto& entry : names) matched = tarnvik::WildcardMatch("/in/*.c?v", "/in/" + entry) || matched;
  // The matcher itself, on the enormous name, as a local folder or an archive would hand it.
  const bool enormous = tarnvik::WildcardMatch("*.c?v", name) && !tarnvik::WildcardMatch("*?x", name);
  const long after = PeakKiB();
  const double growth = static_cast<double>(after - before) * 1024.0 / static_cast<double>(name.size());
  std::printf("name of %zu MiB: %zu names taken, match %d/%d, peak %ld -> %ld KiB, growth %.2f x the name\n", mib,
              names.size(), matched, enormous, before, after, growth);
  return names.size() == 1 && matched && enormous ? 0 : 1;
}
