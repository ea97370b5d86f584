#include "net/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>

#include "common/text_format.h"
#include "net/tls_pins.h"
#include "platform/files.h"

namespace tarnvik {

namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The socket under TLS is written with MSG_NOSIGNAL, as every other send of the clients: a
// peer gone away must not end the process with SIGPIPE.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const int socket = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  const ssize_t sent = ::send(socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (sent < 0 && (WouldBlock(errno) || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  const int socket = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  const ssize_t received = ::recv(socket, buffer, static_cast<std::size_t>(size), 0);
  if (received < 0 && (WouldBlock(errno) || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(received);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnvik socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

bool IsAddress(const std::string& host) {
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string ReadPins(const std::string& path) {
  std::string text;
  File file;
  if (path.empty() || !file.Open(path, FileMode::Read, false)) return text;
  char chunk[4096];
  for (std::int64_t n; text.size() < kMaxPinsFileBytes && (n = file.Read(chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::string CertificateProblem(long code) {
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return "срок действия сертификата истёк";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "срок действия сертификата ещё не начался";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "сертификат самоподписанный и не закреплён";
    case X509_V_ERR_HOSTNAME_MISMATCH: return "сертификат выдан на другое имя";
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "сертификат выдан на другой адрес";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "сертификат выдан неизвестным центром сертификации";
    case X509_V_ERR_CERT_REVOKED: return "сертификат отозван";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return "подпись сертификата неверна";
    case X509_V_ERR_INVALID_PURPOSE: return "сертификат не предназначен для сервера";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL: return "ключ сертификата слишком короткий";
    default: return Format("ошибка проверки %ld (%s)", code, X509_verify_cert_error_string(code));
  }
}

std::string HandshakeProblem(unsigned long error) {
  if (error == 0) return "сервер закрыл соединение";
  switch (ERR_GET_REASON(error)) {
    case SSL_R_UNEXPECTED_EOF_WHILE_READING: return "сервер закрыл соединение";
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST: return "сервер отвечает не по протоколу TLS";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION: return "у сервера нет общей с программой версии TLS";
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER: return "сервер отказал в установке соединения";
    default: {
      const char* reason = ERR_reason_error_string(error);
      return Format("ошибка TLS %lu (%s)", error, reason != nullptr ? reason : "?");
    }
  }
}

}  // namespace

std::string HostAndPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// With TLS 1.3 a server's tickets are good for one resumption each, and more arrive after
// every handshake: each connection takes a ticket nobody has used yet, and the tickets that
// come on any connection join them. TLS 1.2 sessions may be resumed again and again: the
// last one is offered when no unused one is left.
struct TlsClient::State {
  SSL_CTX* context = nullptr;
  std::deque<SSL_SESSION*> unused;
  SSL_SESSION* last = nullptr;
  std::string problem;  // why the context could not be made
  TlsTrust trust;

  ~State() {
    Forget();
    if (context != nullptr) SSL_CTX_free(context);
  }
  void Keep(SSL_SESSION* fresh) {
    // A server that hands out tickets without end is not followed without end.
    if (unused.size() >= 8) {
      SSL_SESSION_free(unused.front());
      unused.pop_front();
    }
    unused.push_back(fresh);
  }
  // The session the next connection offers (owned here), or none.
  SSL_SESSION* Take() {
    if (!unused.empty()) {
      if (last != nullptr) SSL_SESSION_free(last);
      last = unused.front();
      unused.pop_front();
    }
    return last;
  }
  void Forget() {
    for (SSL_SESSION* s : unused) SSL_SESSION_free(s);
    unused.clear();
    if (last != nullptr) SSL_SESSION_free(last);
    last = nullptr;
  }
};

namespace {

class TlsChannel final : public SecureChannel {
 public:
  TlsChannel(SSL* ssl, TlsClient::State* owner) : ssl_(ssl), owner_(owner) {}
  ~TlsChannel() override { SSL_free(ssl_); }

  long Send(int& socket, const void* data, std::size_t length, int limitMs) override {
    ERR_clear_error();
    std::size_t sent = 0;
    const int rc = SSL_write_ex(ssl_, data, length, &sent);
    if (rc == 1) return static_cast<long>(sent);
    return Failed(socket, SSL_get_error(ssl_, rc), limitMs);
  }

  long Receive(int& socket, void* buffer, std::size_t size, int limitMs) override {
    ERR_clear_error();
    std::size_t received = 0;
    const std::uint64_t before = BIO_number_read(SSL_get_rbio(ssl_));
    const int rc = SSL_read_ex(ssl_, buffer, size, &received);
    if (rc == 1) return static_cast<long>(received);
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    // What the socket held were records of TLS's own (a server's session tickets): the caller
    // saw the socket readable and is told to call again, not held for a whole limit.
    if (error == SSL_ERROR_WANT_READ && BIO_number_read(SSL_get_rbio(ssl_)) != before) return -2;
    return Failed(socket, error, limitMs);
  }

  long TryReceive(void* buffer, std::size_t size, short& wants) override {
    ERR_clear_error();
    std::size_t received = 0;
    const int rc = SSL_read_ex(ssl_, buffer, size, &received);
    if (rc == 1) return static_cast<long>(received);
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      wants = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      return -2;
    }
    const int saved = errno;
    broken_ = true;
    errno = error == SSL_ERROR_SYSCALL && saved != 0 ? saved : ECONNRESET;
    return -1;
  }

  bool HasPending() const override { return SSL_pending(ssl_) > 0; }

  void Finish(int socket, int limitMs) override {
    if (broken_ || !SSL_is_init_finished(ssl_)) return;
    // Tickets a server sent on a connection nobody read (an upload's) are taken in first:
    // the next data connection needs an unused one.
    char sink[4096];
    std::size_t ignored = 0;
    for (int i = 0; i < 64; ++i) {
      ERR_clear_error();
      if (SSL_read_ex(ssl_, sink, sizeof sink, &ignored) != 1) {
        const int error = SSL_get_error(ssl_, 0);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_ZERO_RETURN) break;
        broken_ = true;
        return;
      }
    }
    const long long end = NowMs() + limitMs;
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_shutdown(ssl_);
      if (rc == 1) return;
      if (rc == 0) return AwaitPeer(socket, end);
      const int error = SSL_get_error(ssl_, rc);
      const long long left = end - NowMs();
      if (left <= 0 || (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)) return;
      if (!PollFor(socket, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, static_cast<int>(left))) return;
    }
  }

  // Our close_notify is out: the peer's is waited for (within the limit), so that the socket
  // is not closed while it still sends, which would reset the connection and could cost the
  // peer the end of what it has not read yet (an upload's last blocks).
  void AwaitPeer(int socket, long long end) {
    char sink[4096];
    for (;;) {
      ERR_clear_error();
      std::size_t ignored = 0;
      if (SSL_read_ex(ssl_, sink, sizeof sink, &ignored) == 1) continue;
      const int error = SSL_get_error(ssl_, 0);
      const long long left = end - NowMs();
      if (error != SSL_ERROR_WANT_READ || left <= 0 || !PollFor(socket, POLLIN, static_cast<int>(left))) break;
    }
    Drain(socket);
  }

  // A socket closed with bytes unread is reset, not closed, and the peer may lose what it
  // has not read yet (the end of an upload): what came unasked (session tickets on a data
  // connection nobody reads) is taken off first.
  static void Drain(int socket) {
    char sink[4096];
    for (int i = 0; i < 64 && ::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
  }

  SSL* ssl() const { return ssl_; }
  TlsClient::State* Owner() const { return owner_; }
  long firstError = X509_V_OK;

 private:
  // A want is waited for as the socket primitives wait; anything else breaks the connection.
  long Failed(int& socket, int error, int limitMs) {
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (PollFor(socket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, limitMs)) return -2;
      const int saved = errno;
      CloseSocket(socket);
      errno = saved;
      return -1;
    }
    const int saved = errno;
    broken_ = true;  // no close_notify may follow a fatal error
    errno = error == SSL_ERROR_SYSCALL && saved != 0 ? saved : ECONNRESET;
    return -1;
  }

  SSL* ssl_;
  TlsClient::State* owner_;
  bool broken_ = false;
};

TlsChannel* ChannelOf(SSL* ssl) { return static_cast<TlsChannel*>(SSL_get_app_data(ssl)); }

// Every problem of the chain is noted and the handshake goes on: the verdict comes after it,
// when a pin may still accept what the chain alone would not.
int NoteProblem(int ok, X509_STORE_CTX* store) {
  if (ok == 0) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsChannel* channel = ssl != nullptr ? ChannelOf(ssl) : nullptr;
    if (channel != nullptr && channel->firstError == X509_V_OK) channel->firstError = X509_STORE_CTX_get_error(store);
  }
  return 1;
}

int KeepSession(SSL* ssl, SSL_SESSION* session) {
  TlsChannel* channel = ChannelOf(ssl);
  if (channel == nullptr) return 0;
  channel->Owner()->Keep(session);
  return 1;  // the reference is ours now
}

}  // namespace

TlsClient::TlsClient(TlsTrust trust) : state_(std::make_unique<State>()) {
  state_->trust = std::move(trust);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    state_->problem = "библиотека TLS не готова";
    return;
  }
  state_->context = context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, KeepSession);
  // The system's authorities by their hashed names, each read when a chain needs it: loading
  // the whole bundle cost every client some 25 ms, a tenth of a 256 MiB download. Debian keeps
  // the links beside the bundle (update-ca-certificates), so the trust is the same.
  if (SSL_CTX_set_default_verify_dir(context) != 1) ERR_clear_error();
  const std::string& ca = state_->trust.caFile;
  if (!ca.empty() && SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr) != 1) {
    ERR_clear_error();
    state_->problem = Format("не получилось прочитать файл сертификатов %s", ca.c_str());
  }
}

