// The download, read top-down as its step list:
//   DownloadFtp       the passes: a leftover first, then at most the file under its own name
//   Download::Pass    a download finished by a killed run is settled (SettleFinished); the
//                     target must be free; connect; resume test; the remote file (mask,
//                     update package); then Take
//   Download::Take    the server file under its name in transfer (a leftover there, or
//                     renamed now); its size and time; where to start (a local part resumed
//                     only when its record proves it is of this very file); the record;
//                     REST and RETR; then Receive and Place
//   Download::Receive the blocks, to the end of the data connection and its final reply;
//                     the count must agree with the size the server named
//   Download::Place   the local part is as long as what came; the target gets it (or it is
//                     unpacked); then Settle
//   Download::Settle  one fate for the server file: deleted, given its name back, or left
//                     as it is; another pass or not. Until the fate is met the record stays,
//                     and the next run's SettleFinished meets it (a file the server would not
//                     delete is given its own name back, and its delete tried again)
#include "run/download_ftp.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "common/error_text.h"
#include "common/paths.h"
#include "common/versions.h"
#include "model/task.h"
#include "platform/files.h"
#include "run/archive_pack.h"
#include "run/ftp_side.h"
#include "run/local_pattern.h"
#include "run/local_side.h"
#include "run/reports.h"
#include "run/transfer.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"
#include "run/update_package.h"

namespace tarnvik {

namespace {

const char* const kTooLarge = "Размер файла %s превышает допустимый";

struct PassResult {
  Outcome result = Outcome::Failed;
  bool another = false;  // a leftover has arrived and the server holds a new file of its name
  bool again = false;    // the pass found its part spliced: start the file from 0
  bool settled = true;   // the server file has met its fate (else the record says it is due)
};

// What becomes of the server file once the local side is settled.
enum class ServerFate {
  Delete,          // fetched and the task moves files; or, with Copy, a new file took its name
  GiveNameBack,    // kept (Copy), or the local side could not take it: back under its own name
  KeepAsLeftover,  // not taken locally and a new file holds its name: stays in transfer
  LeaveAsIs,       // the update package, which never left its name, kept on the server
};

// The remote file of one pass: its own name and the name it has while it is fetched.
struct RemoteFile {
  std::string name;
  std::string working;
  bool fresh = true;  // renamed by this pass (not a leftover of an earlier one)
};

// nameTaken: a file of the server file's own name exists now (asked only where it matters).
ServerFate FateOf(bool placed, bool copy, bool update, bool nameTaken) {
  if (placed && !copy) return ServerFate::Delete;
  if (update) return ServerFate::LeaveAsIs;
  // A file under the name was put there meanwhile and is never overwritten.
  if (nameTaken) return placed ? ServerFate::Delete : ServerFate::KeepAsLeftover;
  return ServerFate::GiveNameBack;
}

bool FateDependsOnTheName(bool placed, bool copy, bool update) { return !(placed && !copy) && !update; }

// One set of transfer rules over either client: FTP or SFTP.
template <class Client>
struct Download {
  const TransferRequest& request;
  const RunContext& context;
  WindowHandle window;
  std::string local;
  bool update;

  std::string LocalTemp() const { return TempName(local); }
  std::string Record() const { return RecordPathOf(local); }
  std::string Peer() const { return request.from.host + ":" + std::to_string(request.port); }

  void ClientError(const Client& ftp, const std::string& text) const {
    LogErrorDetail(window, text, ftp.LastError());
  }

  int Connect(Client& ftp) const {
    const UrlParts& from = request.from;
    return ftp.Connect(from.host, request.passive, from.user, from.password, std::to_string(request.port));
  }

