#pragma once
// Bounded socket operations shared by the protocol clients. Every socket is non-blocking and
// every wait has a limit, so a dead link or a silent server never holds a worker for ever.
// A primitive that gives up at its limit closes the socket itself and sets the caller's
// handle to -1, so nobody closes a number the system may already have handed out again.
// Failures leave errno set (ETIMEDOUT for a limit that ran out).
#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"  // NowMs: waits that keep one overall limit across several polls

namespace tarnvik {

constexpr int kSocketLimitMs = 15000;  // each connect, and each send or receive that cannot go on at once
constexpr int kReplyLimitMs = 15000;   // a whole reply of a server

// The least a transfer must bring within each socket limit (68 bytes a second at the 15 s
// default, far below the slowest dial-up link) before its server counts as gone: a byte now
// and then keeps every single receive within its limit and would hold a run for ever.
constexpr std::size_t kMinBytesPerSocketLimit = 1024;

// The most bytes one download may bring, whatever its server says of its size (a build
// setting): a SIZE or a Content-Length never lifts it.
#ifndef TARNVIK_UNSIZED_DOWNLOAD_MAX_BYTES
#define TARNVIK_UNSIZED_DOWNLOAD_MAX_BYTES (16LL << 30)
#endif
constexpr long long kMaxDownloadBytes = TARNVIK_UNSIZED_DOWNLOAD_MAX_BYTES;
// What a client says of a download stopped at its cap (the cap in bytes for %lld).
inline constexpr const char* kPastDownloadCap = "Размер файла превышает допустимый (%lld байт)";

// Whom a client trusts beside the system's certificate store: a PEM file of further
// authorities, and a file of pinned certificates (see net/tls_pins.h). Empty: none.
struct TlsTrust {
  std::string caFile;
  std::string pinsFile;
};

// The waits of one protocol client; tests give short ones.
struct NetLimits {
  int socketMs = kSocketLimitMs;
  int replyMs = kReplyLimitMs;
  int acceptMs = kSocketLimitMs;  // the server's data connection in active mode
  long long maxDownloadBytes = kMaxDownloadBytes;
};

// The progress the data of one download must make, judged on time and not only when bytes
// come: each window of windowMs must bring kMinBytesPerSocketLimit, the whole transfer must
// end by a deadline that follows from its size (the cap when unknown) at that floor, and it
// may bring no more than the cap.
class TransferPace {
 public:
  enum class Verdict { Going, TooSlow, PastDeadline, TooLarge };
  // expected: the bytes the transfer should bring, -1 when unknown.
  void Start(int windowMs, long long expected, long long cap);
  // How long a receive may wait now: to the end of the window, or the deadline.
  int WaitMs() const;
  // Counts what a receive brought (0 when its wait ran out) and judges.
  Verdict Note(std::size_t bytes);
  long long Total() const { return total_; }

 private:
  int windowMs_ = kSocketLimitMs;
  long long windowEndMs_ = 0;
  long long deadlineMs_ = 0;
  std::size_t windowBytes_ = 0;
  long long total_ = 0;
  long long cap_ = -1;
};

// A layer a slot's bytes pass through (TLS). Its operations keep the socket primitives'
// conventions: > 0 the count; -2 call again; 0 the peer closed cleanly; -1 a failure (the
// socket left open), or -1 with the socket closed (set to -1) when the limit ran out.
class SecureChannel {
 public:
  virtual ~SecureChannel() = default;
  virtual long Send(int& socket, const void* data, std::size_t length, int limitMs) = 0;
  virtual long Receive(int& socket, void* buffer, std::size_t size, int limitMs) = 0;
  // One receive without any wait: the count, 0, -1 as above, or -2 with the poll events it
  // waits for in wants.
  virtual long TryReceive(void* buffer, std::size_t size, short& wants) = 0;
  // Bytes already taken off the socket and not yet handed out, which a poll cannot see.
  virtual bool HasPending() const = 0;
  // Tells the peer the connection ends (within limitMs); the socket stays the caller's.
  virtual void Finish(int socket, int limitMs) = 0;
};

// One connection a client may open: the socket (or -1), the resolver hints, and the resolved
// address list with the entry the socket was opened for.
struct ConnectionSlot {
  int socket = -1;
  int familyHint = AF_INET;
  int typeHint = SOCK_STREAM;
  const addrinfo* current = nullptr;
  addrinfo* list = nullptr;
  std::unique_ptr<SecureChannel> channel;  // set while TLS runs over the socket

