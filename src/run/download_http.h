#pragma once
// Http-to-file tasks: one GET, following up to 10 redirects, the body written to
// "target.tarnvik" and given the target's name only when it is complete. A failure or a stop
// removes the part and leaves the target as it was.
#include "run/executors.h"

namespace tarnvik {

// Redirects followed before the next one fails the task.
constexpr int kMaxHttpRedirects = 10;

Outcome DownloadHttp(const TransferRequest& request, const RunContext& context);

// The URL fetched for a cracked http location: its own port kept, the decoded path escaped
// again for the request line.
std::string RequestUrlOf(const UrlParts& from);

}  // namespace tarnvik