  // Gives the server file its own name back; the update package never left it. A new file
  // that took the name meanwhile is not overwritten: this one then stays a leftover. True
  // when the file is under its own name now, or stays a leftover by that rule.
  // back (when asked) tells whether the file is under its own name now.
  bool RenameBack(Client& ftp, const RemoteFile& remote, bool report, bool nameKnownFree = false,
                  bool* back = nullptr) const {
    if (back != nullptr) *back = update;
    if (update) return true;
    RemoteSide<Client> server(ftp, false);
    GivenBack given = GiveBack(server, remote.working, remote.name, nameKnownFree);
    int rc = server.LastCode();
    if (given == GivenBack::NoAnswer) {
      // The connection is gone (a reply past its bound closes it): a new one gives the name back.
      Client again(context.limits, context.trust);
      PrepareClient(again, request.from, context);
      if (Connect(again) == 0) {
        RemoteSide<Client> other(again, false);
        given = GiveBack(other, remote.working, remote.name, nameKnownFree);
        rc = other.LastCode();
        if (!Settled(given) && report) {
          ClientError(again, Format("Не получилось переименовать %s. Ошибка %d", remote.working.c_str(), rc));
          report = false;
        }
        again.Quit();
      }
    }
    if (!Settled(given) && report) {
      ClientError(ftp, Format("Не получилось переименовать %s. Ошибка %d", remote.working.c_str(), rc));
    }
    if (back != nullptr) *back = given == GivenBack::Back;
    return Settled(given);
  }

  // The file is under its own name now, or stays in transfer because a new file holds that name.
  static bool Settled(GivenBack given) { return given == GivenBack::Back || given == GivenBack::NameTaken; }

  // The server file under its name in transfer is this task's: the record names it, with the
  // size and (where the server tells it) the time it has now.
  bool Claims(Client& ftp, const TransferRecord& record, const RemoteFile& remote, std::int64_t size) const {
    if (record.peer != Peer() || record.source != remote.working || record.target != local ||
        record.role == kRoleSource || record.size != size) {
      return false;
    }
    std::string stamp;
    return record.stamp.empty() || (ftp.GetModificationTime(remote.working, stamp) == 0 && stamp == record.stamp);
  }

  // Another transfer's file holds the name in transfer: nothing of the server is touched.
  PassResult LeaveForeign(Client& ftp, const RemoteFile& remote) const {
    std::int64_t size = 0;
    if (ftp.GetSize(remote.name, size) == 0) {
      LogError(window, Format(kForeignLeftoverHoldsName, remote.name.c_str(), remote.working.c_str()));
    } else {
      LogWarning(window, Format(kForeignLeftoverNote, remote.working.c_str()));
      ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", remote.name.c_str(),
                              static_cast<int>(kFtpRefused)));
    }
    ftp.Quit();
    return {};
  }

  // A leftover first, but only the one this task's record names: any other is another
  // transfer's, and the file whose name in transfer it holds waits for it.
  std::string ResolveMask(Client& ftp, const std::string& remote) const {
    const std::string folder = remote.substr(0, remote.rfind('/') + 1);
    TransferRecord record;
    const bool recorded = ReadRecord(Record(), record) && record.peer == Peer() && record.target == local;
    std::set<std::string> held;
    std::string name;
    if (ftp.ListFirst(TempName(remote), name) == 0) {
      do {
        if (!HasSuffix(name, TEMP_SUFFIX)) continue;
        if (recorded && record.source == folder + name) {
          ftp.ClearList();
          return folder + WithoutSuffix(name, TEMP_SUFFIX);
        }
        held.insert(WithoutSuffix(name, TEMP_SUFFIX));
        LogWarning(window, Format(kForeignLeftoverNote, (folder + name).c_str()));
      } while (ftp.ListNext(name) == 0);
    }
    int rc = ftp.ListFirst(remote, name);
    if (rc == 0) {
      do {
        if (!IsAgentName(name) && held.count(name) == 0) {
          ftp.ClearList();
          return folder + name;
        }
      } while (ftp.ListNext(name) == 0);
      rc = kFtpNoMatch;
    }
    ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", remote.c_str(), rc));
    return {};  // a mask is never sent as a path
  }

