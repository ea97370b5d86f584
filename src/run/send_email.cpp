#include "run/send_email.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <vector>

#include "common/paths.h"
#include "model/task.h"
#include "net/smtp_client.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/host_name.h"
#include "run/local_side.h"
#include "run/reports.h"
#include "run/transfer.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"
#include "run/upload_source.h"

namespace tarnvik {

namespace {

// A message's Message-ID is made when its file is taken and kept in the record (as the part
// of the transfer), so a message sent again after a kill carries the same one and a receiver
// can tell it is the same message; a file sent again later on purpose gets a new one.
std::string NewMessageId() {
  std::random_device random;
  const std::uint64_t nonce = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  std::string host;
  for (const char c : HostName()) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') host += c;
  }
  if (host.empty() || host.front() == '.' || host.back() == '.') host = "tarnvik";
  return Format("<%016llx.%lld@%s>", static_cast<unsigned long long>(nonce), static_cast<long long>(NowMs()),
                host.c_str());
}

// Only a Message-ID of the form this program makes goes into a header.
bool PlainMessageId(const std::string& id) {
  if (id.size() < 5 || id.size() > 200 || id.front() != '<' || id.back() != '>' ||
      std::count(id.begin(), id.end(), '@') != 1) {
    return false;
  }
  return std::all_of(id.begin() + 1, id.end() - 1, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '@';
  });
}

struct Mailing {
  const TransferRequest& request;
  const RunContext& context;
  WindowHandle window;
  bool maybeSentBefore;  // an earlier run sent this message's end and never heard the answer

  void ClientError(const CSmtpClient& smtp, const std::string& text) const {
    LogErrorDetail(window, text, smtp.LastError());
  }

  // The file back for the next run. A record that says a message's end may have reached the
  // server stays, so that the message goes again under its Message-ID.
  static void GiveBack(const UploadSource& source) {
    const bool back = source.GiveBack();
    TransferRecord record;
    if (back && (!source.Recorded(record) || !record.finishing)) DeleteRecord(source.RecordPath());
  }

  // Sends the prepared file; the source is settled on every path.
  Outcome Send(CSmtpClient& smtp, const UploadSource& source) const {
    const std::string sendPath = source.SendPath();
    LocalSide local;
    if (!local.OpenRead(sendPath, 0)) {
      LogSystemError(window, Format("Не получилось открыть файл %s", source.Local().c_str()));
      GiveBack(source);
      return Outcome::Failed;
    }
    // The name the receiver sees: the file's own, or with packing its name and ".zip".
    const std::string name = FileNameOf(sendPath);
    const std::string subject = HasSuffix(name, TEMP_SUFFIX) ? WithoutSuffix(name, TEMP_SUFFIX) : name;
    TransferRecord record;
    const bool recorded = source.Recorded(record);
    const bool earlierEnd = maybeSentBefore || (recorded && record.finishing);
    if (earlierEnd) LogWarning(window, Format(kMaybeSentBefore, subject.c_str()));
    const std::string messageId = recorded && PlainMessageId(record.part) ? record.part : std::string();
    int rc = smtp.SendHead(request.email, subject, request.emailRcpt, context.clock(), LocalZoneOffsetMinutes(),
                           messageId);
    if (rc != 0) {
      ClientError(smtp, Format("Ошибка отправки сообщения на адрес %s, ошибка %d", request.emailRcpt.c_str(), rc));
      local.Close();
      GiveBack(source);
      return Outcome::Failed;
    }
    const std::int64_t length = local.Open().Length();
    std::vector<char> block(kTransferBlockSize);
    const BlockEnd end = MoveBlocks(length, length, [&](std::size_t most) {
      const std::int64_t n = local.Read(block.data(), most);
      if (n <= 0) return kStepReadFailed;
      rc = smtp.SendAttachmentData(block.data(), static_cast<std::size_t>(n));
      return rc == 0 ? n : kStepWriteFailed;
    }, context);
    local.Close();
    switch (end) {
      case BlockEnd::Stopped:
        GiveBack(source);
        return Outcome::Stopped;
      case BlockEnd::ReadFailed:
        LogError(window, Format("Ошибка при чтении файла %s", source.Local().c_str()));
        GiveBack(source);
        return Outcome::Failed;
      case BlockEnd::WriteFailed:
        ClientError(smtp, Format("Ошибка %d при отправке сообщения", rc));
        GiveBack(source);
        smtp.Quit();
        return Outcome::LinkBroken;
      case BlockEnd::Moved:
        break;
    }
    rc = smtp.EndBody();
    if (rc == 0) {
      // From here a kill may leave a message the server has taken: the record says so first.
      source.MarkFinishing(true);
      rc = smtp.SendEndOfData();
    }
    if (rc != 0) {
      ClientError(smtp, Format("Ошибка %d при завершении сообщения", rc));
      // Unless the server refused it, the end went out and its answer did not come: the
      // server may have taken the message, and the record goes on saying so.
      if (rc != kSmtpNoReply && rc != kSmtpEmptyReply) source.MarkFinishing(earlierEnd);
      GiveBack(source);
      return Outcome::Failed;
    }
    smtp.Quit();
    source.Settle();
    DeleteRecord(source.RecordPath());
    return Outcome::Done;
  }
};

}  // namespace