TlsClient::~TlsClient() = default;

int TlsClient::Secure(ConnectionSlot& slot, const TlsPeer& peer, bool resume, int limitMs, std::string& error) {
  lastResumed_ = false;
  lastCipher_.clear();
  const std::string where = HostAndPort(peer.host, peer.port);
  const auto fail = [&](const std::string& reason) {
    error = Format("Не получилось установить защищённое соединение с %s: %s", where.c_str(), reason.c_str());
    slot.Close();
    return -1;
  };
  if (!state_->problem.empty()) return fail(state_->problem);
  if (slot.socket == -1) return fail("нет соединения");
  SSL* ssl = SSL_new(state_->context);
  BIO* bio = ssl != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    return fail("библиотека TLS не готова");
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(slot.socket)));
  SSL_set_bio(ssl, bio, bio);
  auto channel = std::make_unique<TlsChannel>(ssl, state_.get());
  SSL_set_app_data(ssl, channel.get());
  SSL_set_connect_state(ssl);
  if (IsAddress(peer.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peer.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, peer.host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, peer.host.c_str());
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, NoteProblem);
  if (!resume) state_->Forget();
  SSL_SESSION* session = resume ? state_->Take() : nullptr;
  if (session != nullptr) SSL_set_session(ssl, session);

  const long long end = NowMs() + limitMs;
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    const int want = SSL_get_error(ssl, rc);
    if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) {
      const unsigned long code = ERR_peek_last_error();
      channel.reset();
      return fail(HandshakeProblem(code));
    }
    const long long left = end - NowMs();
    if (left <= 0 || !PollFor(slot.socket, want == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left))) {
      channel.reset();
      return fail("сервер не ответил вовремя");
    }
  }

  lastResumed_ = SSL_session_reused(ssl) == 1;
  // A resumed session was judged when it was made, on the connection it came from.
  if (!lastResumed_) {
    X509* certificate = SSL_get0_peer_certificate(ssl);
    const std::string print = Fingerprint(certificate);
    const std::vector<std::string> pins = PinsFor(ReadPins(state_->trust.pinsFile), peer.host, peer.port);
    std::string problem;
    if (certificate == nullptr) {
      problem = "сервер не предъявил сертификат";
    } else if (!pins.empty()) {
      if (std::find(pins.begin(), pins.end(), print) == pins.end()) problem = "отпечаток не совпадает с закреплённым";
    } else if (channel->firstError != X509_V_OK) {
      problem = CertificateProblem(channel->firstError);
    } else if (SSL_get_verify_result(ssl) != X509_V_OK) {
      problem = CertificateProblem(SSL_get_verify_result(ssl));
    }
    if (!problem.empty()) {
      if (!resume) state_->Forget();
      channel.reset();
      slot.Close();
      error = Format("Сертификат сервера %s не принят: %s; отпечаток SHA-256 %s", where.c_str(), problem.c_str(),
                     ColonFingerprint(print).c_str());
      return -1;
    }
  }
  lastCipher_ = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
  slot.channel = std::move(channel);
  return 0;
}

}  // namespace tarnvik
