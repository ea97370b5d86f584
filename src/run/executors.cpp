/*
 * Turns a configured task into what an executor needs and supplies the table of executors.
 * RequestOf settles the flags, credentials and port once, so executors read the request and not
 * the task. PrepareClient then readies an FTP client from the location and run context, tying it
 * to the registry's memory of servers.
 */
#include "run/executors.h"

#include "common/text_format.h"
#include "config/registry_store.h"
#include "run/reports.h"

#include "run/download_ftp.h"
#include "run/download_http.h"
#include "run/local_copy.h"
#include "run/send_email.h"
#include "run/upload_ftp.h"

namespace tarnvik {

namespace {

const char* const kServerTakesOneByOne =
    "Сервер %s теряет ответы на команды, отправленные вместе: дальше команды ему идут по одной";

}  // namespace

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
  // Read from r, because from and to have been moved out. Without an FTP source this is the
  // target, whose scheme is still tested below.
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

// Any other value means no TLS.
FtpTls FtpTlsOf(const UrlParts& location) {
  switch (location.tls) {
    case LocationTls::Explicit: return FtpTls::Explicit;
    case LocationTls::Implicit: return FtpTls::Implicit;
    default: return FtpTls::None;
  }
}

void PrepareClient(CFtpClient& client, const UrlParts& location, const RunContext& context) {
  client.SetTls(FtpTlsOf(location));
  const WindowHandle window = context.window;
  // The callbacks may run after this function returns, so window is captured by value.
  client.SetBatchMemory({[](const std::string& peer) { return SendsOneByOne(ProcessRegistry(), peer); },
                         [window](const std::string& peer) {
                           if (RememberOneByOne(ProcessRegistry(), peer)) {
                             LogInfo(window, Format(kServerTakesOneByOne, peer.c_str()));
                           }
                         }});
}

}  // namespace tarnvik
