#pragma once
// What a service manager (systemd) offers a service it started, read from the environment
// it sets: standard output connected to the journal (JOURNAL_STREAM), the notification
// socket (NOTIFY_SOCKET) for readiness, stopping and status, and the watchdog interval
// (WATCHDOG_USEC, for this process per WATCHDOG_PID). Without a service manager every
// call is a harmless no-op.
#include <cstdint>
#include <string>

namespace tarnvik {

// True when standard output is the stream JOURNAL_STREAM names (device and inode), so a
// "<N>" prefix of a line is read as its priority rather than shown.
bool StandardOutputIsJournal();

// Sends one notification ("READY=1", "STOPPING=1", "STATUS=...", "WATCHDOG=1"); false when
// no service manager listens or the datagram could not be sent.
bool NotifyServiceManager(const std::string& state);

// Readiness, naming this process as the service's main one: after a self-update the
// program the updater started takes over the service the old one was.
bool NotifyReady();

// Half the watchdog interval the manager expects pings within, in milliseconds; 0 when it
// expects none.
std::int64_t WatchdogPingIntervalMs();

}  // namespace tarnvik
