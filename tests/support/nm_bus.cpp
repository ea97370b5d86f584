/*
 * Runs a private D-Bus system bus with a mocked NetworkManager on it and lets a test steer that
 * mock. The constructor starts the daemon, waits for it, then starts the mock and waits until it
 * answers; a step that fails leaves its reason in why_ and ok_ false. Each scripted request and
 * each spoofed signal uses a short-lived connection of its own. Between Freeze and Thaw the mock's
 * process is stopped, so requests to it go unanswered.
 */
#include "support/nm_bus.h"

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/nm_ras.h"

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 15000;
constexpr int kPollMs = 20;
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDbusmock = "/usr/lib/python3/dist-packages/dbusmock/__init__.py";

// The condition is tested before the clock, so it is tried at least once even with a limit of 0. A
// slow condition can overrun the limit by its own duration.
bool WaitFor(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

}  // namespace

NmMockBus::NmMockBus() {
  if (::access(kDbusDaemon, X_OK) != 0 || ::access(kDbusmock, R_OK) != 0) {
    why_ = "dbus-daemon or python3-dbusmock is not installed";
    return;
  }
  const std::string socket = dir_ / "system_bus_socket";
  address_ = "unix:path=" + socket;
  // A bus of the system kind that lets the mock own the names of the real services.
  WriteFile(dir_ / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>\n"
            "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow send_type=\"signal\"/></policy></busconfig>\n");
  // The wait also ends when the daemon exits, so a failed start is reported at once instead of
  // after the full 15 seconds. The last Running check then tells an exit from a socket that
  // appeared.
  if (!daemon_.Start({kDbusDaemon, "--config-file=" + (dir_ / "bus.conf"), "--nofork", "--nopidfile", "--nosyslog"},
                     dir_ / "daemon.log") ||
      !WaitFor([&] { return Exists(socket) || !daemon_.Running(); }, kStartMs) || !daemon_.Running()) {
    why_ = "dbus-daemon did not start: " + (Exists(dir_ / "daemon.log") ? ReadFile(dir_ / "daemon.log") : "");
    return;
  }
  const std::string tmpl = std::string(TARNVIK_SOURCE_DIR) + "/tests/support/nm_mock.py";
  // The environment variable points the mock at the private bus; without it the mock would look
  // for the machine's own system bus.
  if (!mock_.Start({kPython, "-m", "dbusmock", "--template", tmpl}, dir_ / "mock.log",
                   {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}) ||
      !WaitFor([&] { return NetworkManagerAnswers(address_, 500) || !mock_.Running(); }, kStartMs) ||
      !mock_.Running()) {
    why_ = "the NetworkManager mock did not start: " + (Exists(dir_ / "mock.log") ? ReadFile(dir_ / "mock.log") : "");
    return;
  }
  ok_ = true;
}

NmMockBus::~NmMockBus() {
  // A process held by SIGSTOP does not act on SIGTERM until it is continued, so a mock that a test
  // left frozen is resumed before it is stopped. The mock goes before the daemon, whose client it
  // is.
  Thaw();
  mock_.Stop();
  daemon_.Stop();
}

// Only "sss" passes all three strings; any other type string passes `a` alone, so it has to be
// "s". The variadic arguments must match the type string exactly.
bool NmMockBus::Call(const char* member, const char* types, const std::string& a, const std::string& b,
                     const std::string& c, std::uint32_t* answer) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  bool done = false;
  // The address and the bus-client flag must be set before the start; the flag makes the
  // connection say Hello to the daemon, without which it gets no name and cannot send calls.
  if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    // The timeout is in microseconds: 5000000 is 5 seconds, after which a call to a frozen mock
    // fails.
    sd_bus_set_method_call_timeout(bus, 5000000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* kMockPath = "/org/freedesktop";
    const char* kMockIface = "org.freedesktop.DBus.Mock";
    const char* kName = "org.freedesktop.NetworkManager";
    int rc;
    if (std::string(types) == "sss") {
      rc = sd_bus_call_method(bus, kName, kMockPath, kMockIface, member, &error, &reply, types, a.c_str(), b.c_str(),
                              c.c_str());
    } else {
      rc = sd_bus_call_method(bus, kName, kMockPath, kMockIface, member, &error, &reply, types, a.c_str());
    }
    // When an answer is wanted, a reply that does not hold a uint32 counts as a failed call.
    done = rc >= 0 && (answer == nullptr || sd_bus_message_read(reply, "u", answer) >= 0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_close(bus);
  sd_bus_unref(bus);
  return done;
}

bool NmMockBus::AddDialup(const std::string& id, const std::string& type, const std::string& script) {
  return Call("AddDialup", "sss", id, type, script);
}

bool NmMockBus::DropLink(const std::string& id) { return Call("DropLink", "s", id); }

int NmMockBus::CallCount(const std::string& member) {
  std::uint32_t n = 0;
  // -1 means that the question itself failed, which keeps it apart from a true count of 0.
  return Call("CallCount", "s", member, {}, {}, &n) ? static_cast<int>(n) : -1;
}

bool NmMockBus::SpoofActiveState(const std::string& path, std::uint32_t state, std::uint32_t reason) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  // Emitting may only queue the signal, so it is flushed before the connection closes and drops
  // what is unsent. The bus stamps it with this connection's unique name, not the mock's. True
  // means sent, not that a listener took it.
  const bool sent = sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
                    sd_bus_start(bus) >= 0 &&
                    sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.NetworkManager.Connection.Active",
                                       "StateChanged", "uu", state, reason) >= 0 &&
                    sd_bus_flush(bus) >= 0;
  sd_bus_close(bus);
  sd_bus_unref(bus);
  return sent;
}

// SIGSTOP cannot be caught, and the stopped process keeps its socket open, so its bus names stay
// owned.
bool NmMockBus::Freeze() { return mock_.Signal(SIGSTOP); }

bool NmMockBus::Thaw() { return mock_.Signal(SIGCONT); }

}  // namespace tarnvik::test
