#include "run/executors.h"

#include "run/download_ftp.h"
#include "run/download_http.h"
#include "run/local_copy.h"
#include "run/send_email.h"
#include "run/upload_ftp.h"

namespace tarnvik {

Executors DefaultExecutors() {
  Executors e;
  e.copyLocal = CopyLocalFile;
  e.uploadFtp = UploadFtp;
  e.downloadFtp = DownloadFtp;
  e.uploadSftp = UploadSftp;
  e.downloadSftp = DownloadSftp;
  e.downloadHttp = DownloadHttp;
  e.sendByEmail = SendFileByEmail;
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
  const UrlParts& ftp = r.from.scheme == INTERNET_SCHEME_FTP ? r.from : r.to;
  if (ftp.scheme == INTERNET_SCHEME_FTP && ftp.tls != LocationTls::None) {
    if (ftp.port != 0) {
      r.port = ftp.port;
    } else if (task.Port == 21) {
      r.port = DefaultFtpPort(ftp);
    }
  }
  r.smtpServer = task.SMTPserver;
  r.login = task.Login;
  r.password = task.Password;
  r.email = task.Email;
  r.emailRcpt = task.EmailRcpt;
  return r;
}

FtpTls FtpTlsOf(const UrlParts& location) {
  switch (location.tls) {
    case LocationTls::Explicit: return FtpTls::Explicit;
    case LocationTls::Implicit: return FtpTls::Implicit;
    default: return FtpTls::None;
  }
}

void UseLocationTls(CFtpClient& client, const UrlParts& location) { client.SetTls(FtpTlsOf(location)); }

}  // namespace tarnvik
