/*
 * Runs real FTP servers as child processes for the tests: a Python script, vsftpd, ProFTPD or
 * Pure-FTPd. Each constructor makes up to three attempts, each on a newly chosen port, and ok_
 * keeps the outcome. A Start prepares the folders and settings its server needs, launches the
 * process and counts as successful once the port is listening. The two packaged servers share the
 * virtual user "tester", whose files belong to the account FileOwner picks, and leave the cause of
 * a failure in problem_.
 */
#include "support/ftp_server.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "support/tls_servers.h"

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStartAttempts = 3;

// crypt(3) SHA-512 of the test password "secret", as both servers' user files keep it.
constexpr const char* kSecretHash =
    "$6$tarnviktest$TwIKlKUOH1SRUzfwVqdnzJ8/OQ1kgP8.jDEHIWbuEV2x8EUHCR9UAvk.i87EfDGqJlhL2BL5VUUb0/E35l7de0";

// The account the virtual user's files belong to: the ftp account when the tests run as root
// (servers then drop to it), else the tests' own, as a server without root can only use that.
struct Owner {
  uid_t uid;
  gid_t gid;
};

// Root without an ftp account on the machine falls through to its own ids.
Owner FileOwner() {
  if (::getuid() == 0) {
    if (const passwd* ftp = ::getpwnam("ftp")) return {ftp->pw_uid, ftp->pw_gid};
  }
  return {::getuid(), ::getgid()};
}

}  // namespace

PyFtpServer::PyFtpServer(FtpFaults faults) {
  // Another fixture may have taken the port meanwhile: the server then ends, and a new one tries.
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start(faults);
}

bool PyFtpServer::Start(const FtpFaults& faults) {
  port_ = FreePort();
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/ftp_server.py",
                                   std::to_string(port_), root_.path()};
  // Zero is a real value for this fault, so a negative number means off; for the rate, growParts
  // and storeExtra below, zero means off.
  if (faults.cutAfter >= 0) {
    argv.push_back("--cut-after");
    argv.push_back(std::to_string(faults.cutAfter));
  }
  if (faults.refuseRest) argv.push_back("--refuse-rest");
  if (faults.refuseAppe) argv.push_back("--refuse-appe");
  if (faults.refuseSize) argv.push_back("--refuse-size");
  if (faults.refuseDelete) argv.push_back("--refuse-dele");
  if (faults.refuseRename) argv.push_back("--refuse-rnfr");
  if (faults.lateRename) argv.push_back("--late-rename");
  if (faults.hugePassiveOnce) argv.push_back("--huge-pasv-once");
  if (faults.refuseRestOffset) argv.push_back("--refuse-rest-offset");
  if (faults.bytesPerSecond > 0) {
    argv.push_back("--rate");
    argv.push_back(std::to_string(faults.bytesPerSecond));
  }
  // Leaves the flag out altogether when the text is empty, so the script sees no empty argument.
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
  value("--batch-log", faults.batchLog);
  if (faults.oneByOne) argv.push_back("--one-by-one");
  // The wait is skipped when the process could not be started at all.
  return process_.Start(argv) && process_.WaitUntilListening(port_, kStartMs);
}

VsFtpServer::VsFtpServer() {
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
}

// Creates the folders as well as the text, and returns an empty string when pub cannot be handed
// to the ftp account. The results of mkdir are ignored, so a further attempt in the same directory
// finds the folders there and goes on.
std::string AnonymousVsftpdConfig(const TempDir& dir, int port) {
  // vsftpd refuses an anonymous root that its user may write to; this one is therefore 0755, and
  // uploads go to pub below it.
  const std::string root = dir / "root";
  const std::string empty = dir / "empty";
  // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022, so the chmod after
  // it sets the full mode.
  const std::string pub = root + "/pub";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(empty.c_str(), 0755);
  ::mkdir(pub.c_str(), 0777);
  ::chmod(pub.c_str(), 0777);
  if (const passwd* ftp = ::getpwnam("ftp")) {
    // Giving a folder to another account takes root. Where an ftp account exists, an ordinary
    // user's run therefore ends here with the empty text.
    if (::chown(pub.c_str(), ftp->pw_uid, ftp->pw_gid) != 0) return {};
  }
  // background=NO keeps the server in the process that was started, so process_ goes on holding
  // the right one.
  return "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
         "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
         "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
         "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
         "anon_root=" + root + "\nsecure_chroot_dir=" + empty +
         "\nftp_username=ftp\nseccomp_sandbox=NO\nconnect_from_port_20=NO\nport_enable=YES\n"
         "pasv_enable=YES\nuse_localtime=NO\n";
}

