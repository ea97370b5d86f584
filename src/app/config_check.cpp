/*
 * Loads a configuration through the ordinary LoadSettings, but from a scratch folder, and turns
 * the outcome into text. CheckConfiguration copies Init.txt and the hive files in, loads them,
 * maps scratch paths back to the real folders and gathers what went wrong in a ConfigCheck.
 * CheckReportText formats that result afterwards without reading the files again. Both go through
 * TaskKind, so a task's problem and its line in the list rest on the same rules.
 */
#include "app/config_check.h"

#include <algorithm>

#include "model/url_parts.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/scratch_folder.h"
#include "platform/url.h"

namespace tarnvik {

namespace {

// A larger Init.txt is copied only as far as the start reads it, and refused the same.
constexpr std::int64_t kMaxCheckedInitBytes = static_cast<std::int64_t>(kMaxInitFileBytes) + 1;

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not replaced again without end. An empty search text would match at every position,
// hence the early return.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

const char* SchemeWord(int scheme) {
  switch (scheme) {
    case INTERNET_SCHEME_FILE: return "file";
    case INTERNET_SCHEME_FTP: return "ftp";
    case INTERNET_SCHEME_HTTP: return "http";
    case INTERNET_SCHEME_HTTPS: return "https";
    default: return nullptr;
  }
}

// What the runner would do with the task, or a problem when it would refuse it.
std::string TaskKind(const CTask& task, std::string& problem) {
  UrlParts from, to;
  if (!CrackTaskUrl(task.From, from)) {
    problem = "the source location does not parse";
    return {};
  }
  // An e-mail task is judged before To is parsed, since its destination is EmailRcpt. Each failed
  // test overwrites the problem before it: with both the recipient and the server missing, only
  // the server is reported.
  if (task.Type == TASK_FILE_EMAIL) {
    if (from.scheme != INTERNET_SCHEME_FILE) problem = "an e-mail task sends local files only";
    if (task.EmailRcpt.empty()) problem = "no recipient (EmailRcpt)";
    if (task.SMTPserver.empty()) problem = "no SMTP server";
    return "e-mail";
  }
  if (task.Type != TASK_FTP_FILE && task.Type != TASK_FILE_FILE) {
    problem = "unknown task type " + std::to_string(task.Type) + " (the run skips it)";
    return {};
  }
  if (!CrackTaskUrl(task.To, to)) {
    problem = "the target location does not parse";
    return {};
  }
  const char* f = SchemeWord(from.scheme);
  const char* t = SchemeWord(to.scheme);
  // Sources may be file, ftp or http, and only a file source may go to ftp. Any other pair, such
  // as https to file, still returns its kind for the list, with the problem set beside it.
  const bool supported = (from.scheme == INTERNET_SCHEME_FILE &&
                          (to.scheme == INTERNET_SCHEME_FTP || to.scheme == INTERNET_SCHEME_FILE)) ||
                         ((from.scheme == INTERNET_SCHEME_FTP || from.scheme == INTERNET_SCHEME_HTTP) &&
                          to.scheme == INTERNET_SCHEME_FILE);
  if (!supported) problem = "this pair of locations is not a transfer the agent makes";
  return std::string(f != nullptr ? f : "?") + " -> " + (t != nullptr ? t : "?");
}

}  // namespace

std::string HidePassword(const std::string& location) {
  const std::size_t scheme = location.find("://");
  if (scheme == std::string::npos) return location;
  const std::size_t start = scheme + 3;
  const std::size_t end = location.find_first_of("/?", start);
  const std::size_t at = location.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return location;
  const std::size_t colon = location.find(':', start);
  if (colon == std::string::npos || colon > at) return location;
  return location.substr(0, colon + 1) + "***" + location.substr(at);
}

ConfigCheck CheckConfiguration(const std::string& programFolder, const std::string& registryFolder) {
  ConfigCheck check;
  ScratchFolder scratch;
  if (!scratch.Made()) {
    check.problems.push_back("cannot make a private temporary folder to read copies in");
    return check;
  }
  std::string why;
  // Presence is asked of the real folder, not of the copy, so the report can name the file even
  // when copying it failed.
  check.initFilePresent = PathExists(programFolder + kInitFileName);
  if (!scratch.CopyIn(programFolder + kInitFileName, kInitFileName, kMaxCheckedInitBytes, why)) {
    check.problems.push_back(why);
  }
  // The hives are copied into this subfolder, so it has to exist before the loop below.
  if (!CreateDirectoryAt(scratch.Path() + "registry")) {
    check.problems.push_back("cannot make a private temporary folder to read copies in");
    return check;
  }
  for (HiveId hive : {HiveId::LocalMachine, HiveId::CurrentUser}) {
    const std::string name = HiveFileName(hive);
    if (!scratch.CopyIn(registryFolder + name, "registry/" + name, kMaxHiveFileBytes + 1, why)) {
      check.problems.push_back(why);
    }
  }
  Registry registry(scratch.Path() + "registry/");
  std::vector<RegistryProblem> damaged;
  registry.SetProblemHandler([&damaged](const RegistryProblem& p) { damaged.push_back(p); });
  check.config = LoadSettings(scratch.Path(), registry);
  // The handler holds a reference to damaged, which is destroyed before registry because it is
  // declared after it. Clearing the handler here keeps the registry from calling into a dead
  // vector.
  registry.SetProblemHandler(nullptr);
  for (const auto& p : damaged) {
    std::string file = p.path;
    ReplaceAll(file, scratch.Path() + "registry/", registryFolder);
    check.problems.push_back("registry file " + file + " is damaged" +
                             (p.line > 0 ? " at line " + std::to_string(p.line) : std::string()) +
                             (p.reason.empty() ? std::string() : " (" + p.reason + ")") +
                             "; a start keeps a copy of it and goes on with what it can read");
  }
  // The start's own log lines: what was not taken is a problem, a value replaced by its
  // default only a note.
  const InitFileReport& report = check.config.initFile;
  for (const auto& line : ReportLogLines(report)) {
    // The line is matched against the notices as reported, before its paths are rewritten; a
    // rewritten line would no longer be found and a note would count as a problem.
    const bool notice = std::find(report.notices.begin(), report.notices.end(), line) != report.notices.end();
    std::string text = line;
    ReplaceAll(text, scratch.Path(), programFolder);
    (notice ? check.notes : check.problems).push_back(text);
  }
  // What the copies' folder put into the settings names the real one.
  CSettings& s = check.config.settings;
  // This must come before the folder test below, which would otherwise look at the scratch folder
  // instead of the real one. Since s is a reference, the report shows the corrected path too.
  ReplaceAll(s.LogPath, scratch.Path(), programFolder);
  // The start puts the update task first, but making it remakes the update folder: the
  // report names it instead.

  if (s.LogFile) {
    // "/var/log/a.log" gives "/var/log/". A bare file name has no separator: npos + 1 wraps to 0,
    // the folder is empty and the test is skipped.
    const std::string logFolder = s.LogPath.substr(0, s.LogPath.find_last_of("/\\") + 1);
    if (!logFolder.empty() && !IsDirectory(logFolder)) {
      check.problems.push_back("the log file's folder " + logFolder + " does not exist");
    }
  }
  if (!s.StatusFile.empty()) {
    const std::string statusFolder = s.StatusFile.substr(0, s.StatusFile.find_last_of('/') + 1);
    if (!statusFolder.empty() && !IsDirectory(statusFolder)) {
      check.problems.push_back("the status file's folder " + statusFolder + " does not exist");
    }
  }
  for (std::size_t i = 0; i < check.config.tasks.Count(); ++i) {
    const CTask& task = check.config.tasks.At(i);
    std::string problem;
    // Only the problem is wanted here; the returned kind is worked out again when the report is
    // written.
    TaskKind(task, problem);
    if (!problem.empty()) check.problems.push_back("task \"" + task.Name + "\": " + problem);
  }
  return check;
}

std::string CheckReportText(const ConfigCheck& check, const std::string& programFolder,
                            const std::string& registryFolder) {
  std::string out;
  out += "program folder: " + programFolder + "\n";
  out += "Init.txt: " + (check.initFilePresent ? programFolder + kInitFileName : std::string("none")) + "\n";
  out += "registry: " + registryFolder + "\n";
  const CSettings& s = check.config.settings;
  static const char* const kSync[] = {"every Period minutes", "at the timetable's times", "both", "none"};
  // SyncType indexes kSync, so the words must stay in the order of the SYNC_ constants. A value
  // outside their range is shown as "none" instead of reading past the array.
  const int sync = s.SyncType >= SYNC_PERIODIC && s.SyncType <= SYNC_NONE ? s.SyncType : SYNC_NONE;
  out += "runs: " + std::string(kSync[sync]) + " (Period " + std::to_string(s.Period) + " min, " +
         std::to_string(check.config.timetable.Count()) + " timetable time(s)); " +
         (check.config.started ? "started" : "paused") + " at start-up\n";
  out += "log file: " + (s.LogFile ? s.LogPath : std::string("off")) + "\n";
  out += "status file: " + (s.StatusFile.empty() ? std::string("off") : s.StatusFile) + "\n";
  out += "updates: " + (s.Updates ? "on, the update task runs first, from " + HidePassword(s.UpdatePath)
                                   : std::string("off")) + "\n";
  out += "tasks: " + std::to_string(check.config.tasks.Count()) + "\n";
  for (std::size_t i = 0; i < check.config.tasks.Count(); ++i) {
    const CTask& t = check.config.tasks.At(i);
    // Filled by the call but not printed here: CheckConfiguration has already put it among the
    // problems, which follow the list.
    std::string problem;
    const std::string kind = TaskKind(t, problem);
    out += "  " + std::to_string(i + 1) + ". " + t.Name + " [" + (kind.empty() ? "?" : kind) + "] " +
           HidePassword(t.From) + " -> " +
           (t.Type == TASK_FILE_EMAIL ? t.EmailRcpt : HidePassword(t.To)) + "\n";
  }
  for (const auto& n : check.notes) out += "note: " + n + "\n";
  for (const auto& p : check.problems) out += "problem: " + p + "\n";
  // Notes do not count towards the verdict, so a configuration with notes alone still ends in
  // "configuration OK".
  out += check.problems.empty() ? "configuration OK\n"
                                : std::to_string(check.problems.size()) + " problem(s) found\n";
  return out;
}

}  // namespace tarnvik
