#include "net/socket_primitives.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/ansi_text.h"
#include "common/text_format.h"
#include "platform/url.h"

namespace tarnvik {

namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool PollFor(int socket, short events, int limitMs) {
  if (socket == -1) {
    errno = EBADF;
    return false;
  }
  pollfd p{socket, events, 0};
  const std::int64_t end = NowMs() + limitMs;
  for (;;) {
    const std::int64_t left = end - NowMs();
    const int rc = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
    if (rc > 0) return true;
    if (rc == 0) errno = ETIMEDOUT;
    if (rc == 0 || errno != EINTR) return false;
  }
}

void CloseSocket(int& socket) {
  if (socket == -1) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  socket = -1;
}

// A goodbye that cannot go at once is not worth holding a failing run for.
constexpr int kChannelFinishMs = 1000;

void ConnectionSlot::Close() {
  if (channel != nullptr) {
    if (socket != -1) channel->Finish(socket, kChannelFinishMs);
    channel.reset();
  }
  CloseSocket(socket);
  current = nullptr;
  if (list != nullptr) {
    ::freeaddrinfo(list);
    list = nullptr;
  }
}

bool SetAbortiveClose(int socket, bool on) {
  const linger value{on ? 1 : 0, 0};
  return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool WaitUntilDelivered(int socket, int limitMs) {
  // The queue has no event of its own: it is looked at every few milliseconds, and the limit
  // starts again whenever it has shrunk, so a slow link that still moves is waited for.
  constexpr int kLookEveryMs = 5;
  int last = -1;
  std::int64_t end = NowMs() + limitMs;
  for (;;) {
    int queued = 0;
    if (socket == -1 || ::ioctl(socket, SIOCOUTQ, &queued) != 0) return false;
    if (queued == 0) return true;
    if (last < 0 || queued < last) end = NowMs() + limitMs;
    last = queued;
    if (NowMs() >= end) {
      errno = ETIMEDOUT;
      return false;
    }
    // Only an error or a hang-up ends this poll early.
    pollfd p{socket, 0, 0};
    if (::poll(&p, 1, kLookEveryMs) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      errno = ECONNRESET;
      return false;
    }
  }
}

bool SetNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags != -1 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int ConnectWithTimeout(int& socket, const sockaddr* address, socklen_t length, int limitMs) {
  if (::connect(socket, address, length) == 0) return 0;
  int error = errno;
  if (error == EINPROGRESS || WouldBlock(error)) {
    if (PollFor(socket, POLLOUT, limitMs)) {
      socklen_t size = sizeof error;
      if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0) return 0;
    } else {
      error = errno;
    }
  }
  // A refused or timed-out attempt is closed here so that the caller never closes it twice.
  CloseSocket(socket);
  errno = error;
  return -1;
}

int ConnectTo(int& socket, const sockaddr* address, socklen_t length, int limitMs) {
  socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket == -1) return -1;
  if (!SetNonBlocking(socket)) {
    CloseSocket(socket);
    return -1;
  }
  return ConnectWithTimeout(socket, address, length, limitMs);
}

long SendWithTimeout(int& socket, const void* data, std::size_t length, int flags, int limitMs) {
  const ssize_t sent = ::send(socket, data, length, flags | MSG_NOSIGNAL);
  if (sent > 0) return sent;
  if (sent == 0 || !WouldBlock(errno)) return sent;
  if (PollFor(socket, POLLOUT, limitMs)) return -2;
  const int error = errno;
  CloseSocket(socket);
  errno = error;
  return -1;
}

long ReceiveWithTimeout(int& socket, void* buffer, std::size_t size, int flags, int limitMs) {
  const ssize_t received = ::recv(socket, buffer, size, flags);
  if (received >= 0 || !WouldBlock(errno)) return received;
  if (PollFor(socket, POLLIN, limitMs)) return -2;
  const int error = errno;
  CloseSocket(socket);
  errno = error;
  return -1;
}

long ReceiveWithin(int socket, void* buffer, std::size_t size, int waitMs) {
  ssize_t received = ::recv(socket, buffer, size, 0);
  if (received >= 0 || !WouldBlock(errno)) return received;
  if (!PollFor(socket, POLLIN, waitMs)) return errno == ETIMEDOUT ? -2 : -1;
  received = ::recv(socket, buffer, size, 0);
  if (received < 0 && WouldBlock(errno)) return -2;
  return received;
}

void TransferPace::Start(int windowMs, long long expected, long long cap) {
  windowMs_ = windowMs > 0 ? windowMs : 1;
  const long long now = NowMs();
  windowEndMs_ = now + windowMs_;
  windowBytes_ = 0;
  total_ = 0;
  cap_ = cap;
  // At the floor the transfer would bring kMinBytesPerSocketLimit per window; two windows
  // more for the start and the end.
  const long long bytes = expected >= 0 && (cap < 0 || expected < cap) ? expected : cap;
  const long long windows = bytes < 0 ? -1 : 2 + bytes / static_cast<long long>(kMinBytesPerSocketLimit);
  deadlineMs_ = windows < 0 || windows > (INT64_MAX - now) / windowMs_ ? INT64_MAX : now + windows * windowMs_;
}

int TransferPace::WaitMs() const {
  const long long left = std::min(windowEndMs_, deadlineMs_) - NowMs();
  return static_cast<int>(std::clamp<long long>(left, 0, windowMs_));
}

TransferPace::Verdict TransferPace::Note(std::size_t bytes) {
  windowBytes_ += bytes;
  total_ += static_cast<long long>(bytes);
  if (cap_ >= 0 && total_ > cap_) return Verdict::TooLarge;
  const long long now = NowMs();
  if (now >= deadlineMs_) return Verdict::PastDeadline;
  if (now >= windowEndMs_) {
    if (windowBytes_ < kMinBytesPerSocketLimit) return Verdict::TooSlow;
    windowEndMs_ = now + windowMs_;
    windowBytes_ = 0;
  }
  return Verdict::Going;
}