Outcome SendFileByEmail(const TransferRequest& request, const RunContext& context) {
  // A mail's record names the server it goes through and whom it goes to; the mail is the
  // recipient's whichever server carries it.
  const std::string peer = request.smtpServer + ":" + std::to_string(request.port);
  const std::string target = "mailto:" + request.emailRcpt;
  std::string messageId = NewMessageId();
  bool maybeSentBefore = false;
  auto sourceOf = [&](const std::string& local) {
    RecordOwner owner = [=](const TransferRecord& record) { return record.target == target; };
    TransferRecord claim{peer, {}, messageId, target};
    claim.finishing = maybeSentBefore;
    return UploadSource(local, request.compression, request.copy, claim, owner);
  };
  const std::string local = PickLocalFile(context.window, request.from.path, request.mask, request.compression,
                                          [&](const std::string& own) { return sourceOf(own).LeftoversOurs(); });
  if (local.empty()) return Outcome::Failed;
  // A message whose end an earlier run sent without hearing the answer goes again as the
  // same message, as long as its file is the one it was made of.
  TransferRecord earlier;
  if (sourceOf(local).Recorded(earlier) && earlier.finishing && PlainMessageId(earlier.part)) {
    std::int64_t size = -1;
    std::string stamp;
    const bool given = LocalIdentity(local, size, stamp) && size == earlier.size && stamp == earlier.stamp;
    if (given || RecordHoldsLocalSource(earlier, earlier.source)) {
      messageId = earlier.part;
      maybeSentBefore = given;
    }
  }
  // An address that is no mailbox would change the commands or the head it is written into.
  const std::string refusal = AddressRefusal(request.email, request.emailRcpt);
  if (!refusal.empty()) {
    LogError(context.window, refusal);
    return Outcome::Failed;
  }
  UploadSource source = sourceOf(local);
  if (!source.Check(context.window)) return Outcome::Failed;
  SmtpServerParts server;
  if (!SplitSmtpServer(request.smtpServer, request.port, server)) {
    LogError(context.window, Format("Неверный адрес сервера SMTP: %s", request.smtpServer.c_str()));
    return Outcome::Failed;
  }
  CSmtpClient smtp(context.limits, context.trust);
  smtp.SetTls(server.tls == LocationTls::Implicit   ? SmtpTls::Implicit
              : server.tls == LocationTls::Explicit ? SmtpTls::StartTls
                                                    : SmtpTls::None);
  const int rc = smtp.OpenSession(server.host, request.email, request.login, request.password,
                                  std::to_string(server.port), request.emailRcpt);
  if (rc != 0) {
    LogErrorDetail(context.window, ConnectFailureText(server.host, std::to_string(server.port), rc), smtp.LastError());
    smtp.Disconnect();
    return Outcome::Failed;
  }
  if (!source.Prepare(context.window)) {
    smtp.Quit();
    return Outcome::Failed;
  }
  const Outcome result = Mailing{request, context, context.window, maybeSentBefore}.Send(smtp, source);
  smtp.Quit();
  return result;
}

}  // namespace tarnvik
