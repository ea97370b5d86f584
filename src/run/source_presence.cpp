/*
 * Tells whether a task that sends a local file has nothing to take, by looking on disk for its
 * source under the plain name and the names in transfer. Whatever it cannot judge, such as another
 * task type or an unreadable URL, gives false.
 */
#include "run/source_presence.h"

#include "common/paths.h"
#include "common/wildcard.h"
#include "model/url_parts.h"
#include "platform/files.h"
#include "platform/url.h"
#include "run/transfer_common.h"

namespace tarnvik {

namespace {

bool AnyFile(const std::string& pattern) {
  for (const FindEntry& entry : FindMatches(pattern)) {
    if (!entry.isDirectory) return true;
  }
  return false;
}

}  // namespace

bool SourceAbsent(const CTask& task) {
  UrlParts from;
  if (!CrackTaskUrl(task.From, from) || from.scheme != INTERNET_SCHEME_FILE || from.path.empty()) return false;
  if (task.Type != TASK_FILE_EMAIL && task.Type != TASK_FTP_FILE && task.Type != TASK_FILE_FILE) return false;
  const std::string& path = from.path;
  const std::string folder = FolderOf(path);
  // A missing folder is not reported as an absent file.
  if (!folder.empty() && !IsDirectory(folder)) return false;
  // A file in transfer, plain or packed, is something to send: the run finishes it first.
  for (const std::string& suffix : {std::string(), TEMP_SUFFIX, kZipSuffix + TEMP_SUFFIX}) {
    // A mask "*.txt" is tried as "*.txt", "*.txt.tarnvik" and "*.txt.zip.tarnvik".
    if (task.Mask ? AnyFile(path + suffix) : PathExists(path + suffix)) return false;
  }
  return true;
}

}  // namespace tarnvik
