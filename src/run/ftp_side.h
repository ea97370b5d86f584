#pragma once
// An FTP or SFTP server as a side of a transfer: the two clients speak the same calls, so one
// template makes both sides. The client stays the caller's (connected, and asked directly for
// what is no side's business: listings, the update package); LastCode tells the code of the
// last call that failed, for the log.
#include "net/ftp_client.h"
#include "run/transfer_side.h"

namespace tarnvik {

template <class Client>
class RemoteSide final : public TransferSide {
 public:
  // canResume: the server took the restart test.
  RemoteSide(Client& client, bool canResume) : client_(client), canResume_(canResume) {}

  SideAbilities Abilities() const override { return {canResume_, true, true}; }

  Presence Stat(const std::string& path, SideStat& stat, bool withTime) override {
    stat = {};
    rc_ = client_.GetSize(path, stat.size);
    if (rc_ != 0) {
      stat.size = -1;
      return NoAnswer(rc_) ? Presence::NoAnswer : Presence::Absent;
    }
    if (withTime && client_.GetModificationTime(path, stat.stamp) != 0) stat.stamp.clear();
    return Presence::There;
  }

  // A plain rename never replaces: where replace is asked, a server that can replace in one
  // step (SFTP's posix-rename) does so, and any other has the target removed first.
  bool Rename(const std::string& from, const std::string& to, bool replace) override {
    if constexpr (requires { client_.RenameReplacing(from, to); }) {
      if (replace && client_.ReplacesAtomically()) {
        rc_ = client_.RenameReplacing(from, to);
        return rc_ == 0;
      }
    }
    if (replace) client_.Delete(to);
    rc_ = client_.Rename(from, to);
    return rc_ == 0;
  }

  bool Remove(const std::string& path) override {
    rc_ = client_.Delete(path);
    return rc_ == 0;
  }

  bool Answered() const override { return !NoAnswer(rc_); }
  bool SizesUnknown() const override { return rc_ != 0 && (client_.LastCode() == 500 || client_.LastCode() == 502); }
  bool RenameMayHaveHappened() const override { return tarnvik::RenameMayHaveHappened(rc_); }

  bool OpenRead(const std::string& path, std::int64_t offset) override {
    rc_ = client_.StartRetrieve(path, offset);
    return rc_ == 0;
  }

  bool OpenWrite(const std::string& path, std::int64_t offset, std::int64_t bytes) override {
    rc_ = client_.StartStore(path, offset, bytes);
    return rc_ == 0;
  }

  // A receive that brought nothing yet (the client bounds each by its limits) is told as such,
  // so a caller's stop request is seen between the polls of a slow server.
  std::int64_t Read(char* buffer, std::size_t most) override {
    std::size_t got = 0;
    rc_ = client_.ReceiveData(buffer, most, got);
    if (rc_ == kFtpEndOfData) return 0;
    if (rc_ != 0) return -1;
    return got > 0 ? static_cast<std::int64_t>(got) : kReadNothingYet;
  }

  bool Write(const char* data, std::size_t size) override {
    rc_ = client_.SendData(data, size);
    return rc_ == 0;
  }

  // The end of the data is the end of the file only when the server says so.
  bool Close() override {
    rc_ = client_.FinishTransfer();
    return rc_ == 0;
  }

  void Abandon() override {
    client_.CloseData();
    client_.Abort();
  }

  // The client's code of the last call (0 when it went through).
  int LastCode() const { return rc_; }
  Client& Connection() { return client_; }

 private:
  Client& client_;
  bool canResume_;
  int rc_ = 0;
};

}  // namespace tarnvik
