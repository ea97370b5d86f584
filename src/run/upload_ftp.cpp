// The upload, read top-down as its step list:
//   UploadFtp        the remote names (date stamp), the local file (mask), the passes
//   Upload::Pass     connect; resume test; a transfer finished by a killed run (or one that
//                    lost the answer to its final rename) is settled;
//                    the target must be free; a part on the server is found; the local
//                    file takes its name in transfer (packed if asked); then Send
//   Upload::Send     where to start (a part resumed only when its record proves it ours and
//                    it has stopped growing); the record; STOR/APPE, once more as STOR when
//                    refused; the blocks; the final reply; then Complete
//   Upload::Complete the part's size on the server equals the file's; the target is still
//                    free (or replaced with Rewrite); the final rename; the local file settled
#include "run/upload_ftp.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "common/error_text.h"
#include "model/task.h"
#include "platform/files.h"
#include "run/date_stamp.h"
#include "run/ftp_side.h"
#include "run/local_side.h"
#include "run/reports.h"
#include "run/transfer.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"
#include "run/upload_source.h"

namespace tarnvik {

namespace {

// Whether the client renames over an existing target in one step.
template <class Client>
bool ReplacesAtomically(const Client& client) {
  if constexpr (requires { client.ReplacesAtomically(); }) {
    return client.ReplacesAtomically();
  } else {
    return false;
  }
}

// One set of transfer rules over either client: FTP or SFTP.
template <class Client>
struct Upload {
  const TransferRequest& request;
  const RunContext& context;
  WindowHandle window;
  std::string remoteTarget;
  std::string remoteTemp;

  void ClientError(const Client& ftp, const std::string& text) const {
    LogErrorDetail(window, text, ftp.LastError());
  }

  std::string Peer() const { return request.to.host + ":" + std::to_string(request.port); }

  // A remote name with a date stamp differs from run to run; a transfer of this very file
  // that an earlier run began goes on under the names that run gave it.
  void AdoptRecordedNames(const UploadSource& source) {
    TransferRecord record, now;
    if (!ReadRecord(source.RecordPath(), record) || !Describe(source, now)) return;
    if (record.peer == now.peer && record.source == now.source && record.size == now.size &&
        record.stamp == now.stamp && record.part == TempName(record.target)) {
      remoteTarget = record.target;
      remoteTemp = record.part;
    }
  }

  // What the record of sending this file says now: the file as it is, and where it goes.
  bool Describe(const UploadSource& source, TransferRecord& now) const {
    now.peer = Peer();
    now.source = source.SendPath();
    now.part = remoteTemp;
    now.target = remoteTarget;
    now.role = kRoleSource;
    return LocalIdentity(source.SendPath(), now.size, now.stamp);
  }

  // One connection's worth of work; source tells afterwards whether it was a leftover.
  Outcome Pass(UploadSource& source) const {
    Client ftp(context.limits, context.trust);
    PrepareClient(ftp, request.to, context);
    const UrlParts& to = request.to;
    // The probes go out with the login: none of them hangs on another's answer.
    ftp.PlanRestartTest();
    if (!request.rewrite) ftp.PlanSize(remoteTarget);
    ftp.PlanSize(remoteTemp);
    int rc = ftp.Connect(to.host, request.passive, to.user, to.password, std::to_string(request.port));
    if (rc != 0) {
      ClientError(ftp, ConnectFailureText(to.host, std::to_string(request.port), rc));
      return Outcome::Failed;
    }
    const bool canResume = ftp.TestRestart() == 0;
    if (canResume) LogInfo(window, "Сервер поддерживает команду REST");
    RemoteSide<Client> server(ftp, canResume);
    LocalSide local;
    TransferRecord record, now;
    const bool recorded = ReadRecord(source.RecordPath(), record);
    const bool ours = recorded && Describe(source, now) && record.SameTransfer(now);
    // A finishing record of this server, under the names it gave (a date stamp makes them
    // differ from this run's): a run was killed after the final rename, or lost its answer.
    if (recorded && record.finishing && record.peer == Peer() && record.part == TempName(record.target)) {
      switch (Recover(record, local, server, true)) {
        case AfterKill::SourceInTransfer:
          if (!ours) break;
          // The file has arrived, only the local side is left to settle. This is the file's
          // own pass, not a leftover's, so no second one follows for a kept source.
          source.Settle();
          DeleteRecord(source.RecordPath());
          ftp.Quit();
          return Outcome::Done;
        case AfterKill::SourceGone:
          // The kill came after the source was settled: the record is all that is left of it.
          DeleteRecord(source.RecordPath());
          if (!PathExists(source.Local())) {
            ftp.Quit();
            return Outcome::Done;
          }
          break;
        case AfterKill::NotArrived:
        case AfterKill::SourceChanged:
        case AfterKill::NoAnswer:
          break;
      }
    }
    std::int64_t size = 0;
    if (!request.rewrite && ftp.GetSize(remoteTarget, size) == 0) {
      LogError(window, Format("Файл %s уже существует", remoteTarget.c_str()));
      ftp.Quit();
      return Outcome::Failed;
    }
    std::int64_t partSize = -1;
    if (ftp.GetSize(remoteTemp, size) == 0) {
      partSize = size;
      if (!canResume) {
        ftp.Delete(remoteTemp);
        partSize = -1;
      }
      LogInfo(window, "Обнаружен временный файл");
    }
    if (!source.Prepare(window)) {
      ftp.Quit();
      return Outcome::Failed;
    }
    const Outcome result = Send(server, source, partSize);
    ftp.Quit();
    return result;
  }

