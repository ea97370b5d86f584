#pragma once
// The dial service over NetworkManager on the system bus (sd-bus, no GLib). The phonebook is
// NetworkManager's connections of the dial-up kinds (gsm, cdma, pppoe, bluetooth) by their
// id; a dial activates one and turns the active connection's and its device's state changes
// into the dial notifications; a hang-up deactivates it. A connection found active already
// is used as is and left up by HangUp (kConnectionNotOurs). A connection this service
// brought up that leaves "activated" on its own is posted as RASCS_Disconnected. Modems are
// enabled through ModemManager. Every call on the bus is bounded by callTimeoutMs.
#include <memory>
#include <string>
#include <string_view>

#include "platform/ras.h"

namespace tarnvik {

constexpr int kBusCallTimeoutMs = 3000;

// The connection kinds that count as dial-up entries.
bool IsDialUpKind(std::string_view type);

// NetworkManager's device and active-connection failure reasons as dial errors.
unsigned DialErrorOfDeviceReason(unsigned reason);
unsigned DialErrorOfActiveReason(unsigned reason);

// busAddress: a D-Bus address; empty for the system bus (DBUS_SYSTEM_BUS_ADDRESS or the
// standard socket).
std::shared_ptr<RasService> MakeNetworkManagerRas(const std::string& busAddress = {},
                                                   int callTimeoutMs = kBusCallTimeoutMs);

// True when NetworkManager answers on that bus within the limit.
bool NetworkManagerAnswers(const std::string& busAddress = {}, int limitMs = kBusCallTimeoutMs);

}  // namespace tarnvik
