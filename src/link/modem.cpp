/*
 * Wakes the modem on COM1 with a single AT command once line settings and timeouts are in place,
 * giving up at the first step that fails.
 */
#include "link/connections.h"
#include "platform/serial_port.h"

namespace tarnvik {

void PowerUpModem() {
  SerialPort port;
  if (!port.Open("COM1:")) return;
  CommProperties properties;
  if (!port.GetProperties(properties)) return;
  if (properties.providerSubType != PST_RS232 && properties.providerSubType != PST_MODEM) return;
  CommState state;
  if (!port.GetState(state)) return;
  // Changes only these fields of the state just read; the others keep the port's values.
  state.baudRate = 115200;
  state.byteSize = 8;
  state.stopBits = ONESTOPBIT;
  state.parityCheck = false;
  if (!port.SetState(state)) return;
  CommTimeouts timeouts;
  if (!port.GetTimeouts(timeouts)) return;
  // By the Win32 formula, multiplier times bytes plus constant, the 12-byte write gets 5600 ms.
  timeouts.readInterval = 5000;
  timeouts.readTotalMultiplier = 50;
  timeouts.readTotalConstant = 5000;
  timeouts.writeTotalMultiplier = 50;
  timeouts.writeTotalConstant = 5000;
  if (!port.SetTimeouts(timeouts)) return;
  // The command and the terminating zero byte the modem firmware expects after it.
  static const char kCommand[12] = {'A', 'T', '+', 'C', 'F', 'U', 'N', '=', '1', '\r', '\n', '\0'};
  std::size_t written = 0;
  if (!port.Write(kCommand, sizeof kCommand, written)) return;
  // The answer is read but not evaluated.
  char answer[1024] = {};
  std::size_t read = 0;
  port.Read(answer, sizeof answer, read);
}

}  // namespace tarnvik
