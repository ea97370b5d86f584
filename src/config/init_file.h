#pragma once
// Init.txt: an administrator's text file beside the program that presets settings, timetable
// and tasks. Read at start-up; rewritten by every save, but only when it already exists.
// Bytes are the ANSI code page; lines end with LF or CR LF and are written with CR LF.
// Values are read tolerantly; whatever a read does not take is listed in its report, so the
// administrator can learn what the next rewrite will drop.
#include <string>
#include <vector>

#include "model/settings.h"
#include "model/task_list.h"
#include "platform/files.h"

namespace tarnvik {

inline const std::string kInitFileName = "Init.txt";
// Beside Init.txt: the administrator's text as it was before a read that did not take all of it.
inline const std::string kInitBackupSuffix = ".bak";

// Reads lines from an open file in 512-byte blocks; a line ends at LF, and a CR just before
// the LF is not part of it (a lone CR is). Lines are converted to UTF-8.
class LineReader {
 public:
  explicit LineReader(File& file) : file_(file) {}
  // False at the end of the file, with the last, unterminated line (maybe empty) in line.
  bool ReadLine(std::string& line);
  // False when the line just read was refused and came out empty: its bytes do not decode in
  // the code page, or it is longer than any line the file can sensibly hold.
  bool Intact() const { return refusal_.empty(); }
  const std::string& Refusal() const { return refusal_; }

 private:
  File& file_;
  std::string buffer_;
  std::size_t position_ = 0;
  bool eof_ = false;
  std::string refusal_;
};

// What a read did not take. The texts name lines and keys, never values: the file holds
// passwords.
struct InitFileReport {
  std::size_t notTaken = 0;        // every line or block not taken
  std::vector<std::string> notes;  // the first kMaxNotes of them, as log texts
  std::string backup;              // where the administrator's text was kept; empty if nowhere
  static constexpr std::size_t kMaxNotes = 20;
  bool Clean() const { return notTaken == 0; }
};

// The log lines that tell the administrator about a read that was not clean; none for a clean one.
std::vector<std::string> ReportLogLines(const InitFileReport& report);

// One scan of the whole file for all three sections: what ReadOptions, ReadTimetable and
// ReadTasks would each give, and what none of them took. Makes the file readable by its
// owner only, since it holds passwords.
struct InitFileRead {
  bool opened = false;
  bool options = false;    // ReadOptions' result
  bool timetable = false;  // ReadTimetable's result
  InitFileReport report;
};
InitFileRead ReadInitFile(const std::string& path, CSettings& settings, int& started, CTimetable& timetable,
                          CTaskList& tasks);

// True when the fifteen required options were all read with valid values.
bool ReadOptions(const std::string& path, CSettings& settings, int& started);
// True when the file has a "[Timetable]" line; entries are appended.
bool ReadTimetable(const std::string& path, CTimetable& timetable);
// True when the file could be opened; complete task blocks are offered to the list like Add.
bool ReadTasks(const std::string& path, CTaskList& tasks);

// The whole file as the program writes it, in the ANSI code page.
std::string ConfigText(const CSettings& settings, int started, const CTimetable& timetable, const CTaskList& tasks);
// True when the file existed and was replaced, in one rename, by ConfigText; never creates it.
bool WriteConfig(const std::string& path, const CSettings& settings, int started, const CTimetable& timetable,
                 const CTaskList& tasks);

// Copies the file to path + kInitBackupSuffix, readable by its owner only; false on failure.
bool KeepBackup(const std::string& path);

}  // namespace tarnvik
