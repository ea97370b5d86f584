/*
 * Turns a test's short call into a full run of the upload or download executor against a real
 * local server. A site pairs the server's name for a folder with its path on disk; Upload and
 * Download build a request from it, run the executor with a context tied to the fixture, and keep
 * the outcome. The two claim functions lay down the record of an earlier, interrupted run, so they
 * belong before the transfer that is to find it. What the executor reported is read back from the
 * recording target afterwards.
 */
#include "support/ftp_task.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/paths.h"
#include "run/download_ftp.h"
#include "run/transfer_record.h"
#include "run/reports.h"
#include "run/upload_ftp.h"

namespace tarnvik::test {

UrlParts FtpSite::Url(const std::string& name) const {
  UrlParts p;
  EXPECT_TRUE(CrackTaskUrl("ftp://127.0.0.1" + remote + name, p)) << remote + name;
  p.user = user;
  p.password = password;
  return p;
}

// A server that did not start is recorded as a failure, but EXPECT does not stop the test: a site
// is returned all the same.
FtpSite SiteOf(const PyFtpServer& server) {
  EXPECT_TRUE(server.ok());
  return {server.port(), "tester", "secret", "/", server.root()};
}

FtpSite SiteOf(const VsFtpServer& server) {
  EXPECT_TRUE(server.ok());
  return {server.port(), "anonymous", "tarnvik@", "/pub/", server.pub()};
}

UrlParts LocalUrl(const std::string& path) {
  UrlParts p;
  EXPECT_TRUE(CrackTaskUrl("file:" + path, p)) << path;
  return p;
}

TransferRequest RequestFor(UrlParts from, UrlParts to, const TaskFlags& f, int port) {
  CTask task;
  task.Copy = f.copy;
  task.Passive = f.passive;
  task.Rewrite = f.rewrite;
  task.Compression = f.compression;
  task.Mask = f.mask;
  task.UpdateKind = f.updateKind;
  task.Port = port;
  return RequestOf(task, std::move(from), std::move(to));
}

RunContext FtpTaskTest::Context() {
  RunContext context{target.window(), &stop, kLimits, LocalNow};
  context.partSettleMs = 50;  // the fixture's growing parts grow on request, not with time
  return context;
}

// Lines "1 USER", "2 CWD", "2 SIZE", "3 QUIT" give "USER" and "CWD+SIZE": a verb joins the
// previous one when both came with the same read number.
std::vector<std::string> BatchesIn(const std::string& batchLog) {
  std::vector<std::string> batches;
  std::istringstream lines(ReadFile(batchLog));
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    const std::string read = line.substr(0, space), verb = line.substr(space + 1);
    if (verb == "ABOR" || verb == "QUIT") continue;
    // Before the first batch `last` is empty, and so is the read number of a line that begins with
    // a space; the empty() test keeps back() off an empty vector then.
    if (read == last && !batches.empty()) {
      batches.back() += "+" + verb;
    } else {
      batches.push_back(verb);
    }
    last = read;
  }
  return batches;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    out.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so tests can compare the list only once it is sorted.
  std::sort(out.begin(), out.end());
  return out;
}

int FtpTaskTest::Upload(const FtpSite& site, const std::string& localName, const std::string& remoteName,
                        TaskFlags f) {
  outcome = UploadFtp(RequestFor(LocalUrl(dir / localName), site.Url(remoteName), f, std::stoi(site.port)), Context());
  return Arrived(outcome) ? 1 : 0;
}

int FtpTaskTest::Download(const FtpSite& site, const std::string& remoteName, const std::string& localName,
                          TaskFlags f) {
  outcome = DownloadFtp(RequestFor(site.Url(remoteName), LocalUrl(dir / localName), f, std::stoi(site.port)),
                        Context());
  return Arrived(outcome) ? 1 : 0;
}

void FtpTaskTest::ClaimUploadLeftover(const FtpSite& site, const std::string& leftover,
                                      const std::string& remoteTarget) {
  const std::string target = site.Url(remoteTarget).path;
  // The suffix is cut by its length without a check, so `leftover` has to end in TEMP_SUFFIX. A
  // zip suffix before it goes too, which leaves the plain name the record is filed under.
  std::string own = leftover.substr(0, leftover.size() - TEMP_SUFFIX.size());
  if (own.ends_with(kZipSuffix)) own.resize(own.size() - kZipSuffix.size());
  TransferRecord record{"127.0.0.1:" + site.port, dir / leftover, TempName(target), target};
  record.role = kRoleSource;
  // Size and stamp are read from the leftover on disk: it must exist by now, and changing it later
  // makes the record describe another file.
  ASSERT_TRUE(LocalIdentity(dir / leftover, record.size, record.stamp));
  ASSERT_TRUE(WriteRecord(RecordPathOf(dir / own), record));
}

// A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
// failure itself.
void FtpTaskTest::ClaimDownloadLeftover(const FtpSite& site, const std::string& remoteLeftover,
                                        const std::string& localName) {
  TransferRecord record{"127.0.0.1:" + site.port, site.Url(remoteLeftover).path, TempName(dir / localName),
                        dir / localName};
  record.role = kRoleTarget;
  // The size and time come from the server over a connection of their own, not from the disk, so
  // the record holds the values as this client reads them. The leftover must therefore be on the
  // server already.
  CFtpClient ftp(kLimits);
  ASSERT_EQ(ftp.Connect("127.0.0.1", true, site.user, site.password, site.port), 0);
  ASSERT_EQ(ftp.GetSize(record.source, record.size), 0);
  ASSERT_EQ(ftp.GetModificationTime(record.source, record.stamp), 0);
  ftp.Quit();
  CreatePathDirectories(record.part);
  ASSERT_TRUE(WriteRecord(RecordPathOf(dir / localName), record));
}

std::vector<std::string> FtpTaskTest::Errors() const {
  std::vector<std::string> out;
  for (const auto& m : target.messages()) {
    // A detail message counts as an error whatever its level; a plain log text counts only when
    // its error flag is set.
    if ((m.msg == WM_LOG_TEXT && LogText::From(m).error) || m.msg == WM_LOG_TEXT_DETAIL) out.push_back(m.text);
  }
  return out;
}

std::vector<std::string> FtpTaskTest::Infos() const {
  std::vector<std::string> out;
  for (const auto& m : target.messages()) {
    if (m.msg == WM_LOG_TEXT && !LogText::From(m).error) out.push_back(m.text);
  }
  return out;
}

// {"vsftpd", 1} gives "vsftpdPassive" and {"pyftpdlib", 0} gives "pyftpdlibActive".
std::string ModeName(const ServerMode& mode) { return mode.server + (mode.passive ? "Passive" : "Active"); }


// Any name but "vsftpd" starts pyftpdlib. The passive setting is not applied here; a test has to
// hand it on in its TaskFlags.
RunningSite StartSite(const ServerMode& mode) {
  RunningSite running;
  if (mode.server == "vsftpd") {
    running.vs = std::make_unique<VsFtpServer>();
    running.site = SiteOf(*running.vs);
  } else {
    running.py = std::make_unique<PyFtpServer>();
    running.site = SiteOf(*running.py);
  }
  return running;
}

}  // namespace tarnvik::test
