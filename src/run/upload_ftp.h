#pragma once
// File-to-FTP tasks: one local file per run goes to the server under "remote.tarnvik" and is
// renamed to its name only when complete; an interrupted upload resumes with APPE when the
// server allows it and the transfer's record proves the part is of this file. Optional
// packing (remote name + ".zip"), masks and a date stamp ("%d").
#include "net/ftp_client.h"
#include "net/sftp_client.h"
#include "run/executors.h"

namespace tarnvik {

Outcome UploadFtp(const TransferRequest& request, const RunContext& context);
// File-to-SFTP tasks, by the same rules.
Outcome UploadSftp(const TransferRequest& request, const RunContext& context);

}  // namespace tarnvik
