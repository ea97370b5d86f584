#pragma once
// How long the HTTP and SMTP clients wait for a server's reply (the FTP client's limit is
// NetLimits::replyMs): a shorter limit from the run, as tests give, still applies.
namespace tarnvik {

constexpr int kHttpSmtpReplyLimitMs = 10000;

}  // namespace tarnvik
