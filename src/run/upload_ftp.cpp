#include "run/upload_ftp.h"

#include <vector>

#include "common/error_text.h"
#include "model/task.h"
#include "platform/files.h"
#include "run/date_stamp.h"
#include "run/reports.h"
#include "run/transfer_common.h"
#include "run/upload_source.h"

namespace tarnvik {

namespace {

struct Upload {
  const UrlParts& to;
  bool passive;
  bool rewrite;
  bool compression;
  WindowHandle window;
  const RunContext& context;
  std::string port;
  std::string remoteTarget;
  std::string remoteTemp;

  void ClientError(CFtpClient& ftp, const std::string& text) const { LogErrorDetail(window, text, ftp.LastError()); }

  // One connection's worth of work; source tells afterwards whether it was a leftover.
  int Pass(UploadSource& source) const {
    CFtpClient ftp(context.limits);
    int rc = ftp.Connect(to.host, passive, to.user, to.password, port);
    if (rc != 0) {
      ClientError(ftp, Format("Не получилось подключится к %s. Ошибка %d", to.host.c_str(), rc));
      return 0;
    }
    const bool canResume = ftp.TestRestart() == 0;
    if (canResume) LogInfo(window, "Сервер поддерживает команду REST");
    std::uint64_t size = 0;
    if (ftp.GetSize(remoteTarget, size) == 0 && !rewrite) {
      LogError(window, Format("Файл %s уже существует", remoteTarget.c_str()));
      ftp.Quit();
      return 0;
    }
    std::int64_t offset = 0;
    if (ftp.GetSize(remoteTemp, size) == 0) {
      if (canResume) {
        offset = static_cast<std::int64_t>(size);
      } else {
        ftp.Delete(remoteTemp);
      }
      LogInfo(window, "Обнаружен временный файл");
    }
    if (!source.Prepare(window)) {
      ftp.Quit();
      return 0;
    }
    const int result = Send(ftp, source, offset);
    ftp.Quit();
    return result;
  }

  int Send(CFtpClient& ftp, const UploadSource& source, std::int64_t offset) const {
    const std::string sendPath = source.SendPath();
    File file;
    if (!file.Open(sendPath, FileMode::Read, true)) {
      LogSystemError(window, Format("Не получилось открыть файл %s", sendPath.c_str()));
      return 0;
    }
    const std::int64_t length = file.Length();
    if (length < offset) offset = 0;
    int rc = ftp.StartStore(remoteTemp, offset);
    if (rc == -4 && offset > 0) {
      offset = 0;
      rc = ftp.StartStore(remoteTemp, 0);
      if (rc == 0) LogInfo(window, "Сервер не поддерживает докачку");
    }
    if (rc != 0) {
      ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", remoteTemp.c_str(), rc));
      file.Close();
      source.RestoreUnpacked();
      return 0;
    }
    auto abandon = [&](bool deleteRemote) {
      file.Close();
      source.Restore();
      ftp.CloseData();
      ftp.Abort();
      if (deleteRemote) ftp.Delete(remoteTemp);
    };
    if (!file.Seek(offset)) {
      LogError(window, Format("Ошибка при чтении файла %s", sendPath.c_str()));
      abandon(true);
      return 0;
    }
    std::int64_t remaining = length - offset;
    ProgressReporter progress(window);
    std::vector<char> block(kTransferBlockSize);
    while (remaining > 0) {
      if (context.StopRequested()) {
        abandon(true);
        return 0;
      }
      const std::int64_t n = file.Read(block.data(), block.size());
      if (n < 0 || (n < static_cast<std::int64_t>(kTransferBlockSize) && n != remaining)) {
        LogError(window, Format("Ошибка при чтении файла %s", sendPath.c_str()));
        abandon(true);
        return 0;
      }
      rc = ftp.SendData(block.data(), static_cast<std::size_t>(n));
      if (rc != 0) {
        ClientError(ftp, Format("Ошибка %d при записи в файл %s", rc, remoteTemp.c_str()));
        abandon(false);  // the part on the server is kept for a resume
        SendReport(window, WM_LINK_FAILED);
        return 0;
      }
      remaining -= n;
      progress.Report(PercentDone(remaining, length));
    }
    file.Close();
    // Without the server's word that it holds every byte, the part is not given the final name.
    rc = ftp.FinishTransfer();
    if (rc != 0) {
      ClientError(ftp, Format("Ошибка %d при записи в файл %s", rc, remoteTemp.c_str()));
      source.Restore();
      SendReport(window, WM_LINK_FAILED);
      return 0;
    }
    std::uint64_t size = 0;
    if (rewrite) {
      ftp.Delete(remoteTarget);
    } else if (ftp.GetSize(remoteTarget, size) == 0) {
      // The target appeared while the file travelled; without Rewrite it is not ours to replace.
      LogError(window, Format("Файл %s уже существует", remoteTarget.c_str()));
      ftp.Delete(remoteTemp);
      source.Finish(false);
      return 0;
    }
    rc = ftp.Rename(remoteTemp, remoteTarget);
    if (rc != 0) {
      ClientError(ftp, Format("Не получилось переименовать %s. Ошибка %d", remoteTemp.c_str(), rc));
      source.Finish(false);
      return 0;
    }
    source.Finish(true);
    return 1;
  }
};

}  // namespace

int UploadFtp(const TransferRequest& request, const RunContext& context) {
  const bool compression = request.compression;
  Upload upload{request.to, request.passive, request.rewrite, compression, context.window, context,
                std::to_string(request.port), {}, {}};
  const std::string stamped = ApplyDateStamp(request.to.path, context.clock());
  upload.remoteTarget = compression ? PackedName(stamped) : stamped;
  upload.remoteTemp = TempName(upload.remoteTarget);
  const std::string local = request.mask ? ResolveLocalPattern(request.from.path, compression) : request.from.path;
  int result = 0;
  for (int round = 0; round < kMaxPasses; ++round) {
    UploadSource source(local, compression, request.copy);
    result = upload.Pass(source);
    // After a leftover has arrived, a new pass is only worth making for a new file; after a
    // failure another pass would meet the same fault again.
    if (result == 0 || !source.Leftover() || !PathExists(local)) break;
  }
  return result;
}

}  // namespace tarnvik
