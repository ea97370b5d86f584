#pragma once
// Init.txt: an administrator's text file beside the program that presets settings, timetable
// and tasks. Read at start-up; rewritten by every save, but only when it already exists.
// Bytes are the ANSI code page with CR LF line ends; values are read tolerantly and invalid
// ones are skipped silently.
#include <string>

#include "model/settings.h"
#include "model/task_list.h"
#include "platform/files.h"

namespace tarnvik {

inline const std::string kInitFileName = "Init.txt";

// Reads lines from an open file in 512-byte blocks; a line ends at CR LF (a lone CR or LF
// belongs to the line). Lines are converted to UTF-8.
class LineReader {
 public:
  explicit LineReader(File& file) : file_(file) {}
  // False at the end of the file, with the last, unterminated line (maybe empty) in line.
  bool ReadLine(std::string& line);

 private:
  File& file_;
  std::string buffer_;
  std::size_t position_ = 0;
  bool eof_ = false;
};

// Writes the line and CR LF in the ANSI code page; an empty line is not written (false).
bool WriteLine(File& file, const std::string& line);

// True when the fifteen required options were all read with valid values.
bool ReadOptions(const std::string& path, CSettings& settings, int& started);
// True when the file has a "[Timetable]" line; entries are appended.
bool ReadTimetable(const std::string& path, CTimetable& timetable);
// True when the file could be opened; complete task blocks are offered to Add.
bool ReadTasks(const std::string& path, CTaskList& tasks);
// True when the file existed and was rewritten; never creates it.
bool WriteConfig(const std::string& path, const CSettings& settings, int started, const CTimetable& timetable,
                 const CTaskList& tasks);

}  // namespace tarnvik
