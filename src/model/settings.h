#pragma once
// Program-wide settings and the daily start times. Started and Minimized belong to the main
// window, not to this record.
#include <string>
#include <vector>

namespace tarnvik {

constexpr int SYNC_PERIODIC = 0;
constexpr int SYNC_TIMETABLE = 1;
constexpr int SYNC_BOTH = 2;
constexpr int SYNC_NONE = 3;

struct CSettings {
  int Period = 0;
  int WatchPeriod = 0;
  int SyncType = SYNC_PERIODIC;
  int AutoStart = 0;
  int MakeConnect = 0;
  int MakeDisconnect = 0;
  int Repair = 0;
  int WatchConnection = 0;
  int LogFile = 0;
  int Attempts = 0;
  int Updates = 0;
  int RemoveUpdate = 1;
  int UrgentUpdate = 0;
  std::string UpdatePath;
  std::string LogPath;
  double LogMaxSize = 0;
  // Authorities (PEM) a fleet trusts beside the system's; empty: none. Stored only when set.
  std::string TlsCaFile;
  // The most the transfers move, in KiB/s each way; 0: no cap.
  int RateLimit = 0;
  // Where the status file for a monitoring system goes after every run; empty: none. Stored
  // only when set; --status-file wins over it.
  std::string StatusFile;

  bool operator==(const CSettings&) const = default;
};

struct TimetableEntry {
  int Hour = 0;
  int Minute = 0;  // 60 is accepted from the configuration file and means the next full hour
  bool operator==(const TimetableEntry&) const = default;
};

class CTimetable {
 public:
  void Append(const TimetableEntry& entry) { entries_.push_back(entry); }
  bool RemoveAt(std::size_t index);
  bool ChangeAt(std::size_t index, const TimetableEntry& entry);
  std::size_t Count() const { return entries_.size(); }
  const TimetableEntry& At(std::size_t index) const { return entries_[index]; }
  void Clear() { entries_.clear(); }
  bool operator==(const CTimetable&) const = default;

 private:
  std::vector<TimetableEntry> entries_;
};

}  // namespace tarnvik
