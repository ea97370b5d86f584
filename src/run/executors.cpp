#include "run/executors.h"

#include "run/download_ftp.h"
#include "run/local_copy.h"
#include "run/upload_ftp.h"

namespace tarnvik {

Executors DefaultExecutors() {
  Executors e;
  e.copyLocal = CopyLocalFile;
  e.uploadFtp = UploadFtp;
  e.downloadFtp = DownloadFtp;
  return e;
}

TransferRequest RequestOf(const CTask& task, UrlParts from, UrlParts to) {
  TransferRequest r;
  r.from = std::move(from);
  r.to = std::move(to);
  r.copy = task.Copy != 0;
  r.passive = task.Passive != 0;
  r.rewrite = task.Rewrite != 0;
  r.compression = task.Compression != 0;
  r.mask = task.Mask != 0;
  r.updateKind = task.UpdateKind;
  r.port = task.Port;
  r.smtpServer = task.SMTPserver;
  r.login = task.Login;
  r.password = task.Password;
  r.email = task.Email;
  r.emailRcpt = task.EmailRcpt;
  return r;
}

}  // namespace tarnvik
