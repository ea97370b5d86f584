// Feeds arbitrary bytes to the Init.txt readers: no input may crash, hang or leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/init_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/tarnvik-fuzz-init-" + std::to_string(::getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  tarnvik::CSettings settings;
  int started = 0;
  tarnvik::ReadOptions(path, settings, started);
  tarnvik::CTimetable timetable;
  tarnvik::ReadTimetable(path, timetable);
  tarnvik::CTaskList tasks;
  tarnvik::ReadTasks(path, tasks);
  std::remove(path.c_str());
  return 0;
}