bool VsFtpServer::Start() {
  port_ = FreePort();
  const std::string common = AnonymousVsftpdConfig(dir_, port_);
  if (common.empty()) return false;
  const std::string config = dir_ / "vsftpd.conf";
  // The shared text ends with a line end, so further settings can simply be appended.
  WriteFile(config, common + "xferlog_enable=NO\n");
  return process_.Start({"/usr/sbin/vsftpd", config}, dir_ / "vsftpd.log") &&
         process_.WaitUntilListening(port_, kStartMs);
}

PackagedFtpServer::PackagedFtpServer(Kind kind, std::optional<PackagedTls> tls) : kind_(kind), tls_(std::move(tls)) {
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
}

bool PackagedFtpServer::Start() {
  port_ = FreePort();
  const bool asRoot = ::getuid() == 0;
  const Owner owner = FileOwner();
  const std::string folder = dir_ / "root";
  // proftpd enters the home as the user before it jails it there: the user must pass through.
  ::chmod(dir_.path().c_str(), 0711);
  ::mkdir(folder.c_str(), 0777);
  ::chmod(folder.c_str(), 0777);
  if (asRoot && ::chown(folder.c_str(), owner.uid, owner.gid) != 0) return false;
  // Both servers' user files hold the ids in this order, so one text such as "1000:1000" serves
  // for both.
  const std::string ids = std::to_string(owner.uid) + ":" + std::to_string(owner.gid);
  const std::string servers = TARNVIK_SERVERS_DIR;
  if (kind_ == Kind::ProFtpd) {
    const std::string program = servers + "/proftpd/usr/sbin/proftpd";
    // Checked before the launch, so that problem_ names the missing program and how to get it, not
    // just a failed start.
    if (::access(program.c_str(), X_OK) != 0) {
      problem_ = program + " is missing: run tests/support/fetch_servers.sh " + servers;
      return false;
    }
    // The user files must not be readable by others, or proftpd refuses them.
    WriteFile(dir_ / "passwd", std::string("tester:") + kSecretHash + ":" + ids + "::" + folder + ":/bin/sh\n");
    WriteFile(dir_ / "group", "tester:x:" + std::to_string(owner.gid) + ":\n");
    ::chmod((dir_ / "passwd").c_str(), 0600);
    ::chmod((dir_ / "group").c_str(), 0600);
    // The / that joins a path binds tighter than +, so each file name is joined to the directory
    // before it enters the text. Keeping the pid file, scoreboard and logs there lets several
    // servers run side by side.
    std::string config = "ServerType standalone\nDefaultAddress 127.0.0.1\nPort " + std::to_string(port_) +
                         "\nUseIPv6 off\nPidFile " + dir_ / "proftpd.pid" + "\nScoreboardFile " +
                         dir_ / "proftpd.scoreboard" +
                         "\nDelayTable none\nWtmpLog off\nUseReverseDNS off\nTransferLog none\n"
                         "SystemLog " + dir_ / "system.log" +
                         "\nAuthOrder mod_auth_file.c\nAuthUserFile " + dir_ / "passwd" + "\nAuthGroupFile " +
                         dir_ / "group" +
                         "\nRequireValidShell off\nUmask 022\nAllowOverwrite on\n"
                         // The control socket would go to a system folder; the tests never use it.
                         "ControlsEngine off\n";
    // Sessions run as the owner; only root can jail them in the home.
    const passwd* user = ::getpwuid(owner.uid);
    // The User and Group directives take names, so both ids need an entry in the system's account
    // databases; without one the start fails.
    const group* grp = ::getgrgid(owner.gid);
    if (user == nullptr || grp == nullptr) return false;
    config += std::string("User ") + user->pw_name + "\nGroup " + grp->gr_name + "\n";
    if (asRoot) config += "DefaultRoot ~\n";
    if (tls_) {
      // mod_tls is a module of its own package, unpacked beside the server.
      const std::string modules = servers + "/proftpd/usr/lib/proftpd";
      if (::access((modules + "/mod_tls.so").c_str(), R_OK) != 0) {
        problem_ = modules + "/mod_tls.so is missing: run tests/support/fetch_servers.sh " + servers;
        return false;
      }
      // ModulePath has to stand before LoadModule, which searches it. The certificate goes in
      // through the EC directives, so the pair must have an EC key. TLSRequired on refuses clear
      // text on the control and the data connection.
      config += "ModulePath " + modules + "\nLoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\nTLSLog " +
                dir_ / "tls.log" + "\nTLSECCertificateFile " + tls_->cert + "\nTLSECCertificateKeyFile " + tls_->key +
                "\nTLSVerifyClient off\nTLSProtocol " + (tls_->tls12Only ? "TLSv1.2" : "TLSv1.2 TLSv1.3") + "\n";
      // With this option the handshake begins as soon as the client connects, without an AUTH
      // command first.
      if (tls_->implicit) config += "TLSOptions UseImplicitSSL\n";
    }
    WriteFile(dir_ / "proftpd.conf", config);
    // Without --nodaemon the started process would fork and exit, and process_ would lose the
    // server.
    if (process_.Start({program, "--nodaemon", "-c", dir_ / "proftpd.conf"}, dir_ / "proftpd.log") &&
        process_.WaitUntilListening(port_, kStartMs)) {
      return true;
    }
    // Each failed attempt replaces this text, and a later success does not clear it, so ok_
    // decides whether the server runs.
    problem_ = ReadFile(dir_ / "proftpd.log").substr(0, 2000);
    return false;
  }
  const std::string program = servers + "/pure-ftpd/usr/sbin/pure-ftpd";
  const std::string pw = servers + "/pure-ftpd/usr/bin/pure-pw";
  if (::access(program.c_str(), X_OK) != 0 || ::access(pw.c_str(), X_OK) != 0) {
    problem_ = program + " is missing: run tests/support/fetch_servers.sh " + servers;
    return false;
  }
  // "/./" ends the part of the home the user is jailed in.
  WriteFile(dir_ / "pureftpd.passwd",
            std::string("tester:") + kSecretHash + ":" + ids + "::" + folder + "/./::::::::::::\n");
  // Pure-FTPd looks users up in a compiled database, not in the text file, so pure-pw must convert
  // it before the server starts.
  const RunResult db = RunProcess({pw, "mkdb", dir_ / "pureftpd.pdb", "-f", dir_ / "pureftpd.passwd"}, {}, kStartMs);
  if (db.status != 0) {
    problem_ = "pure-pw mkdb: " + db.out + db.err;
    return false;
  }
  // Users with their password only (-E), no reverse lookups (-H), jailed when root (-A).
  std::vector<std::string> argv = {program, "-S", "127.0.0.1," + std::to_string(port_),
                                   "-l", "puredb:" + dir_ / "pureftpd.pdb", "-E", "-H"};
  // Jailing uses chroot, which needs root; this matches the DefaultRoot line for ProFTPD.
  if (asRoot) argv.push_back("-A");
  std::map<std::string, std::string> env;
  if (tls_) {
    // The combination fails on every attempt, and problem_ tells the test why.
    if (tls_->implicit) {
      problem_ = "pure-ftpd has no implicit TLS";
      return false;
    }
    // One file with the certificate and its key; clear text refused on control and data.
    const std::string pem = dir_ / "pure-ftpd.pem";
    WriteFile(pem, ReadFile(tls_->cert) + ReadFile(tls_->key));
    ::chmod(pem.c_str(), 0600);
    argv.insert(argv.end(), {"--tls=3", "--certfile=" + pem});
    // The limit to TLS 1.2 reaches this server through the OpenSSL configuration named in its
    // environment; ProFTPD gets it as a directive instead.
    if (tls_->tls12Only) env["OPENSSL_CONF"] = Tls12OnlyConfig(dir_);
  }
  if (process_.Start(argv, dir_ / "pure-ftpd.log", env) && process_.WaitUntilListening(port_, kStartMs)) return true;
  problem_ = ReadFile(dir_ / "pure-ftpd.log").substr(0, 2000);
  return false;
}

// Goes through the log names of both kinds in a fixed order and skips files that do not exist, so
// the caller need not know which server ran; with no log yet the result is empty.
std::string PackagedFtpServer::Log() const {
  std::string out;
  for (const char* name : {"proftpd.log", "system.log", "tls.log", "pure-ftpd.log"}) {
    if (Exists(dir_ / name)) out += ReadFile(dir_ / name);
  }
  return out;
}

}  // namespace tarnvik::test