  PassResult Pass(std::string remotePath, bool fromZero) const {
    TransferRecord record;
    if (ReadRecord(Record(), record) && record.finishing && record.peer == Peer()) {
      if (const auto settled = SettleFinished(record)) return *settled;
    }
    if (!request.rewrite && FileExists(local)) {
      LogError(window, Format("Файл %s уже существует", local.c_str()));
      return {};
    }
    Client ftp(context.limits, context.trust);
    PrepareClient(ftp, request.from, context);
    // The probes of Take go out with the login: none of them hangs on another's answer.
    ftp.PlanRestartTest();
    if (!request.mask && !update) {
      ftp.PlanSize(TempName(remotePath));
      ftp.PlanSize(remotePath);
      ftp.PlanModificationTime(remotePath);
    }
    const int rc = Connect(ftp);
    if (rc != 0) {
      ClientError(ftp, ConnectFailureText(request.from.host, std::to_string(request.port), rc));
      return {};
    }
    const bool canResume = ftp.TestRestart() == 0;
    if (canResume) LogInfo(window, "Сервер поддерживает команду REST");
    std::int64_t partLength = 0;
    if (PathExists(LocalTemp())) {
      if (canResume && !fromZero) {
        partLength = std::max<std::int64_t>(FileLength(LocalTemp()), 0);
        LogInfo(window, "Обнаружен временный файл");
      } else {
        DeleteFileAt(LocalTemp());
      }
    }
    if (request.mask && (remotePath = ResolveMask(ftp, remotePath)).empty()) return {};
    bool nothingToUpdate = false;
    if (update && remotePath.find("%v") != std::string::npos &&
        !ChooseUpdatePackage(ftp, remotePath, VersionText(FileVersionOf()), window, &nothingToUpdate)) {
      return {nothingToUpdate ? Outcome::NothingToUpdate : Outcome::Failed};
    }
    RemoteFile remote{remotePath, update ? remotePath : TempName(remotePath), true};
    return Take(ftp, remote, partLength);
  }

  // A run was killed after the target got its name and before the server file was settled:
  // the file has arrived; settle the server's side now. Nothing when the record does not
  // describe what is on the disk.
  std::optional<PassResult> SettleFinished(const TransferRecord& record) const {
    LocalSide disk;
    if (!TargetArrived(record, disk)) {
      if (PathExists(LocalTemp())) {
        // Killed before the part took its name: the record goes on as an ordinary one, so
        // that the part and the server file in transfer stay this task's.
        TransferRecord open = record;
        open.finishing = false;
        WriteRecord(Record(), open);
      } else {
        DeleteRecord(Record());
      }
      return std::nullopt;
    }
    Client ftp(context.limits, context.trust);
    PrepareClient(ftp, request.from, context);
    int rc = Connect(ftp);
    if (rc != 0) {
      ClientError(ftp, ConnectFailureText(request.from.host, std::to_string(request.port), rc));
      return PassResult{};
    }
    const std::string name = update || !HasSuffix(record.source, TEMP_SUFFIX) ? record.source
                                                                             : WithoutSuffix(record.source, TEMP_SUFFIX);
    RemoteFile remote{name, record.source, true};
    const PassResult unknown{Outcome::Failed, false, false, false};  // the server did not answer: the record stays
    RemoteSide<Client> server(ftp, false);
    // The size and the name in transfer tie the server file to the record (its time is not
    // asked again).
    switch (SourceAfterArrival(record, server, false)) {
      case AfterKill::SourceInTransfer: {
        PassResult out = Settle(ftp, remote, true);
        if (out.settled) DeleteRecord(Record());
        return out;
      }
      case AfterKill::NoAnswer:
        ftp.Quit();
        return unknown;
      case AfterKill::NotArrived:
      case AfterKill::SourceChanged:
      case AfterKill::SourceGone:
        break;
    }
    if (!update && !request.copy) {
      // The server would not delete it and it got its own name back: the move is tried again.
      rc = RecordedFileAt(ftp, remote.name, record);
      if (rc == 0) rc = ftp.Delete(remote.name);
      if (rc != 0 && rc != kFtpNoMatch) {
        if (!NoAnswer(rc)) {
          ClientError(ftp, Format("Не получилось удалить файл %s, ошибка %d", remote.name.c_str(), rc));
        }
        ftp.Quit();
        return unknown;
      }
    }
    // The server file has been settled already, or was changed: nothing left to do for it.
    ftp.Quit();
    DeleteRecord(Record());
    return PassResult{Outcome::Done, false, false};
  }