  // The part's size once it has kept it for the settling time; -1 when it is still
  // growing or gone (a session of a killed run may still write into it).
  std::int64_t SettledSize(Client& ftp, std::int64_t first) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(context.partSettleMs));
    std::int64_t again = 0;
    if (ftp.GetSize(remoteTemp, again) != 0 || again != first) return -1;
    return first;
  }

  // The journal's one undo: the open streams let go, the part on the server as asked, the
  // local file given back, the record gone once it claims nothing.
  void Undo(RemoteSide<Client>& server, LocalSide& local, const UploadSource& source, PartLeft part) const {
    local.Abandon();
    server.Abandon();
    tarnvik::Undo(part, server, remoteTemp, [&] { return source.GiveBack(); }, source.RecordPath());
  }

  Outcome Send(RemoteSide<Client>& server, const UploadSource& source, std::int64_t partSize) const {
    Client& ftp = server.Connection();
    const std::string sendPath = source.SendPath();
    LocalSide local;
    if (!local.OpenRead(sendPath, 0)) {
      LogSystemError(window, Format("Не получилось открыть файл %s", source.Local().c_str()));
      source.GiveBack();
      return Outcome::Failed;
    }
    File& file = local.Open();
    const std::int64_t length = file.Length();
    TransferRecord record, now;
    const bool described = Describe(source, now);
    // Only a part this program made of this very file is continued; any other is replaced.
    std::int64_t offset = 0;
    if (partSize > 0 && partSize <= length && described && source.RecordVouchedBefore() &&
        ReadRecord(source.RecordPath(), record) && record.SameTransfer(now)) {
      offset = std::max<std::int64_t>(SettledSize(ftp, partSize), 0);
    }
    // A part that is not continued is deleted first: the file sent now is then a new one, out
    // of reach of a writer that may still hold the old one open.
    if (partSize >= 0 && offset == 0) ftp.Delete(remoteTemp);
    if (described) WriteRecord(source.RecordPath(), now);
    bool opened = server.OpenWrite(remoteTemp, offset, length - offset);
    if (!opened && server.LastCode() == kFtpTransferRefused) {
      // A refusal may be passing (a busy server) or the server's answer to APPE: STOR once more.
      const bool wasResume = offset > 0;
      offset = 0;
      opened = server.OpenWrite(remoteTemp, 0, length);
      if (opened && wasResume) LogWarning(window, "Сервер не поддерживает докачку");
    }
    if (!opened) {
      ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", remoteTarget.c_str(), server.LastCode()));
      local.Abandon();
      tarnvik::Undo(PartLeft::None, server, remoteTemp, [&] { return source.GiveBack(); }, source.RecordPath());
      return Outcome::Failed;
    }
    if (!file.Seek(offset)) {
      LogError(window, Format("Ошибка при чтении файла %s", source.Local().c_str()));
      Undo(server, local, source, PartLeft::Dropped);
      return Outcome::Failed;
    }
    std::vector<char> block(kTransferBlockSize);
    const BlockEnd end = MoveBlocks(length - offset, length, SideStep(local, server, block), context);
    switch (end) {
      case BlockEnd::Stopped:
        Undo(server, local, source, PartLeft::Dropped);
        return Outcome::Stopped;
      case BlockEnd::ReadFailed:
        LogError(window, Format("Ошибка при чтении файла %s", source.Local().c_str()));
        Undo(server, local, source, PartLeft::Dropped);
        return Outcome::Failed;
      case BlockEnd::WriteFailed:
        ClientError(ftp, Format("Ошибка %d при записи в файл %s", server.LastCode(), remoteTarget.c_str()));
        Undo(server, local, source, PartLeft::Kept);  // the part on the server is kept for a resume
        return Outcome::LinkBroken;
      case BlockEnd::Moved:
        break;
    }
    local.Close();
    // Without the server's word that it holds every byte, the part is not given the final name.
    if (!server.Close()) {
      ClientError(ftp, Format("Ошибка %d при записи в файл %s", server.LastCode(), remoteTarget.c_str()));
      tarnvik::Undo(PartLeft::Kept, server, remoteTemp, [&] { return source.GiveBack(); }, source.RecordPath());
      return Outcome::LinkBroken;
    }
    return Complete(server, source, length, now, described);
  }

