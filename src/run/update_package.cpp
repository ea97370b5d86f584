/*
 * Picks the newest package on a server: the version placeholder in the path becomes a wildcard,
 * and the version is cut out of each name listed. Both overloads run one template, so either
 * client must offer the same listing calls. The client must be connected beforehand; success
 * leaves the session open for the caller, while finding nothing newer quits it.
 */
#include "run/update_package.h"

#include "common/versions.h"
#include "model/task.h"
#include "run/reports.h"

namespace tarnvik {

namespace {

template <class Client>
bool ChooseAmong(Client& ftp, std::string& remotePath, const std::string& currentVersion, WindowHandle window,
                 bool* nothingToUpdate) {
  const std::size_t at = remotePath.find("%v");
  std::string pattern = remotePath;
  pattern.replace(at, 2, "*.*.*.*");
  const std::size_t nameStart = remotePath.rfind('/', at) == std::string::npos ? 0 : remotePath.rfind('/', at) + 1;
  const std::size_t position = at - nameStart;
  const std::size_t trailing = remotePath.size() - at - 2;

  std::string current = currentVersion;
  std::string best;
  bool found = false;
  auto consider = [&](const std::string& name, std::size_t extra) {
    found = true;
    // A name shorter than its fixed parts would make the unsigned subtraction below wrap around.
    if (name.size() < position + trailing + extra) return;
    const std::string version = name.substr(position, name.size() - position - trailing - extra);
    if (VersionLess(current, version)) {
      current = version;
      best = version;
    }
  };
  // Names that still carry the temporary suffix compete too, but the path handed back is without
  // it.
  for (const auto& [suffix, extra] : {std::pair{std::string(), std::size_t{0}}, {TEMP_SUFFIX, TEMP_SUFFIX.size()}}) {
    std::string name;
    if (ftp.ListFirst(pattern + suffix, name) != 0) continue;
    do {
      consider(name, extra);
    } while (ftp.ListNext(name) == 0);
  }
  const char* problem = !found ? "Файл обновлений не найден" : best.empty() ? "Файл обновлений имеет более раннюю версию" : nullptr;
  if (problem != nullptr) {
    LogError(window, problem);
    ftp.Quit();
    *nothingToUpdate = true;
    return false;
  }
  remotePath.replace(at, 2, best);
  return true;
}

}  // namespace

bool ChooseUpdatePackage(CFtpClient& ftp, std::string& remotePath, const std::string& currentVersion,
                         WindowHandle window, bool* nothingToUpdate) {
  return ChooseAmong(ftp, remotePath, currentVersion, window, nothingToUpdate);
}

bool ChooseUpdatePackage(CSftpClient& sftp, std::string& remotePath, const std::string& currentVersion,
                         WindowHandle window, bool* nothingToUpdate) {
  return ChooseAmong(sftp, remotePath, currentVersion, window, nothingToUpdate);
}

}  // namespace tarnvik
