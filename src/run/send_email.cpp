#include "run/send_email.h"

#include <vector>

#include "common/paths.h"
#include "model/task.h"
#include "net/smtp_client.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "run/reports.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"
#include "run/upload_source.h"

namespace tarnvik {

namespace {

struct Mailing {
  const TransferRequest& request;
  const RunContext& context;
  WindowHandle window;

  void ClientError(const CSmtpClient& smtp, const std::string& text) const {
    LogErrorDetail(window, text, smtp.LastError());
  }

  // Sends the prepared file; the source is settled on every path.
  int Send(CSmtpClient& smtp, const UploadSource& source) const {
    const std::string sendPath = source.SendPath();
    File file;
    if (!file.Open(sendPath, FileMode::Read, true)) {
      LogSystemError(window, Format("Не получилось открыть файл %s", sendPath.c_str()));
      source.RestoreUnpacked();
      return 0;
    }
    // The name the receiver sees: the file's own, or with packing its name and ".zip".
    const std::string name = FileNameOf(sendPath);
    const std::string subject = HasSuffix(name, TEMP_SUFFIX) ? WithoutSuffix(name, TEMP_SUFFIX) : name;
    int rc = smtp.SendHead(request.email, subject, request.emailRcpt, context.clock(), LocalZoneOffsetMinutes());
    if (rc != 0) {
      ClientError(smtp, Format("Ошибка отправки сообщения на адрес %s, ошибка %d", request.emailRcpt.c_str(), rc));
      file.Close();
      source.RestoreUnpacked();
      source.ReleaseRecord();
      return 0;
    }
    const std::int64_t length = file.Length();
    std::int64_t remaining = length;
    ProgressReporter progress(window);
    std::vector<char> block(kTransferBlockSize);
    while (remaining > 0) {
      if (context.StopRequested()) {
        file.Close();
        source.Restore();
        source.ReleaseRecord();
        return 0;
      }
      const std::int64_t n = file.Read(block.data(), block.size());
      if (n <= 0 || (n < static_cast<std::int64_t>(block.size()) && n != remaining)) {
        LogError(window, Format("Ошибка при чтении файла %s", sendPath.c_str()));
        file.Close();
        source.Restore();
        source.ReleaseRecord();
        return 0;
      }
      rc = smtp.SendAttachmentData(block.data(), static_cast<std::size_t>(n));
      if (rc != 0) {
        ClientError(smtp, Format("Ошибка %d при отправке сообщения", rc));
        file.Close();
        source.Restore();
        source.ReleaseRecord();
        smtp.Quit();
        SendReport(window, WM_LINK_FAILED);
        return 0;
      }
      remaining -= n;
      progress.Report(PercentDone(remaining, length));
    }
    file.Close();
    rc = smtp.EndMessage();
    if (rc != 0) {
      ClientError(smtp, Format("Ошибка %d при завершении сообщения", rc));
      source.Restore();
      source.ReleaseRecord();
      return 0;
    }
    smtp.Quit();
    source.Finish(true);
    DeleteRecord(source.RecordPath());
    return 1;
  }
};

}  // namespace

int SendFileByEmail(const TransferRequest& request, const RunContext& context) {
  // A mail's record names the server it goes through and whom it goes to; the mail is the
  // recipient's whichever server carries it.
  const std::string peer = request.smtpServer + ":" + std::to_string(request.port);
  const std::string target = "mailto:" + request.emailRcpt;
  auto sourceOf = [&](const std::string& local) {
    RecordOwner owner = [=](const TransferRecord& record) { return record.target == target; };
    return UploadSource(local, request.compression, request.copy, TransferRecord{peer, {}, {}, target}, owner);
  };
  std::vector<std::string> foreign;
  const std::string local =
      request.mask ? ResolveLocalPattern(
                         request.from.path, request.compression,
                         [&](const std::string& own) { return sourceOf(own).LeftoversOurs(); }, &foreign)
                   : request.from.path;
  for (const std::string& name : foreign) LogInfo(context.window, Format(kForeignLeftoverNote, name.c_str()));
  UploadSource source = sourceOf(local);
  if (!source.Check(context.window)) return 0;
  CSmtpClient smtp(context.limits);
  const int rc = smtp.OpenSession(request.smtpServer, request.email, request.login, request.password,
                                  std::to_string(request.port), request.emailRcpt);
  if (rc != 0) {
    LogErrorDetail(context.window, Format("Не получилось подключится к %s. Ошибка %d", request.smtpServer.c_str(), rc),
                   smtp.LastError());
    smtp.Disconnect();
    return 0;
  }
  if (!source.Prepare(context.window)) {
    smtp.Quit();
    return 0;
  }
  const int result = Mailing{request, context, context.window}.Send(smtp, source);
  smtp.Quit();
  return result;
}

}  // namespace tarnvik
