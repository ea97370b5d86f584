#pragma once
// A private system bus (dbus-daemon on a socket in a temporary folder) with NetworkManager and
// ModemManager mocked by python3-dbusmock (tests/support/nm_mock.py), both started here and
// stopped by their pid. The tests script the mock through its mock interface.
#include <cstdint>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

class NmMockBus {
 public:
  NmMockBus();
  ~NmMockBus();
  // False with the reason when the bus or the mock could not be started (the tests skip).
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The D-Bus address of the private bus.
  const std::string& address() const { return address_; }

  // A NetworkManager connection; script as nm_mock.py reads it ("connect 50", "fail 25 40",
  // "silent", "up", "refuse").
  bool AddDialup(const std::string& id, const std::string& type, const std::string& script);
  bool DropLink(const std::string& id);
  // How often the mock's member was called (ActivateConnection, DeactivateConnection, Enable).
  int CallCount(const std::string& member);
  // A Connection.Active StateChanged(state, reason) for path, sent by another client of the
  // bus than the mock: what any local process can send.
  bool SpoofActiveState(const std::string& path, std::uint32_t state, std::uint32_t reason);
  // Stops and resumes the mock's process: a peer that keeps its name and answers nothing.
  bool Freeze();
  bool Thaw();

 private:
  bool Call(const char* member, const char* types, const std::string& a, const std::string& b = {},
            const std::string& c = {}, std::uint32_t* answer = nullptr);

  TempDir dir_;
  BackgroundProcess daemon_;
  BackgroundProcess mock_;
  std::string address_;
  std::string why_;
  bool ok_ = false;
};

}  // namespace tarnvik::test
