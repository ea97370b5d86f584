/*
 * Runs a real sshd on a loopback port, with its keys, accounts, configuration and logs in a
 * temporary folder. The constructor prepares the files in the order sshd needs them, then tries to
 * start it on a fresh port each time. A failed step leaves ok_ unset and a reason in problem_.
 * Once the server is up, tests authorize keys by adding to a file, take the host's identity from
 * its public key and cut live sessions by pid.
 */
#include "support/ssh_server.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStartAttempts = 3;
constexpr int kToolMs = 20000;
constexpr const char* kSshd = "/usr/sbin/sshd";

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The pids whose parent is pid, read from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    // Only all-digit names are processes; the rest of /proc is passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may itself hold brackets and blanks, so the fields are counted from the
    // last bracket: first the state, then the parent.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(proc);
  return out;
}

}  // namespace

// Old files are removed first, because ssh-keygen asks before it overwrites a key and no one is
// there to answer. An empty passphrase leaves the private key unencrypted.
bool MakeKeyPair(const std::string& path, const std::string& type, const std::string& passphrase) {
  ::unlink(path.c_str());
  ::unlink((path + ".pub").c_str());
  const RunResult r = RunProcess({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", "test", "-f", path}, {},
                                 kToolMs);
  return r.status == 0;
}

namespace {

// The account files nss_wrapper gives the server in place of the system's: root and the
// privilege separation account as the system has them, and the password account.
bool WritePasswordAccounts(const TempDir& dir, const std::string& hash) {
  std::string passwd, group;
  std::istringstream system(ReadFile("/etc/passwd"));
  for (std::string line; std::getline(system, line);) {
    // rfind with position 0 matches at the start of the line only, so "root:" inside another entry
    // doesn't count.
    if (line.rfind("root:", 0) == 0 || line.rfind("sshd:", 0) == 0) passwd += line + "\n";
  }
  // The test account has uid 0, like root, and the temporary folder as its home; its password
  // field "x" points to the shadow file.
  passwd += std::string(SshServer::kPasswordUser) + ":x:0:0:test:" + dir.path() + ":/bin/sh\n";
  group = "root:x:0:\nnogroup:x:65534:\n";
  WriteFile(dir / "passwd", passwd);
  WriteFile(dir / "group", group);
  WriteFile(dir / "shadow", std::string(SshServer::kPasswordUser) + ":" + hash + ":19000:0:99999:7:::\n");
  // False when the system has no sshd account to copy, which the constructor then reports as a
  // failure.
  return passwd.find("sshd:") != std::string::npos;
}

// Tries the library folder of each architecture in turn and returns the first readable copy, or an
// empty string when there is none.
std::string NssWrapper() {
  for (const char* arch : {"x86_64-linux-gnu", "aarch64-linux-gnu", "arm-linux-gnueabihf"}) {
    const std::string path = std::string("/usr/lib/") + arch + "/libnss_wrapper.so";
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

}  // namespace

SshServer::SshServer(bool passwordUser, SftpFault fault) : fault_(std::move(fault)) {
  if (::access(kSshd, X_OK) != 0) {
    problem_ = "OpenSSH's server (openssh-server) is not installed";
    return;
  }
  // sshd running as root wants its privilege separation folder, which the package's service
  // makes at boot; a test machine without that service has none.
  if (::getuid() == 0) ::mkdir("/run/sshd", 0755);
  if (!MakeKeyPair(dir_ / "host_key")) {
    problem_ = "ssh-keygen could not make a host key";
    return;
  }
  if (passwordUser) {
    const std::string wrapper = NssWrapper();
    if (wrapper.empty()) {
      problem_ = "nss_wrapper (libnss-wrapper) is not installed";
      return;
    }
    std::random_device random;
    // A new password for every server, made only of letters, digits and a dash, so it needs no
    // quoting.
    password_ = "pw-" + std::to_string(random()) + std::to_string(random());
    // openssl prints the SHA-512 crypt hash with a line end, which has to be trimmed or it would
    // split the shadow entry.
    const RunResult hash = RunProcess({"/usr/bin/openssl", "passwd", "-6", password_}, {}, kToolMs);
    if (hash.status != 0 || !WritePasswordAccounts(dir_, Trimmed(hash.out))) {
      problem_ = "could not make the password account's files";
      return;
    }
    // Preloading the wrapper makes sshd's account lookups read these files. The variables go to
    // the server alone, not to the test's own process.
    env_ = {{"LD_PRELOAD", wrapper},
            {"NSS_WRAPPER_PASSWD", dir_ / "passwd"},
            {"NSS_WRAPPER_GROUP", dir_ / "group"},
            {"NSS_WRAPPER_SHADOW", dir_ / "shadow"}};
  }
  // The file starts empty, so no key is accepted until Authorize adds one.
  WriteFile(dir_ / "authorized_keys", "");
  ::mkdir((dir_ / "relay").c_str(), 0700);
  ::chmod((dir_ / "authorized_keys").c_str(), 0600);
  // Each attempt picks another port and rewrites the configuration, which helps when the earlier
  // port was taken in between.
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
  if (!ok_ && problem_.empty()) problem_ = "sshd did not start: " + Log();
}

bool SshServer::Start() {
  port_ = FreePort();
  std::ostringstream config;
  // StrictModes is off because sshd would otherwise refuse key files over the owner or mode of the
  // folders above them. With a fault request above 0, SFTP goes through the relay script;
  // otherwise sshd serves it itself.
  config << "ListenAddress 127.0.0.1:" << port_ << "\n"
         << "HostKey " << dir_.path() << "host_key\n"
         << "AuthorizedKeysFile " << dir_.path() << "authorized_keys\n"
         << "PidFile none\n"
         << "UsePAM no\n"
         << "StrictModes no\n"
         << "PermitRootLogin yes\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "MaxAuthTries 10\n"
         << "LogLevel VERBOSE\n"
         << "Subsystem sftp "
         << (fault_.request > 0 ? "/usr/bin/python3 -S " + std::string(TARNVIK_SOURCE_DIR) + "/tests/support/sftp_relay.py " +
                                      dir_ / "relay --fail-request " + std::to_string(fault_.request) + " --fail-how " +
                                      fault_.how
                                : std::string("internal-sftp"))
         << "\n";
  WriteFile(dir_ / "sshd_config", config.str());
  // -D keeps sshd in the foreground, so the pid held is the listener's; a daemon would fork away
  // and seem to have ended. -e sends its log to standard error, which Start directs to sshd.log.
  return process_.Start({kSshd, "-D", "-e", "-f", dir_ / "sshd_config"}, dir_ / "sshd.log", env_) &&
         process_.WaitUntilListening(port_, kStartMs);
}

std::string SshServer::KnownHostsLine() const {
  std::string key = Trimmed(ReadFile(dir_ / "host_key.pub"));
  // "type base64 comment": the comment is left out.
  const std::size_t second = key.find(' ', key.find(' ') + 1);
  // Cutting at the second blank turns "ssh-ed25519 AAAA test" into "ssh-ed25519 AAAA".
  if (second != std::string::npos) key.resize(second);
  return "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
}

// ssh-keygen prints the key's size first and the fingerprint second, as in "256 SHA256:...". The
// result is empty when the tool gives no output.
std::string SshServer::Fingerprint() const {
  const RunResult r = RunProcess({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", dir_ / "host_key.pub"}, {},
                                 kToolMs);
  std::istringstream words(r.out);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

void SshServer::Authorize(const std::string& pubPath) {
  // Appending keeps the keys authorized earlier. sshd reads this file at each login, so no restart
  // is needed.
  std::ofstream(dir_ / "authorized_keys", std::ios::app) << ReadFile(pubPath);
}

void SshServer::CutSessions() {
  // The listener's children are the sessions (with their own children under privilege
  // separation); each is ended by its pid, deepest first.
  std::vector<pid_t> pending = ChildrenOf(process_.pid());
  std::vector<pid_t> all;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    all.push_back(pid);
    for (pid_t child : ChildrenOf(pid)) pending.push_back(child);
  }
  // A parent is listed before its children, so going backwards ends the children first: 11 with
  // child 12 is stored as 11, 12 and killed as 12, 11.
  for (auto it = all.rbegin(); it != all.rend(); ++it) ::kill(*it, SIGKILL);
}

std::string SshServer::Log() const { return ReadFile(dir_ / "sshd.log"); }

std::string SshServer::Fired() const {
  return Exists(dir_ / "relay/faults.log") ? ReadFile(dir_ / "relay/faults.log") : std::string{};
}

}  // namespace tarnvik::test
