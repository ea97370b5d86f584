#pragma once
// The serial port as the modem power-up uses it: a port name ("COM1:") maps to a device
// path (TARNVIK_COM1 for COM1, default /dev/ttyS0), opened exclusively and in raw mode, with
// the communication properties, state and time-outs of the platform it was written for.
// A device that is not a terminal reports a provider subtype that is neither RS-232 nor modem.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnvik {

constexpr int PST_UNSPECIFIED = 0;
constexpr int PST_RS232 = 1;
constexpr int PST_MODEM = 6;

constexpr int ONESTOPBIT = 0;
constexpr int TWOSTOPBITS = 2;
constexpr int NOPARITY = 0;
constexpr int ODDPARITY = 1;
constexpr int EVENPARITY = 2;

struct CommProperties {
  int providerSubType = PST_UNSPECIFIED;
};

struct CommState {
  int baudRate = 0;
  int byteSize = 8;
  int stopBits = ONESTOPBIT;
  bool parityCheck = false;
  int parity = NOPARITY;
};

struct CommTimeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

// The device path of a port name; empty for a name this build does not know.
std::string SerialDevicePath(const std::string& portName);

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Read and write, no sharing, existing device only; false with the last error set.
  bool Open(const std::string& portName);
  void Close();
  bool GetProperties(CommProperties& properties);
  bool GetState(CommState& state);
  bool SetState(const CommState& state);
  bool GetTimeouts(CommTimeouts& timeouts) const;
  bool SetTimeouts(const CommTimeouts& timeouts);
  // Bounded by the time-outs: the total limit is multiplier * bytes + constant, and a read
  // also ends when the interval limit passes between two bytes. False on an error.
  bool Write(const void* data, std::size_t size, std::size_t& written);
  bool Read(void* buffer, std::size_t size, std::size_t& read);

 private:
  int fd_ = -1;
  CommTimeouts timeouts_;
};

}  // namespace tarnvik
