#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "link/connections.h"
#include "platform/serial_port.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// The modem's end of a pseudo-terminal pair; the agent opens the other end as COM1.
struct Pty {
  int master = -1;
  int held = -1;  // keeps the line from hanging up between the agent's opens
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    slave = ::ptsname(master);
    held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ::setenv("TARNVIK_COM1", slave.c_str(), 1);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (held >= 0) ::close(held);
    ::unsetenv("TARNVIK_COM1");
  }
  std::string ReadBytes(std::size_t n, int limitMs) {
    std::string out;
    while (out.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, limitMs) <= 0) break;
      char buffer[64];
      const ssize_t got = ::read(master, buffer, std::min(sizeof buffer, n - out.size()));
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
};

TEST(PowerUpModem, SendsTheCommandAndAZeroByteAt115200EightNOne) {
  Pty pty;
  // A slow line first, so the settings the power-up makes are seen to be its own.
  {
    termios t{};
    ::tcgetattr(pty.held, &t);
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS7 | CSTOPB;
    ::tcsetattr(pty.held, TCSANOW, &t);
  }
  auto done = std::async(std::launch::async, [] { PowerUpModem(); });
  EXPECT_EQ(pty.ReadBytes(12, 5000), std::string("AT+CFUN=1\r\n\0", 12));
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_iflag & INPCK, 0u);
  ASSERT_EQ(::write(pty.master, "\r\nOK\r\n", 6), 6);
  // The modem hangs up its end, so the answer's read ends now instead of at its limit.
  ::close(pty.master);
  pty.master = -1;
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(PowerUpModem, APortThatIsNoTerminalOrIsMissingIsLeftAlone) {
  test::TempDir dir;
  const std::string plain = dir / "not-a-tty";
  test::WriteFile(plain, "");
  ::setenv("TARNVIK_COM1", plain.c_str(), 1);
  PowerUpModem();
  EXPECT_EQ(test::ReadFile(plain), "") << "a port of the wrong subtype is closed without writing";
  ::setenv("TARNVIK_COM1", (dir / "missing").c_str(), 1);
  PowerUpModem();
  EXPECT_FALSE(test::Exists(dir / "missing")) << "only an existing device is opened";
  ::unsetenv("TARNVIK_COM1");
}

TEST(SerialPort, IsExclusiveWhileOpen) {
  Pty pty;
  SerialPort first, second;
  ASSERT_TRUE(first.Open("COM1:"));
  EXPECT_FALSE(second.Open("COM1:"));
  first.Close();
  EXPECT_TRUE(second.Open("COM1:"));
  EXPECT_FALSE(SerialPort().Open("COM2:"));
}

}  // namespace
}  // namespace tarnvik