  Outcome Complete(RemoteSide<Client>& server, const UploadSource& source, std::int64_t length,
                   TransferRecord& record, bool described) const {
    Client& ftp = server.Connection();
    // The final name promises a whole file. A writer of a killed run may have added to the
    // part, or the server kept less than it confirmed.
    // The target's SIZE goes along with the part's: it changes nothing.
    ftp.PlanSize(remoteTemp);
    if (!request.rewrite) ftp.PlanSize(remoteTarget);
    std::int64_t size = 0;
    switch (Prove(server, remoteTemp, length, &size)) {
      case Proof::Whole:
        break;
      case Proof::Unasked:
        LogWarning(window, Format(kSizeNotChecked, remoteTarget.c_str()));
        break;
      case Proof::Differs:
        LogErrorDetail(window, Format("Размер файла %s на сервере не совпадает с отправленным", remoteTarget.c_str()),
                       Format("%lld / %lld", static_cast<long long>(size), static_cast<long long>(length)));
        // The next run sends the file whole.
        tarnvik::Undo(PartLeft::Dropped, server, remoteTemp, [&] { return source.GiveBack(); }, source.RecordPath());
        return Outcome::Failed;
    }
    if (request.rewrite) {
      // The old target goes and the part takes its name in one batch, so the record says
      // "finishing" before either.
      record.finishing = true;
      if (described) WriteRecord(source.RecordPath(), record);
      // A server that replaces in the rename itself (SFTP's posix-rename) never shows the
      // target missing.
      if (!ReplacesAtomically(ftp)) {
        ftp.PlanDelete(remoteTarget);
        ftp.PlanRename(remoteTemp, remoteTarget);
        ftp.Delete(remoteTarget);
      }
    } else if (ftp.GetSize(remoteTarget, size) == 0) {
      // The target appeared while the file travelled; without Rewrite it is not ours to replace.
      LogError(window, Format("Файл %s уже существует", remoteTarget.c_str()));
      tarnvik::Undo(PartLeft::Dropped, server, remoteTemp, [&] { return source.GiveBack(); }, source.RecordPath());
      return Outcome::Failed;
    }
    record.finishing = true;
    if (described) WriteRecord(source.RecordPath(), record);
    if (!server.Rename(remoteTemp, remoteTarget, request.rewrite && ReplacesAtomically(ftp))) {
      ClientError(ftp, Format("Не получилось переименовать %s. Ошибка %d", remoteTemp.c_str(), server.LastCode()));
      if (described && server.RenameMayHaveHappened()) {
        // The answer was lost, perhaps not the rename: the source stays in transfer with its
        // record saying so, and the next run looks at the server's names and settles it.
        return Outcome::Failed;
      }
      record.finishing = false;
      if (described) WriteRecord(source.RecordPath(), record);
      tarnvik::Undo(PartLeft::Kept, server, remoteTemp, [&] { return source.GiveBack(); }, source.RecordPath());
      return Outcome::Failed;
    }
    source.Settle();
    DeleteRecord(source.RecordPath());
    return Outcome::Done;
  }
};


template <class Client>
Outcome Over(const TransferRequest& request, const RunContext& context) {
  const bool compression = request.compression;
  Upload<Client> upload{request, context, context.window, {}, {}};
  const std::string remote = ApplyDateStamp(request.to.path, context.clock());
  const bool stamped = remote != request.to.path;
  const std::string peer = upload.Peer();
  // This task's record goes to this server and, under a date stamp, names its own target.
  auto sourceOf = [&](const std::string& local) {
    const std::string target = compression ? PackedName(remote) : remote;
    TransferRecord claim{peer, {}, upload.remoteTemp, upload.remoteTarget};
    RecordOwner owner = [=](const TransferRecord& record) {
      return record.peer == peer && (record.target == target || (stamped && record.part == TempName(record.target)));
    };
    return UploadSource(local, compression, request.copy, claim, owner, !request.mask);
  };
  const std::string local = PickLocalFile(context.window, request.from.path, request.mask, compression,
                                          [&](const std::string& own) { return sourceOf(own).LeftoversOurs(); });
  if (local.empty()) return Outcome::Failed;
  Outcome result = Outcome::Failed;
  for (int round = 0; round < kMaxPasses; ++round) {
    upload.remoteTarget = compression ? PackedName(remote) : remote;
    upload.remoteTemp = TempName(upload.remoteTarget);
    if (stamped) upload.AdoptRecordedNames(sourceOf(local));
    UploadSource source = sourceOf(local);
    if (!source.Check(context.window)) return Outcome::Failed;
    // A file under its own name beside a leftover is a new one; the leftover given back to
    // that name after it arrived (with Copy) is not.
    const bool newFile = PathExists(local);
    result = upload.Pass(source);
    // After a leftover has arrived, a new pass is only worth making for a new file; after a
    // failure another pass would meet the same fault again.
    if (!Arrived(result) || !source.Leftover() || !newFile) break;
  }
  return result;
}

}  // namespace

Outcome UploadFtp(const TransferRequest& request, const RunContext& context) {
  return Over<CFtpClient>(request, context);
}

Outcome UploadSftp(const TransferRequest& request, const RunContext& context) {
  return Over<CSftpClient>(request, context);
}

}  // namespace tarnvik
