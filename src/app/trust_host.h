#pragma once
// `tarnvik --trust-host HOST[:PORT]`: meets an SFTP server, shows its host key's SHA-256
// fingerprint and, once the operator has compared it and answers "да" (or "yes"), adds the key
// to the agent's known_hosts. A changed key is never replaced here: its old line is removed by
// hand, so a swapped server cannot be accepted by habit.
#include <cstdio>
#include <string>

#include "net/socket_primitives.h"

namespace tarnvik {

// The exit status: 0 accepted (or known already), 1 refused or not confirmed, 2 unreachable
// or a HOST[:PORT] that cannot be read.
int TrustHostCommand(const std::string& hostPort, std::FILE* in, std::FILE* out, NetLimits limits = {});

}  // namespace tarnvik
