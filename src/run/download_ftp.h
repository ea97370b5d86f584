#pragma once
// FTP-to-file tasks, and the update task's package download. The server file is renamed to
// "remote.tarnvik" while it is fetched (which also marks it as taken), the bytes go to
// "local.tarnvik", an interrupted download resumes with REST when the record beside the
// target proves the part is of this very file, and only a complete file replaces the target. Optional unpacking, masks, and for the update task the newest package.
#include "net/ftp_client.h"
#include "net/sftp_client.h"
#include "run/executors.h"

namespace tarnvik {

Outcome DownloadFtp(const TransferRequest& request, const RunContext& context);
// SFTP-to-file tasks, by the same rules.
Outcome DownloadSftp(const TransferRequest& request, const RunContext& context);

}  // namespace tarnvik
