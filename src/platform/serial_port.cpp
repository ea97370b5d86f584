/*
 * Drives a serial device through termios and a non-blocking descriptor. Open resolves the port
 * name, takes the lock and sets raw mode; the state calls then translate between termios flags and
 * the platform's constants. The time-outs live in the object, not in the device, and Write and
 * Read turn them into a deadline on the steady clock. Failures leave their code in the last error,
 * while a time-out counts as success with a short count.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/last_error.h"

namespace tarnvik {

namespace {

// No wait of the port lasts longer than this, whatever time-outs a caller sets.
constexpr std::int64_t kLongestWaitMs = 60000;

// The steady clock keeps a deadline in place when the wall clock is changed.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Speed {
  int baud;
  speed_t code;
};
// speed_t codes are not portable as plain numbers, so rates are matched through this table in both
// directions; a rate missing here cannot be set.
constexpr Speed kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
                             {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200},
                             {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Reads errno, so it must directly follow the failed call, before anything else can change it.
bool Fail() {
  SetLastError(errno);
  return false;
}

}  // namespace

std::string SerialDevicePath(const std::string& portName) {
  // Only the exact name with its colon matches. An empty TARNVIK_COM1 counts as unset.
  if (portName != "COM1:") return {};
  const char* path = std::getenv("TARNVIK_COM1");
  return path != nullptr && path[0] != '\0' ? path : "/dev/ttyS0";
}

bool SerialPort::Open(const std::string& portName) {
  Close();
  const std::string path = SerialDevicePath(portName);
  if (path.empty()) {
    SetLastError(ENOENT);
    return false;
  }
  // Non-blocking, so a modem line without carrier cannot hold the open; waits use poll.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return Fail();
  // The lock belongs to this open descriptor and goes when it is closed. It is advisory: it keeps
  // out only programs that also use flock. LOCK_NB makes a busy port fail at once.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because the close inside Close() may overwrite errno.
    const int e = errno;
    Close();
    SetLastError(e);
    return false;
  }
  termios t{};
  if (::isatty(fd_) && ::tcgetattr(fd_, &t) == 0) {
    // A port moves bytes untouched: no echo, no line editing, no CR/LF translation.
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem status lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  return true;
}

void SerialPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SerialPort::GetProperties(CommProperties& p) {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  p.providerSubType = ::isatty(fd_) ? PST_RS232 : PST_UNSPECIFIED;
  return true;
}

bool SerialPort::GetState(CommState& s) {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return Fail();
  s.baudRate = 0;
  const speed_t code = ::cfgetospeed(&t);
  // A speed outside the table leaves baudRate at 0, which SetState refuses, so such a state cannot
  // be written back unchanged.
  for (const auto& sp : kSpeeds) {
    if (sp.code == code) s.baudRate = sp.baud;
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  s.stopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  s.parityCheck = (t.c_iflag & INPCK) != 0;
  // PARODD means something only while PARENB is set, so PARENB is tested first.
  s.parity = !(t.c_cflag & PARENB) ? NOPARITY : ((t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY);
  return true;
}

bool SerialPort::SetState(const CommState& s) {
  termios t{};
  // Starts from the current settings and changes only what CommState covers, so the raw mode set
  // by Open survives.
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return Fail();
  speed_t code = 0;
  bool known = false;
  for (const auto& sp : kSpeeds) {
    if (sp.baud == s.baudRate) {
      code = sp.code;
      known = true;
    }
  }
  if (!known || s.byteSize < 5 || s.byteSize > 8) {
    SetLastError(EINVAL);
    return false;
  }
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  // The size is a multi-bit field: without clearing it first, going from CS8 to CS5 would leave
  // the old bits standing.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  t.c_cflag |= s.byteSize == 5 ? CS5 : s.byteSize == 6 ? CS6 : s.byteSize == 7 ? CS7 : CS8;
  if (s.stopBits == TWOSTOPBITS) {
    t.c_cflag |= CSTOPB;
  } else {
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  }
  if (s.parityCheck) {
    t.c_iflag |= INPCK;
  } else {
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  }
  // Both bits are cleared first, so a change from odd to even does not keep PARODD; a parity that
  // is neither odd nor even ends as none.
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
  if (s.parity == ODDPARITY) t.c_cflag |= PARENB | PARODD;
  if (s.parity == EVENPARITY) t.c_cflag |= PARENB;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return Fail();
  return true;
}

bool SerialPort::GetTimeouts(CommTimeouts& timeouts) const {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  timeouts = timeouts_;
  return true;
}

bool SerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  // Kept across Close and a later Open, since neither resets them.
  timeouts_ = timeouts;
  return true;
}

bool SerialPort::Write(const void* data, std::size_t size, std::size_t& written) {
  written = 0;
  // Example: 10 bytes with multiplier 5 and constant 100 give 150 ms. With both at zero the limit
  // is 0, which the next line turns into the 60000 ms cap, not an endless wait.
  const std::int64_t limit = std::min<std::int64_t>(
      kLongestWaitMs, static_cast<std::int64_t>(timeouts_.writeTotalMultiplier) * static_cast<std::int64_t>(size) +
                          timeouts_.writeTotalConstant);
  const std::int64_t end = NowMs() + (limit > 0 ? limit : kLongestWaitMs);
  const char* p = static_cast<const char*>(data);
  while (written < size) {
    const ssize_t n = ::write(fd_, p + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail();
    const std::int64_t left = end - NowMs();
    if (left <= 0) return true;  // a write time-out is no error: the count tells
    pollfd pfd{fd_, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(left));
  }
  return true;
}

bool SerialPort::Read(void* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  const std::int64_t total = static_cast<std::int64_t>(timeouts_.readTotalMultiplier) * static_cast<std::int64_t>(size) +
                             timeouts_.readTotalConstant;
  const std::int64_t end = NowMs() + std::min<std::int64_t>(kLongestWaitMs, total > 0 ? total : kLongestWaitMs);
  char* p = static_cast<char*>(buffer);
  while (read < size) {
    const ssize_t n = ::read(fd_, p + read, size - read);
    if (n > 0) {
      read += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || (n < 0 && errno == EIO)) return true;  // the other end hung up
    if (errno != EAGAIN && errno != EINTR) return Fail();
    std::int64_t left = end - NowMs();
    // The interval applies only once a byte has arrived; before that, only the total limit bounds
    // the wait. With 500 ms left and an interval of 20, poll waits 20.
    if (read > 0 && timeouts_.readInterval > 0) left = std::min<std::int64_t>(left, timeouts_.readInterval);
    if (left <= 0) return true;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) == 0) return true;
    // After a hang-up, bytes may still be queued; with POLLIN set the loop goes on to read them.
    if (pfd.revents & (POLLHUP | POLLERR)) {
      if (!(pfd.revents & POLLIN)) return true;
    }
  }
  return true;
}

}  // namespace tarnvik
