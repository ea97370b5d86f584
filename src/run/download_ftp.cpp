#include "run/download_ftp.h"

#include <algorithm>
#include <vector>

#include "common/error_text.h"
#include "common/paths.h"
#include "common/versions.h"
#include "model/task.h"
#include "platform/files.h"
#include "run/archive_pack.h"
#include "run/reports.h"
#include "run/transfer_common.h"
#include "run/update_package.h"

namespace tarnvik {

namespace {

struct PassResult {
  int result = 0;
  bool another = false;  // a leftover has arrived and the server holds a new file of its name
};

struct Download {
  const UrlParts& from;
  std::string local;
  bool copy;
  bool passive;
  bool rewrite;
  bool compression;
  bool mask;
  bool update;
  WindowHandle window;
  const RunContext& context;
  std::string port;

  std::string LocalTemp() const { return TempName(local); }

  void ClientError(const CFtpClient& ftp, const std::string& text) const {
    LogErrorDetail(window, text, ftp.LastError());
  }

  int Connect(CFtpClient& ftp) const { return ftp.Connect(from.host, passive, from.user, from.password, port); }

  // Gives the server file its own name back; the update package never left it. A new file
  // that took the name meanwhile is not overwritten: this one then stays a leftover.
  void RenameBack(CFtpClient& ftp, const std::string& working, const std::string& remote, bool report) const {
    if (update) return;
    std::uint64_t size = 0;
    if (ftp.GetSize(remote, size) == 0) return;
    const int rc = ftp.Rename(working, remote);
    if (rc != 0 && report) ClientError(ftp, Format("Не получилось переименовать %s. Ошибка %d", working.c_str(), rc));
  }

  std::string ResolveMask(CFtpClient& ftp, const std::string& remote) const {
    const std::string folder = remote.substr(0, remote.rfind('/') + 1);
    std::string name;
    if (ftp.ListFirst(TempName(remote), name) == 0) {
      ftp.ClearList();
      if (HasSuffix(name, TEMP_SUFFIX)) return folder + WithoutSuffix(name, TEMP_SUFFIX);
    } else if (ftp.ListFirst(remote, name) == 0) {
      ftp.ClearList();
      return folder + name;
    }
    return remote;
  }

  PassResult Pass(std::string remote) const {
    if (!rewrite && FileExists(local)) {
      LogError(window, Format("Файл %s уже существует", local.c_str()));
      return {};
    }
    CFtpClient ftp(context.limits);
    int rc = Connect(ftp);
    if (rc != 0) {
      ClientError(ftp, Format("Не получилось подключится к %s. Ошибка %d", from.host.c_str(), rc));
      return {};
    }
    std::int64_t offset = 0;
    const bool canResume = ftp.TestRestart() == 0;
    if (canResume) LogInfo(window, "Сервер поддерживает команду REST");
    if (PathExists(LocalTemp())) {
      if (canResume) {
        offset = std::max<std::int64_t>(FileLength(LocalTemp()), 0);
        LogInfo(window, "Обнаружен временный файл");
      } else {
        DeleteFileAt(LocalTemp());
      }
    }
    if (mask) remote = ResolveMask(ftp, remote);
    if (update && remote.find("%v") != std::string::npos &&
        !ChooseUpdatePackage(ftp, remote, VersionText(FileVersionOf()), window, context.nothingToUpdate)) {
      return {};
    }
    const std::string working = update ? remote : TempName(remote);
    bool sizeKnown = false;
    std::uint64_t total = 0;
    auto askSize = [&] {
      sizeKnown = ftp.GetSize(working, total) == 0;
      if (sizeKnown && static_cast<std::int64_t>(total) <= offset) offset = 0;
    };
    auto retrieve = [&] {
      int result = ftp.StartRetrieve(working, offset);
      if (result == kFtpRestartRefused) {
        offset = 0;
        result = ftp.StartRetrieve(working, 0);
      }
      return result;
    };
    askSize();
    rc = retrieve();
    const bool fresh = rc != 0 || update;
    if (rc != 0) {
      if (!update) {
        const int renamed = ftp.Rename(remote, working);
        if (renamed != 0) {
          ClientError(ftp, Format("Не получилось переименовать %s. Ошибка %d", remote.c_str(), renamed));
        }
      }
      askSize();
      rc = retrieve();
      if (rc != 0) {
        ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", working.c_str(), rc));
        ftp.Quit();
        return {};
      }
    }
    if (!Receive(ftp, remote, working, offset, sizeKnown, total)) return {};
    return Settle(ftp, remote, working, fresh, sizeKnown);
  }

