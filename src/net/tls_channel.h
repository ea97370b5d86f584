#pragma once
// TLS for the protocol clients, over their non-blocking sockets and with their limits: the
// handshake, every read and every write end within the limit they are given, and a closed
// slot says goodbye (close_notify). The server's certificate is judged as a browser would
// (the system's store and the trust's extra authorities, the host name or IP address) unless
// the trust pins it; a refusal names the host, the reason and the certificate's fingerprint.
// Nothing outside src/net sees the library underneath.
#include <memory>
#include <string>

#include "net/socket_primitives.h"

namespace tarnvik {

// The server a connection is meant for: the name or address its certificate must carry, and
// the port its pin is kept under (an FTP data connection's is its control connection's).
struct TlsPeer {
  std::string host;
  int port = 0;
};

// The TLS of one client object; the connections it secures share its settings, and the later
// ones may resume the first one's session (the FTP data connections, which servers require
// to belong to the control connection's).
class TlsClient {
 public:
  explicit TlsClient(TlsTrust trust = {});
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Runs the handshake over the slot's connected socket within limitMs and judges the
  // certificate; from then on the slot's bytes pass through TLS. With resume the session of
  // the last connection secured without it is offered (a new one is kept from each such
  // connection). 0, or -1 with the reason in error and the slot closed.
  int Secure(ConnectionSlot& slot, const TlsPeer& peer, bool resume, int limitMs, std::string& error);

  // Whether the last Secure resumed a session rather than making a new one.
  bool LastResumed() const { return lastResumed_; }
  // The protocol version and cipher of the last connection secured ("TLSv1.3 TLS_AES_...").
  const std::string& LastCipher() const { return lastCipher_; }

  struct State;  // the library's context and the session kept

 private:
  std::unique_ptr<State> state_;
  bool lastResumed_ = false;
  std::string lastCipher_;
};

// "host:port" as an operator writes it, with an IPv6 address in brackets.
std::string HostAndPort(const std::string& host, int port);

}  // namespace tarnvik
