#pragma once
// File-to-e-mail tasks: one file per run, mailed as the attachment of one message through the
// task's SMTP server, packed into a zip archive when asked. The local file takes the same
// temporary names as an FTP upload (UploadSource), so an interrupted send is taken up first
// by the next run and no failure loses the file.
#include "run/executors.h"

namespace tarnvik {

Outcome SendFileByEmail(const TransferRequest& request, const RunContext& context);

}  // namespace tarnvik