  ConnectionSlot() = default;
  ~ConnectionSlot() { Close(); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // Ends TLS cleanly when it runs, shuts the socket down both ways, closes it, releases the
  // address list; harmless when closed.
  void Close();
  bool IsOpen() const { return socket != -1; }
};

// Shuts down and closes a socket handle and sets it to -1; harmless on -1.
void CloseSocket(int& socket);
bool SetNonBlocking(int socket);

// 0 when connected within the limit; -1 otherwise, with the socket closed (set to -1).
int ConnectWithTimeout(int& socket, const sockaddr* address, socklen_t length, int limitMs = kSocketLimitMs);

// One send: the count sent (> 0); -2 when the socket became writable again (call again);
// the send's own 0 or -1 on failure (socket left open); -1 with the socket closed when it
// stayed unwritable for the whole limit.
long SendWithTimeout(int& socket, const void* data, std::size_t length, int flags, int limitMs = kSocketLimitMs);

// One receive: the count received (> 0); -2 when data became readable (call again); 0 when
// the peer closed, -1 on failure (socket left open); -1 with the socket closed at the limit.
long ReceiveWithTimeout(int& socket, void* buffer, std::size_t size, int flags, int limitMs = kSocketLimitMs);

// One receive that waits at most waitMs for data: the count (> 0); 0 when the peer closed;
// -1 on failure; -2 when nothing came within the wait (the socket stays open).
long ReceiveWithin(int socket, void* buffer, std::size_t size, int waitMs);

// The same on a slot: through its channel when it has one.
long ReceiveWithin(ConnectionSlot& slot, void* buffer, std::size_t size, int waitMs);

// SendWithTimeout and ReceiveWithTimeout on a slot: through its channel when it has one.
long SendOn(ConnectionSlot& slot, const void* data, std::size_t length, int limitMs = kSocketLimitMs);
long ReceiveOn(ConnectionSlot& slot, void* buffer, std::size_t size, int limitMs = kSocketLimitMs);

// Sends every byte; false when the bytes could not all go, or the peer took them slower than
// the floor (judged on time, per window of limitMs, or by the transfer's pace when given:
// the socket is closed then, errno ETIMEDOUT). Through the slot's channel when it has one
// (the form does not matter then).
enum class SendForm { Send, SendTo };
bool SendAll(ConnectionSlot& slot, std::string_view bytes, SendForm form, int limitMs = kSocketLimitMs,
             TransferPace* pace = nullptr);

// On: a close (the program's own, or the kernel's when the program is killed) resets the
// connection and drops what the kernel has not yet sent, instead of delivering it after the
// program has let go of it. Off: the ordinary close again.
bool SetAbortiveClose(int socket, bool on);
// Waits until the peer has taken every byte written to the socket (the kernel's send queue
// is empty); false on a socket error or when the queue stopped shrinking for limitMs.
bool WaitUntilDelivered(int socket, int limitMs);

// getaddrinfo's shape; tests stand in a resolver that answers when they say so.
using Resolver = int (*)(const char* host, const char* port, const addrinfo* hints, addrinfo** list);

// getaddrinfo with a limit, which it has not of its own (a dead DNS server holds it for
// minutes): it runs on a helper thread and is waited for at most limitMs. 0 with the list
// (the caller frees it), the resolver's code, or EAI_AGAIN when the limit ran out; an
// answer that comes later is freed by the helper.
int ResolveWithin(const std::string& host, const std::string& port, const addrinfo& hints, addrinfo*& list,
                  int limitMs, Resolver resolve = ::getaddrinfo);

// Resolves host and port (IPv4; IPv6 for a literal IPv6 address) into the slot and connects
// to the first address that accepts, each step within limitMs. 0 on success; the resolver's
// code with "Ошибка %d при разрешении адреса сервера", or -1 with "Невозможно подключиться ни
// к одному из адресов сервера"; the slot is closed then.
int ResolveAndConnect(const std::string& host, const std::string& port, ConnectionSlot& slot,
                      std::string& lastError, int limitMs = kSocketLimitMs, Resolver resolve = ::getaddrinfo);

// Connects a fresh non-blocking socket to one address; 0 or -1 (socket stays -1).
int ConnectTo(int& socket, const sockaddr* address, socklen_t length, int limitMs = kSocketLimitMs);

// Waits until poll reports one of events (or an error or hang-up) on the socket; false at
// the limit (errno ETIMEDOUT) or for the handle -1 (EBADF), which poll would not watch.
bool PollFor(int socket, short events, int limitMs);

}  // namespace tarnvik