  // 0 when the file under this name is the one the record tells of: the same size and, so
  // that a new file of the same length is never taken for it, the same modification time;
  // kFtpNoMatch when it is not (or is absent); else the client's code of a failed question.
  int RecordedFileAt(Client& ftp, const std::string& name, const TransferRecord& record) const {
    if (record.stamp.empty()) return kFtpNoMatch;
    std::int64_t size = 0;
    int rc = ftp.GetSize(name, size);
    if (rc != 0) return NoAnswer(rc) ? rc : kFtpNoMatch;
    if (size != record.size) return kFtpNoMatch;
    std::string stamp;
    rc = ftp.GetModificationTime(name, stamp);
    if (rc != 0) return NoAnswer(rc) ? rc : kFtpNoMatch;
    return stamp == record.stamp ? 0 : kFtpNoMatch;
  }

  // The server file takes its name in transfer, described in now (its size and time, which a
  // rename keeps) by a record written first: a kill right after the rename leaves a file that
  // the record claims. resumable: the record of a local part, kept should the rename fail
  // when it describes this very file; earlier: this task's record as the pass found it. False
  // after reporting why not; the connection is gone.
  bool TakeServerFile(Client& ftp, const RemoteFile& remote, TransferRecord& now, const TransferRecord* resumable,
                      const TransferRecord* earlier) const {
    std::int64_t total = -1;
    if (ftp.GetSize(remote.name, total) != 0) total = -1;
    if (total < 0 && ftp.LastCode() == 550) {
      ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", remote.name.c_str(),
                              static_cast<int>(kFtpRefused)));
      ftp.Quit();
      return false;
    }
    now.size = total;
    if (total >= 0) ftp.GetModificationTime(remote.name, now.stamp);
    // Only a rename that may have happened leaves a file for the record to claim.
    RemoteSide<Client> server(ftp, false);
    const bool keep = resumable != nullptr && resumable->SameTransfer(now);
    if (TakeSource(server, remote.name, remote.working, Record(), now, true, keep)) return true;
    // A killed run's rename may reach the server after this run began (the server carries out
    // what that session had sent): the file is in transfer then, as the earlier record
    // describes it, which claims it as it would have had the rename come a moment sooner.
    std::int64_t taken = -1;
    if (earlier != nullptr && ftp.GetSize(remote.working, taken) == 0 && Claims(ftp, *earlier, remote, taken)) {
      now = *earlier;
      WriteRecord(Record(), now);
      return true;
    }
    ClientError(ftp, Format("Не получилось переименовать %s. Ошибка %d", remote.name.c_str(), server.LastCode()));
    ftp.Quit();
    return false;
  }

  // The server would not send the file: nothing of the failed run is kept that the next one
  // would not use; a leftover of an earlier run stays in transfer, claimed by its record.
  PassResult RetrieveRefused(Client& ftp, const RemoteFile& remote, int rc) const {
    ClientError(ftp, Format("Не получилось открыть файл %s, ошибка %d", remote.name.c_str(), rc));
    LocalSide disk;
    Undo(PathExists(LocalTemp()) ? PartLeft::Kept : PartLeft::None, disk, LocalTemp(), [&] {
      bool back = update;
      if (remote.fresh) RenameBack(ftp, remote, true, false, &back);
      return back;
    }, Record());
    ftp.Quit();
    return {};
  }

  PassResult Take(Client& ftp, RemoteFile& remote, std::int64_t partLength) const {
    // A leftover of an earlier pass is under the name in transfer; else the file takes it now.
    std::int64_t total = -1;
    bool there = ftp.GetSize(remote.working, total) == 0;
    const bool sizeless = !there && ftp.LastCode() != 550;
    std::int64_t offset = 0;
    TransferRecord now{Peer(), remote.working, LocalTemp(), local, -1, {}, false, kRoleTarget};
    TransferRecord earlier;
    const bool recorded = ReadRecord(Record(), earlier) && !earlier.finishing;
    CreatePathDirectories(LocalTemp());  // the record lives there too
    int rc = -1;
    if (!update) {
      if (there && !(recorded && Claims(ftp, earlier, remote, total))) return LeaveForeign(ftp, remote);
      if (sizeless) {
        // SIZE tells nothing on this server: only this task's record lets the transfer ask
        // for a leftover, and a time the server knows tells another transfer's file.
        std::string stamp;
        if (recorded && Claims(ftp, earlier, remote, -1)) {
          rc = ftp.StartRetrieve(remote.working, 0);
          there = rc == 0;
        } else if (ftp.GetModificationTime(remote.working, stamp) == 0) {
          return LeaveForeign(ftp, remote);
        }
      }
    }
    remote.fresh = !there || update;
    if (!there && !update) {
      const bool resumable = partLength > 0 && recorded;
      if (!TakeServerFile(ftp, remote, now, resumable ? &earlier : nullptr, recorded ? &earlier : nullptr)) return {};
      total = now.size;
      if (resumable && earlier.SameTransfer(now) && total > partLength) offset = partLength;
    } else if (rc != 0) {
      now.size = total;
      if (!update) {
        now.stamp = earlier.stamp;
      } else if (total >= 0) {
        ftp.GetModificationTime(remote.working, now.stamp);
      }
      // Only a part made of this very file (same size and time on the server) is continued.
      if (partLength > 0 && total > partLength && recorded && earlier.SameTransfer(now)) offset = partLength;
    }
    if (rc != 0) {
      WriteRecord(Record(), now);
      rc = ftp.StartRetrieve(remote.working, offset);
      if (rc == kFtpRestartRefused) {
        offset = 0;
        rc = ftp.StartRetrieve(remote.working, 0);
      }
    }
    if (rc != 0) return RetrieveRefused(ftp, remote, rc);
    std::int64_t received = 0;
    if (const Outcome moved = Receive(ftp, remote, offset, total, received); !Arrived(moved)) return {moved};
    return Place(ftp, remote, offset, total, received);
  }

  // Moves the bytes until the data connection ends and the server confirms; Done when the
  // local temporary holds what the server sent. A failure has been reported and cleaned up,
  // and the connection is gone.
  Outcome Receive(Client& ftp, const RemoteFile& remote, std::int64_t offset, std::int64_t total,
               std::int64_t& received) const {
    LocalSide disk;
    // The journal's one undo, once the part is let go; the server file given its name back.
    const auto undo = [&](PartLeft part, const std::function<bool()>& giveBack) {
      disk.Abandon();
      Undo(part, disk, LocalTemp(), giveBack, Record());
    };
    const auto abandon = [&] { return Abandon(ftp, remote); };
    if (!disk.OpenWrite(LocalTemp(), offset, -1)) {
      if (disk.PlacingFailed()) {
        LogSystemError(window, Format("Ошибка при записи в %s", local.c_str()));
        undo(PartLeft::Kept, abandon);
      } else {
        LogSystemError(window, Format("Не получилось открыть файл %s", local.c_str()));
        undo(PathExists(LocalTemp()) ? PartLeft::Kept : PartLeft::None, abandon);
      }
      return Outcome::Failed;
    }
    const std::int64_t expected = total >= 0 ? total - offset : -1;
    // Nothing the server says may make the file grow without end: a SIZE does not lift the
    // cap, and a file that grows past its SIZE does so only within it.
    const std::int64_t most = update ? context.maxUpdateBytes : context.maxUnsizedBytes;
    auto refuseTooLarge = [&] {
      LogError(window, Format(kTooLarge, remote.name.c_str()));
      undo(PartLeft::Dropped, abandon);
      return Outcome::Failed;
    };
    if (most >= 0 && total > most) return refuseTooLarge();
    RemoteSide<Client> server(ftp, false);
    std::vector<char> block;
    const BlockStep move = SideStep(server, disk, block);
    bool tooLarge = false;
    std::int64_t come = 0;
    const BlockStep step = [&](std::size_t want) {
      const std::int64_t n = move(want);
      if (n > 0 && most >= 0 && offset + (come += n) > most) {
        tooLarge = true;
        return kStepReadFailed;
      }
      return n;
    };
    // The data connection's end is the file's end; the size the server named is for progress.
    switch (MoveBlocks(BlockSpan{true, expected, total, 0, kReceiveBufferSize}, step, context, &received)) {
      case BlockEnd::Moved:
        break;
      case BlockEnd::Stopped:
        ftp.CloseData();
        ftp.Abort();
        ftp.Quit();
        // A server file left under its name in transfer stays claimed by the record.
        undo(PartLeft::Dropped, [&] { return GiveBackAfterStop(remote); });
        return Outcome::Stopped;
      case BlockEnd::ReadFailed:
        if (tooLarge) return refuseTooLarge();
        ClientError(ftp, Format("Ошибка %d при чтении файла %s", server.LastCode(), remote.name.c_str()));
        undo(PartLeft::Kept, abandon);  // the part stays for a resume
        return Outcome::LinkBroken;
      case BlockEnd::WriteFailed: {
        const bool full = DiskFull();
        LogSystemError(window, Format("Ошибка при записи в %s", local.c_str()));
        undo(full ? PartLeft::Dropped : PartLeft::Kept, abandon);
        return Outcome::Failed;
      }
    }
    disk.Close();
    // The end of the data connection is only the end of the file when the server says so.
    int rc = ftp.FinishTransfer();
    // A size announced and not delivered: the file is still being written, or was cut.
    if (rc == 0 && expected >= 0 && received < expected) rc = kFtpEndOfData;
    if (rc != 0) {
      ClientError(ftp, Format("Ошибка %d при чтении файла %s", rc, remote.name.c_str()));
      undo(PartLeft::Kept, [&] { return NameBackAndQuit(ftp, remote); });
      return Outcome::LinkBroken;
    }
    return Outcome::Done;
  }

  // True when the server file is under its own name again.
  bool NameBackAndQuit(Client& ftp, const RemoteFile& remote) const {
    bool back = false;
    RenameBack(ftp, remote, true, false, &back);
    ftp.Quit();
    return back;
  }

  // The data connection let go first. True when the server file is under its own name again.
  bool Abandon(Client& ftp, const RemoteFile& remote) const {
    ftp.CloseData();
    ftp.Abort();
    return NameBackAndQuit(ftp, remote);
  }

  // True when the server file is under its own name again.
  bool GiveBackAfterStop(const RemoteFile& remote) const {
    if (update) return true;
    Client ftp(context.limits, context.trust);
    PrepareClient(ftp, request.from, context);
    const int rc = Connect(ftp);
    if (rc != 0) {
      ClientError(ftp, Format("Не получилось переименовать %s. Ошибка подключения %d", remote.working.c_str(), rc));
      return false;
    }
    return NameBackAndQuit(ftp, remote);
  }

  // Puts the complete local temporary in place, then settles the server file.
  PassResult Place(Client& ftp, const RemoteFile& remote, std::int64_t offset, std::int64_t total,
                   std::int64_t received) const {
    // A server that took the restart point and sent from 0 anyway would splice the file.
    if (offset > 0 && received != total - offset) {
      LogError(window, Format("Ошибка %d при чтении файла %s", static_cast<int>(kFtpEndOfData), remote.name.c_str()));
      // The server file stays in transfer for the pass from 0, and the record with it.
      DeleteFileAt(LocalTemp());
      ftp.Quit();
      return {Outcome::Failed, false, true};
    }
    LocalSide disk;
    if (Prove(disk, LocalTemp(), offset + received) != Proof::Whole) {
      LogError(window, Format("Ошибка при записи в %s", local.c_str()));
      Undo(PartLeft::Kept, disk, LocalTemp(), [&] { return NameBackAndQuit(ftp, remote); }, Record());
      return {};
    }
    TransferRecord record;
    if (ReadRecord(Record(), record)) {
      record.size = offset + received;  // what the target holds when the rename took place
      record.finishing = true;
      WriteRecord(Record(), record);
    }
    bool placed = true;
    if (request.compression) {
      const FileIdentity archive = IdentityOf(LocalTemp());
      placed = UnpackArchive(window, LocalTemp(), FolderOf(LocalTemp()), request.rewrite);
      // An item may be named like the archive and have replaced it (with Rewrite): that file
      // is the user's now, not the archive's to delete.
      if (archive.known && IdentityOf(LocalTemp()) == archive) DeleteFileAt(LocalTemp());
      DeleteRecord(Record());
    } else if (!(request.rewrite ? ReplaceFile(LocalTemp(), local) : MoveFileTo(LocalTemp(), local))) {
      // A target that appeared meanwhile is not ours to replace; the part waits for the next run.
      LogSystemError(window, Format("Ошибка при записи в %s", local.c_str()));
      placed = false;
      if (ReadRecord(Record(), record)) {
        record.finishing = false;
        WriteRecord(Record(), record);
      }
    }
    PassResult out = Settle(ftp, remote, placed);
    // A server file not yet settled keeps the record: the next run finishes its settling.
    if (placed && out.settled) DeleteRecord(Record());
    return out;
  }

  // The server file's one fate, and whether another pass follows.
  PassResult Settle(Client& ftp, const RemoteFile& remote, bool placed) const {
    PassResult out{placed ? Outcome::Done : Outcome::Failed, false, false};
    bool anotherAllowed = placed && !remote.fresh && !update;
    std::int64_t size = 0;
    bool nameTaken = false;
    if (FateDependsOnTheName(placed, request.copy, update)) {
      const int rc = ftp.GetSize(remote.name, size);
      if (NoAnswer(rc)) {
        // Nothing is known of the name, so nothing is done to it; the record has the rest.
        out.settled = false;
        ftp.Quit();
        return out;
      }
      nameTaken = rc == 0;
    }
    switch (FateOf(placed, request.copy, update, nameTaken)) {
      case ServerFate::Delete: {
        const int rc = ftp.Delete(remote.working);
        if (rc == 0) break;
        if (!request.copy) {
          ClientError(ftp, Format("Не получилось удалить файл %s, ошибка %d", remote.name.c_str(), rc));
          out.result = Outcome::Failed;
        }
        // Should the server refuse the delete, this one would be fetched again and again.
        anotherAllowed = false;
        out.settled = false;
        // A file the server keeps is not hidden under the name in transfer: it gets its own
        // name back, and the next run tries the delete once more.
        if (rc == kFtpRefused && !nameTaken) RenameBack(ftp, remote, true);
        break;
      }
      case ServerFate::GiveNameBack:
        out.settled = RenameBack(ftp, remote, remote.fresh || !placed, true);
        anotherAllowed = false;
        break;
      case ServerFate::KeepAsLeftover:
      case ServerFate::LeaveAsIs:
        anotherAllowed = false;
        break;
    }
    // After a leftover has arrived, another pass only fetches a new file of the same name.
    out.another = anotherAllowed && Arrived(out.result) && ftp.GetSize(remote.name, size) == 0;
    ftp.Quit();
    return out;
  }
};


