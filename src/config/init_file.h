#pragma once
// Init.txt: an administrator's text file beside the program that presets settings, timetable
// and tasks. Read at start-up; rewritten by a save only when it exists, was read clean and
// has not changed on disk since it was read (the administrator's text always wins).
// Bytes are the ANSI code page; lines end with LF or CR LF and are written with CR LF.
// Values are read tolerantly; whatever a read does not take is listed in its report.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"
#include "model/task_list.h"

namespace tarnvik {

inline const std::string kInitFileName = "Init.txt";
// No administrator's file comes near this; a larger one is refused whole, not read in part.
constexpr std::size_t kMaxInitFileBytes = 1u << 20;

// Splits the file's bytes into lines: a line ends at LF, and a CR just before the LF is not
// part of it (a lone CR is). Lines are converted to UTF-8.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : bytes_(bytes) {}
  // False at the end of the bytes, with the last, unterminated line (maybe empty) in line.
  bool ReadLine(std::string& line);
  // False when the line just read was refused and came out empty: its bytes do not decode in
  // the code page, hold a NUL, or are longer than any line the file can sensibly hold.
  bool Intact() const { return refusal_.empty(); }
  const std::string& Refusal() const { return refusal_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  std::string refusal_;
};

// Init.txt as a read found it, so that a save can tell whether the file changed since.
struct InitFileStamp {
  bool present = false;  // false: there was no file (or nothing usable at the path)
  std::int64_t size = -1;
  std::int64_t mtimeNs = 0;
  std::string sha256;
  bool operator==(const InitFileStamp&) const = default;
};
// The stamp of the file at path now.
InitFileStamp StampOf(const std::string& path);

// What a read did not take. The texts name lines and keys, never values: the file holds
// passwords.
struct InitFileReport {
  std::size_t notTaken = 0;        // every line or block not taken
  std::vector<std::string> notes;  // the first kMaxNotes of them, as log texts
  std::string refused;             // why a file at the path was not read at all; empty if it was
  std::string fromElsewhere;       // what the registry (or the defaults) gave instead, as a list
  std::vector<std::string> notices;  // values replaced by their defaults; the read stays clean
  static constexpr std::size_t kMaxNotes = 20;
  bool Clean() const { return notTaken == 0 && refused.empty(); }
};

// The log lines that tell the administrator about a read: none for a clean one without notices.
std::vector<std::string> ReportLogLines(const InitFileReport& report);

// One scan of the whole file for all three sections: what ReadOptions, ReadTimetable and
// ReadTasks would each give, and what none of them took. Options the file lacks keep the
// values settings held. Makes the file readable by its owner only, since it holds passwords.
// A path that is no regular file, or a file over kMaxInitFileBytes, is not read (refused).
struct InitFileRead {
  bool opened = false;
  bool options = false;    // ReadOptions' result
  bool timetable = false;  // ReadTimetable's result
  InitFileReport report;
  InitFileStamp stamp;
};
InitFileRead ReadInitFile(const std::string& path, CSettings& settings, int& started, CTimetable& timetable,
                          CTaskList& tasks);
// Pure: the same scan of bytes already read (opened is true).
InitFileRead ParseInitText(std::string_view bytes, CSettings& settings, int& started, CTimetable& timetable,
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

}  // namespace tarnvik