long SendOn(ConnectionSlot& slot, const void* data, std::size_t length, int limitMs) {
  if (slot.channel != nullptr) return slot.channel->Send(slot.socket, data, length, limitMs);
  return SendWithTimeout(slot.socket, data, length, 0, limitMs);
}

long ReceiveWithin(ConnectionSlot& slot, void* buffer, std::size_t size, int waitMs) {
  if (slot.channel == nullptr) return ReceiveWithin(slot.socket, buffer, size, waitMs);
  const long long end = NowMs() + waitMs;
  for (;;) {
    short wants = POLLIN;
    const long received = slot.channel->TryReceive(buffer, size, wants);
    if (received != -2) return received;
    const long long left = end - NowMs();
    if (left <= 0) return -2;
    if (!PollFor(slot.socket, wants, static_cast<int>(left))) return errno == ETIMEDOUT ? -2 : -1;
  }
}

long ReceiveOn(ConnectionSlot& slot, void* buffer, std::size_t size, int limitMs) {
  if (slot.channel != nullptr) return slot.channel->Receive(slot.socket, buffer, size, limitMs);
  return ReceiveWithTimeout(slot.socket, buffer, size, 0, limitMs);
}

bool SendAll(ConnectionSlot& slot, std::string_view bytes, SendForm form, int limitMs, TransferPace* pace) {
  // A peer that takes a byte now and then keeps every single send within its limit; one that
  // takes less than kMinBytesPerSocketLimit within a window counts as gone, judged when the
  // window ends. Without a transfer's pace each call is its own.
  TransferPace own;
  if (pace == nullptr) {
    own.Start(limitMs, -1, -1);
    pace = &own;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (slot.socket == -1) {
      errno = ENOTCONN;
      return false;
    }
    long sent = 0;
    if (slot.channel != nullptr) {
      // A TLS record goes whole or not at all, so its waits keep their own limit: the floor is
      // then judged at the latest one window late.
      sent = slot.channel->Send(slot.socket, bytes.data() + done, bytes.size() - done, limitMs);
      if (sent == -2) sent = 0;
      if (sent < 0) return false;
    } else {
      const sockaddr* to = form == SendForm::SendTo && slot.current != nullptr ? slot.current->ai_addr : nullptr;
      const socklen_t toLength = to != nullptr ? slot.current->ai_addrlen : 0;
      sent = ::sendto(slot.socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL, to, toLength);
      if (sent < 0 && WouldBlock(errno)) {
        sent = 0;
        if (!PollFor(slot.socket, POLLOUT, pace->WaitMs()) && errno != ETIMEDOUT) return false;
      } else if (sent <= 0) {
        return false;
      }
    }
    done += static_cast<std::size_t>(sent);
    if (pace->Note(static_cast<std::size_t>(sent)) != TransferPace::Verdict::Going && done < bytes.size()) {
      // The primitives' rule: one that gives up at its limit closes the socket itself.
      CloseSocket(slot.socket);
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

int ResolveWithin(const std::string& host, const std::string& port, const addrinfo& hints, addrinfo*& list,
                  int limitMs, Resolver resolve) {
  list = nullptr;
  // Shared with the helper, which may outlive this call; it frees an answer nobody waits for.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    bool abandoned = false;
    int rc = EAI_AGAIN;
    addrinfo* list = nullptr;
  };
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, host = ToAnsi(host), port = ToAnsi(port), hints, resolve] {
      addrinfo* found = nullptr;
      const int rc = resolve(host.c_str(), port.c_str(), &hints, &found);
      std::lock_guard lock(answer->mutex);
      if (answer->abandoned) {
        if (rc == 0 && found != nullptr) ::freeaddrinfo(found);
        return;
      }
      answer->rc = rc;
      answer->list = rc == 0 ? found : nullptr;
      answer->ready = true;
      answer->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return EAI_SYSTEM;
  }
  std::unique_lock lock(answer->mutex);
  if (!answer->done.wait_for(lock, std::chrono::milliseconds(limitMs > 0 ? limitMs : 0), [&] { return answer->ready; })) {
    answer->abandoned = true;
    return EAI_AGAIN;
  }
  list = answer->list;
  return answer->rc;
}

int ResolveAndConnect(const std::string& host, const std::string& port, ConnectionSlot& slot,
                      std::string& lastError, int limitMs, Resolver resolve) {
  slot.Close();
  addrinfo hints{};
  // Names resolve to IPv4 only (a broken IPv6 route would cost each connect its limit);
  // a literal IPv6 address is what the operator asked for.
  const bool literalV6 = IsIpv6Address(host);
  hints.ai_family = literalV6 ? AF_INET6 : slot.familyHint;
  hints.ai_flags = literalV6 ? AI_NUMERICHOST : 0;
  hints.ai_socktype = slot.typeHint;
  const int rc = ResolveWithin(host, port, hints, slot.list, limitMs, resolve);
  if (rc != 0) {
    slot.list = nullptr;
    slot.Close();
    // The resolver's codes are negative here and would read as the client's own codes.
    const int code = rc < 0 ? -rc : rc;
    lastError = Format("Ошибка %d при разрешении адреса сервера", code);
    return code;
  }
  for (const addrinfo* entry = slot.list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    if (ConnectTo(slot.socket, entry->ai_addr, entry->ai_addrlen, limitMs) == 0) {
      slot.current = entry;
      return 0;
    }
  }
  slot.Close();
  lastError = "Невозможно подключиться ни к одному из адресов сервера";
  return -1;
}

}  // namespace tarnvik