template <class Client>
Outcome Over(const TransferRequest& request, const RunContext& context) {
  // Refused before the server file takes its name in transfer.
  if (const std::string refusal = NamedFileRefusal(request.to.path); !refusal.empty()) {
    LogError(context.window, refusal);
    return Outcome::Failed;
  }
  Download<Client> d{request, context, context.window, request.to.path, request.updateKind != UPDATE_NONE};
  // Before any record or part of this task's is looked at: they share the other transfer's names.
  if (TargetNameHeldAsSource(request.to.path)) {
    LogError(context.window,
             Format(kForeignLeftoverHoldsName, request.to.path.c_str(), TempName(request.to.path).c_str()));
    return Outcome::Failed;
  }
  PassResult pass;
  bool fromZero = false;
  for (int round = 0; round < kMaxPasses; ++round) {
    pass = d.Pass(request.from.path, fromZero);
    fromZero = pass.again;
    if (!pass.another && !pass.again) break;
  }
  return pass.result;
}

}  // namespace

Outcome DownloadFtp(const TransferRequest& request, const RunContext& context) {
  return Over<CFtpClient>(request, context);
}

Outcome DownloadSftp(const TransferRequest& request, const RunContext& context) {
  return Over<CSftpClient>(request, context);
}

}  // namespace tarnvik