  // Moves the bytes; true when the local temporary holds the whole file. A failure has been
  // reported and cleaned up, and the connection is gone.
  bool Receive(CFtpClient& ftp, const std::string& remote, const std::string& working, std::int64_t offset,
              bool sizeKnown, std::uint64_t total) const {
    CreatePathDirectories(LocalTemp());
    File file;
    if (!file.Open(LocalTemp(), FileMode::ReadWriteCreate, true)) {
      LogSystemError(window, Format("Не получилось открыть файл %s", local.c_str()));
      ftp.FinishTransfer();
      RenameBack(ftp, working, remote, true);
      ftp.Quit();
      return false;
    }
    // Only a part longer than the offset is cut: ext4 flushes a file that was truncated at its
    // close, which would double the time of every fresh download.
    if (!file.Seek(offset) || (file.Length() > offset && !file.Truncate(offset))) {
      LogSystemError(window, Format("Ошибка при записи в %s", LocalTemp().c_str()));
      file.Close();
      Abandon(ftp, remote, working);
      return false;
    }
    const std::int64_t size = static_cast<std::int64_t>(total);
    std::int64_t remaining = sizeKnown ? size - offset : 0;
    ProgressReporter progress(window);
    std::vector<char> block(kTransferBlockSize);
    // Without a size the data connection's end marks the end, and the final reply judges it.
    while (!sizeKnown || remaining > 0) {
      if (context.StopRequested()) {
        file.Close();
        DeleteFileAt(LocalTemp());
        ftp.CloseData();
        ftp.Abort();
        ftp.Quit();
        GiveBackAfterStop(remote, working);
        return false;
      }
      std::size_t got = 0;
      const std::int64_t block64 = static_cast<std::int64_t>(kTransferBlockSize);
      const auto want = static_cast<std::size_t>(sizeKnown ? std::min(remaining, block64) : block64);
      const int rc = ftp.ReceiveData(block.data(), want, got);
      if (rc == kFtpEndOfData && !sizeKnown) break;
      if (rc != 0) {
        ClientError(ftp, Format("Ошибка %d при чтении файла %s", rc, working.c_str()));
        file.Close();  // the part stays for a resume
        Abandon(ftp, remote, working);
        SendReport(window, WM_LINK_FAILED);
        return false;
      }
      if (got == 0) continue;
      if (!file.Write(block.data(), got)) {
        LogSystemError(window, Format("Ошибка при записи в %s", LocalTemp().c_str()));
        file.Close();
        Abandon(ftp, remote, working);
        return false;
      }
      if (sizeKnown) {
        remaining -= static_cast<std::int64_t>(got);
        progress.Report(PercentDone(remaining, size));
      }
    }
    file.Close();
    if (!sizeKnown) {
      const int rc = ftp.FinishTransfer();
      if (rc != 0) {
        ClientError(ftp, Format("Ошибка %d при чтении файла %s", rc, working.c_str()));
        RenameBack(ftp, working, remote, true);
        ftp.Quit();
        SendReport(window, WM_LINK_FAILED);
        return false;
      }
    }
    return true;
  }

  void Abandon(CFtpClient& ftp, const std::string& remote, const std::string& working) const {
    ftp.CloseData();
    ftp.Abort();
    RenameBack(ftp, working, remote, true);
    ftp.Quit();
  }

  void GiveBackAfterStop(const std::string& remote, const std::string& working) const {
    if (update) return;
    CFtpClient ftp(context.limits);
    const int rc = Connect(ftp);
    if (rc != 0) {
      ClientError(ftp, Format("Не получилось переименовать %s. Ошибка подключения %d", working.c_str(), rc));
      return;
    }
    RenameBack(ftp, working, remote, true);
    ftp.Quit();
  }

  // Puts the complete local temporary in place, then settles the server file.
  PassResult Settle(CFtpClient& ftp, const std::string& remote, const std::string& working, bool fresh,
                    bool sizeKnown) const {
    PassResult out{1, false};
    bool keepServerFile = false;
    if (compression) {
      if (!UnpackArchive(window, LocalTemp(), FolderOf(LocalTemp()), rewrite)) {
        out.result = 0;
        keepServerFile = true;
      }
      DeleteFileAt(LocalTemp());
    } else if (!(rewrite ? ReplaceFile(LocalTemp(), local) : MoveFileTo(LocalTemp(), local))) {
      // A target that appeared meanwhile is not ours to replace; the part waits for the next run.
      LogSystemError(window, Format("Ошибка при записи в %s", local.c_str()));
      out.result = 0;
      keepServerFile = true;
    }
    if (sizeKnown) ftp.FinishTransfer();  // every byte the size promised has come
    bool anotherAllowed = !fresh && !update;
    if (keepServerFile) {
      RenameBack(ftp, working, remote, fresh || update);
      anotherAllowed = false;
    } else if (!copy) {
      const int rc = ftp.Delete(working);
      if (rc != 0) {
        ClientError(ftp, Format("Не получилось удалить файл %s, ошибка %d", working.c_str(), rc));
        out.result = 0;
      }
    } else if (!update) {
      std::uint64_t size = 0;
      if (ftp.GetSize(remote, size) == 0) {
        // A new file of that name came meanwhile; this one has arrived. Should the server
        // refuse the delete, this one would be fetched again and again: no further pass then.
        if (ftp.Delete(working) != 0) anotherAllowed = false;
      } else {
        RenameBack(ftp, working, remote, fresh);
        anotherAllowed = false;
      }
    }
    // After a leftover has arrived, another pass only fetches a new file of the same name.
    std::uint64_t size = 0;
    out.another = anotherAllowed && out.result == 1 && ftp.GetSize(remote, size) == 0;
    ftp.Quit();
    return out;
  }
};

}  // namespace

int DownloadFtp(const TransferRequest& request, const RunContext& context) {
  Download d{request.from,     request.to.path,  request.copy,
             request.passive,  request.rewrite,  request.compression,
             request.mask,     request.updateKind != UPDATE_NONE, context.window,
             context,          std::to_string(request.port)};
  PassResult pass;
  for (int round = 0; round < kMaxPasses; ++round) {
    pass = d.Pass(request.from.path);
    if (!pass.another) break;
  }
  return pass.result;
}

}  // namespace tarnvik
