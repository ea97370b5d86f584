#pragma once
// The update task's choice among the packages on the server: the path holds "%v" where a
// package name carries its version; the newest version above this program's wins.
#include <string>

#include "net/ftp_client.h"
#include "net/sftp_client.h"
#include "platform/message_loop.h"

namespace tarnvik {

// Replaces "%v" in remotePath by the newest version found above currentVersion. When there
// is none, reports why and returns false with nothingToUpdate set.
bool ChooseUpdatePackage(CFtpClient& ftp, std::string& remotePath, const std::string& currentVersion,
                         WindowHandle window, bool* nothingToUpdate);
bool ChooseUpdatePackage(CSftpClient& sftp, std::string& remotePath, const std::string& currentVersion,
                         WindowHandle window, bool* nothingToUpdate);

}  // namespace tarnvik
