/*
 * Reads the operator's text as host and port, meets the server through the SFTP client and lets
 * the result code choose the way on: key already known, key unknown, or failure. Only an unknown
 * key leads to the question, and only a clear yes leads to TrustHost, called on the same client
 * whose fingerprint was just printed.
 */
#include "app/trust_host.h"

#include <cstring>

#include "common/text_format.h"
#include "net/sftp_client.h"

namespace tarnvik {

namespace {

// "host", "host:port", "[v6]" or "[v6]:port"; false for anything else.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  port.clear();
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      // After the bracket only a port may follow: "[::1]:2222" gives host "::1" and port "2222",
      // "[::1]" leaves the port empty, and "[::1]x" is refused.
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else {
    const std::size_t colon = text.find(':');
    // Two colons without brackets are refused, because in "fe80::1:22" the last group could be a
    // port or part of the address.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return false;
    host = text.substr(0, colon);
    if (colon != std::string::npos) port = text.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("/@ \t") != std::string::npos) return false;
  return port.empty() || (port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos);
}

bool Confirmed(std::FILE* in) {
  char line[64] = {};
  // End of input counts as no, so a run without an operator accepts nothing.
  if (in == nullptr || std::fgets(line, sizeof line, in) == nullptr) return false;
  std::string answer(line);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return answer == "да" || answer == "Да" || answer == "yes";
}

}  // namespace

int TrustHostCommand(const std::string& hostPort, std::FILE* in, std::FILE* out, NetLimits limits) {
  std::string host, port;
  if (!SplitHostPort(hostPort, host, port)) {
    std::fprintf(out, "Неверное имя сервера %s: нужно HOST или HOST:PORT\n", hostPort.c_str());
    return 2;
  }
  CSftpClient client(limits);
  const int rc = client.Meet(host, {}, port);
  if (rc == 0) {
    std::fprintf(out, "Ключ сервера %s уже принят (отпечаток %s)\n", hostPort.c_str(), client.Fingerprint().c_str());
    return 0;
  }
  if (rc != kSftpUnknownHost) {
    std::fprintf(out, "%s\n", client.LastError().c_str());
    return rc == kSftpChangedHost ? 1 : 2;
  }
  std::fprintf(out,
               "Сервер %s предъявил ключ с отпечатком %s.\n"
               "Сверьте его с отпечатком, который назвал администратор сервера. Принять ключ? (да/нет): ",
               hostPort.c_str(), client.Fingerprint().c_str());
  // The question ends without a line feed, so it is flushed before the read waits for an answer.
  std::fflush(out);
  if (!Confirmed(in)) {
    std::fprintf(out, "\nКлюч не принят\n");
    return 1;
  }
  if (client.TrustHost() != 0) {
    std::fprintf(out, "%s\n", client.LastError().c_str());
    return 2;
  }
  std::fprintf(out, "Ключ сервера %s записан в %s\n", hostPort.c_str(), KnownHostsPath().c_str());
  return 0;
}

}  // namespace tarnvik
