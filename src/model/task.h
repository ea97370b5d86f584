#pragma once
// One transfer job, repeated on every run. A plain value record; copies are independent.
#include <string>

namespace tarnvik {

constexpr int TASK_FTP_FILE = 0;
constexpr int TASK_FILE_FILE = 1;
constexpr int TASK_FILE_EMAIL = 2;

constexpr int UPDATE_NONE = 0;
constexpr int UPDATE_NORMAL = 1;
constexpr int UPDATE_URGENT = 2;

// The update task's name; no ordinary task may bear it.
inline const std::string kUpdateTaskName = "update_tarnvik";

// A file in transfer carries this suffix, on the device and on the server.
inline const std::string TEMP_SUFFIX = ".tarnvik";

struct CTask {
  int Type = TASK_FTP_FILE;
  std::string Name;
  std::string From;
  std::string To;
  std::string Login;
  std::string Password;
  std::string SMTPserver;
  std::string Email;
  std::string EmailRcpt;
  int Port = 21;
  int Copy = 0;
  int Passive = 0;
  int Rewrite = 0;
  int Compression = 0;
  int Done = 0;
  int Mask = 0;
  int UpdateKind = UPDATE_NONE;

  bool operator==(const CTask&) const = default;
};

}  // namespace tarnvik
