// Feeds arbitrary bytes to the phonebook parser: no input may crash, hang or leak, and every
// entry it keeps must be one the dialer can name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ras.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto book = tarnvik::ParsePhonebook(text);
  if (book.size() > tarnvik::kMaxPhonebookEntries) std::abort();
  for (const auto& e : book) {
    if (e.name.empty() || e.name.size() >= tarnvik::kEntryNameBytes) std::abort();
    if (e.delayMs < 0 || e.delayMs > tarnvik::kMaxScriptDelayMs) std::abort();
  }
  return 0;
}
