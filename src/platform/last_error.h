#pragma once
// The calling thread's last error, set by the platform stand-ins on failure (errno values)
// and by the network clients (the internet-library codes below). Read it right after the
// failing call: any later stand-in call may overwrite it.
#include <string>

namespace tarnvik {

// Internet-library error codes that have texts of their own.
constexpr int ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr int ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr int ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr int ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr int ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr int ERROR_INTERNET_EXTENDED_ERROR = 12003;

void SetLastError(int code);
int GetLastError();

// The last server response kept for ERROR_INTERNET_EXTENDED_ERROR, per thread.
void SetLastResponseText(const std::string& text);
std::string GetLastResponseText();

// The system's message text for an errno value; empty when there is none.
std::string SystemMessageText(int code);

}  // namespace tarnvik
