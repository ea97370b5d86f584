// Read, rewrite, read again: whatever the first read of an Init.txt takes, the file the
// program writes from it must give back exactly, and must itself read clean (a rewrite that
// reads back otherwise changes the administrator's settings at the next start). A file the
// read did not take whole is never rewritten; its round trip goes through the text a
// rewrite would have written.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/init_file.h"
#include "config/settings_store.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    // Every rewrite is synced; on a RAM disk that costs little, so many more inputs run.
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/tarnvik-fuzz-round-trip-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) return pattern + "/";
    }
    __builtin_trap();
  }();
  return folder;
}

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Folder() + tarnvik::kInitFileName;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::string original(reinterpret_cast<const char*>(data), size);
  tarnvik::Configuration first = tarnvik::LoadSettings(Folder());
  const bool clean = first.initFile.Clean();
  const tarnvik::InitFileSave save = tarnvik::SaveSettings(Folder(), first);
  Check(clean == static_cast<bool>(save));
  if (!clean) {
    Check(save.outcome == tarnvik::InitFileSave::Outcome::NotClean);
    f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) __builtin_trap();
    std::string now(size + 1, '\0');
    now.resize(std::fread(now.data(), 1, now.size(), f));
    std::fclose(f);
    Check(now == original);
    const std::string text = tarnvik::ConfigText(first.settings, first.started, first.timetable, first.tasks);
    f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const tarnvik::Configuration second = tarnvik::LoadSettings(Folder());
  Check(second.initFile.Clean());
  Check(second.settings == first.settings);
  Check(second.started == first.started);
  Check(second.timetable == first.timetable);
  // A task keeps in memory a key its type does not use, which the file does not hold; what
  // the file holds of the tasks must be the same.
  Check(second.tasks.Count() == first.tasks.Count());
  Check(tarnvik::ConfigText(second.settings, second.started, second.timetable, second.tasks) ==
        tarnvik::ConfigText(first.settings, first.started, first.timetable, first.tasks));
  return 0;
}
