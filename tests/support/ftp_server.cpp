#include "support/ftp_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStartAttempts = 3;

}  // namespace

PyFtpServer::PyFtpServer(FtpFaults faults) {
  // Another fixture may have taken the port meanwhile: the server then ends, and a new one tries.
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start(faults);
}

bool PyFtpServer::Start(const FtpFaults& faults) {
  port_ = FreePort();
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/ftp_server.py",
                                   std::to_string(port_), root_.path()};
  if (faults.cutAfter >= 0) {
    argv.push_back("--cut-after");
    argv.push_back(std::to_string(faults.cutAfter));
  }
  if (faults.refuseRest) argv.push_back("--refuse-rest");
  if (faults.refuseAppe) argv.push_back("--refuse-appe");
  if (faults.refuseSize) argv.push_back("--refuse-size");
  if (faults.refuseDelete) argv.push_back("--refuse-dele");
  if (faults.refuseRestOffset) argv.push_back("--refuse-rest-offset");
  if (faults.bytesPerSecond > 0) {
    argv.push_back("--rate");
    argv.push_back(std::to_string(faults.bytesPerSecond));
  }
  auto value = [&](const char* flag, const std::string& text) {
    if (text.empty()) return;
    argv.push_back(flag);
    argv.push_back(text);
  };
  value("--size-reply", faults.sizeReply);
  if (faults.restIgnored) argv.push_back("--rest-ignored");
  if (faults.badPassive) argv.push_back("--bad-pasv");
  if (faults.refuseStoreOnce) argv.push_back("--refuse-stor-once");
  if (faults.growParts > 0) value("--grow-parts", std::to_string(faults.growParts));
  if (faults.storeExtra > 0) value("--store-extra", std::to_string(faults.storeExtra));
  value("--command-log", faults.commandLog);
  return process_.Start(argv) && process_.WaitUntilListening(port_, kStartMs);
}

VsFtpServer::VsFtpServer() {
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
}

bool VsFtpServer::Start() {
  port_ = FreePort();
  const std::string root = dir_ / "root";
  const std::string empty = dir_ / "empty";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(empty.c_str(), 0755);
  ::mkdir(pub().c_str(), 0777);
  ::chmod(pub().c_str(), 0777);
  if (const passwd* ftp = ::getpwnam("ftp")) {
    if (::chown(pub().c_str(), ftp->pw_uid, ftp->pw_gid) != 0) return false;
  }
  const std::string config = dir_ / "vsftpd.conf";
  WriteFile(config,
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
                "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
                "anon_root=" + root + "\nsecure_chroot_dir=" + empty +
                "\nftp_username=ftp\nseccomp_sandbox=NO\nconnect_from_port_20=NO\nport_enable=YES\n"
                "pasv_enable=YES\nxferlog_enable=NO\nuse_localtime=NO\n");
  return process_.Start({"/usr/sbin/vsftpd", config}, dir_ / "vsftpd.log") &&
         process_.WaitUntilListening(port_, kStartMs);
}

}  // namespace tarnvik::test
