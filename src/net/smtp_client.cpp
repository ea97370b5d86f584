/*
 * Carries one message through an SMTP session, command by command, and reports the first failure
 * as a code and a text. Commands go out through Send, and Expect takes one reply from replies_ and
 * compares its code; attachment blocks have no reply of their own, so SendAttachmentData does not
 * wait for one. The connection, the buffered replies and the base64 encoder carry the state from
 * call to call, so each stage relies on the one before it having succeeded. Disconnect ends the
 * session from any stage.
 */
#include "net/smtp_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/text_format.h"
#include "net/ansi_text.h"
#include "net/ftp_reply.h"
#include "net/reply_limits.h"
#include "net/reply_wait.h"
#include "net/smtp_reply.h"
#include "platform/host_name.h"

namespace tarnvik {

CSmtpClient::CSmtpClient(NetLimits limits, TlsTrust trust) : limits_(limits), trust_(std::move(trust)) {}

CSmtpClient::~CSmtpClient() = default;

// The buffer is emptied together with the connection, so that bytes left from one session are not
// read as a reply in the next.
void CSmtpClient::Disconnect() {
  connection_.Close();
  replies_.Clear();
}

bool CSmtpClient::Send(const std::string& bytes) {
  if (SendAll(connection_, bytes, SendForm::Send, limits_.socketMs)) return true;
  // errno is taken first, since closing the connection may overwrite it.
  const int error = errno;
  Disconnect();
  lastError_ = Format("Ошибка %d отправки данных", error);
  return false;
}

int CSmtpClient::ReadReply(std::string& reply) {
  // One deadline covers the whole reply: a server that sends it in small pieces gains no time with
  // each piece.
  const long long end = NowMs() + std::min(limits_.replyMs, kHttpSmtpReplyLimitMs);
  for (;;) {
    // The buffer is tried before any wait, because one read may bring several replies, as with the
    // RCPT commands sent together. A whole reply already here is taken even when the connection
    // has since closed.
    if (TakeSmtpReply(replies_, reply)) return kSmtpOk;
    if (replies_.size() >= kMaxReplyBytes) {
      // A reply past any sensible size is no reply, whatever code it begins with.
      Disconnect();
      lastError_ = "Ошибка чтения данных от сервера";
      return kSmtpNoReply;
    }
    if (!connection_.IsOpen()) {
      // Closed in the middle of a reply: what came is judged, and the connection is not
      // used again.
      reply = replies_.TakeAll();
      Disconnect();
      if (!reply.empty()) return kSmtpOk;
      lastError_ = "Нет данных для чтения от сервера";
      return kSmtpEmptyReply;
    }
    const long long left = end - NowMs();
    if (left <= 0 || !WaitForReply(connection_, static_cast<int>(left))) {
      lastError_ = "Ошибка чтения данных от сервера";
      return kSmtpNoReply;
    }
    ReadAvailable(connection_, replies_, limits_.socketMs);
  }
}

int CSmtpClient::Expect(int expected) {
  std::string reply;
  const int rc = ReadReply(reply);
  if (rc != kSmtpOk) return rc;
  const int code = ReplyCode(reply);
  if (code == expected) return kSmtpOk;
  // Another code ends the session: 535 where 235 was expected closes the connection and returns
  // kSmtpRefused, with 535 in the text.
  Disconnect();
  lastError_ = Format("Ошибка %d подключения к серверу", code);
  return kSmtpRefused;
}

int CSmtpClient::OpenSession(const std::string& host, const std::string& sender, const std::string& login,
                             const std::string& password, const std::string& port, const std::string& recipients) {
  Disconnect();
  const std::string refusal = AddressRefusal(sender, recipients);
  if (!refusal.empty()) {
    lastError_ = refusal;
    return kSmtpBadAddress;
  }
  const int rc = ResolveAndConnect(host, port, connection_, lastError_, limits_.socketMs);
  if (rc != 0) return rc;
  const TlsPeer peer{host, static_cast<int>(std::strtol(port.c_str(), nullptr, 10))};
  if (tlsMode_ != SmtpTls::None) tls_ = std::make_unique<TlsClient>(trust_);
  // Implicit TLS must be up before the greeting is read, as the greeting already comes encrypted.
  if (tlsMode_ == SmtpTls::Implicit && tls_->Secure(connection_, peer, false, limits_.socketMs, lastError_) != 0) {
    return kSmtpTlsFailed;
  }
  // A failed send closes the connection; the reply that then cannot come reports it.
  const auto step = [&](const std::string& command, int expected) {
    // The server greets unasked, so the first step has no command and only reads.
    if (!command.empty()) Send(command);
    return Expect(expected);
  };
  const std::vector<std::string> addresses = RecipientAddresses(recipients);
  int result;
  const std::string ehlo = "EHLO " + ToAnsi(HostName()) + "\r\n";
  if ((result = step({}, 220)) != 0 || (result = step(ehlo, 250)) != 0) return result;
  if (tlsMode_ == SmtpTls::StartTls) {
    if ((result = step("STARTTLS\r\n", 220)) != 0) {
      // Refused, or no answer: the login never goes in clear.
      const std::string why = lastError_;
      Disconnect();
      lastError_ = Format("Сервер %s не согласился на STARTTLS (%s): соединение закрыто, пароль не отправлен",
                          HostAndPort(peer.host, peer.port).c_str(), why.c_str());
      return kSmtpTlsFailed;
    }
    // Anything sent behind the 220 came before TLS and is nobody's reply.
    replies_.Clear();
    if (tls_->Secure(connection_, peer, false, limits_.socketMs, lastError_) != 0) return kSmtpTlsFailed;
    // EHLO is repeated because what the server answered before TLS does not count for the secured
    // session.
    if ((result = step(ehlo, 250)) != 0) return result;
  }
  // The chain stops at the first failure, so the password goes out only after the login was
  // answered with 334.
  if ((result = step("AUTH LOGIN\r\n", 334)) != 0 || (result = step(Base64(ToAnsi(login)) + "\r\n", 334)) != 0 ||
      (result = step(Base64(ToAnsi(password)) + "\r\n", 235)) != 0 ||
      (result = step(ToAnsi("MAIL FROM: <" + sender + ">\r\n"), 250)) != 0) {
    return result;
  }
  // The commands go together; each has its own reply, and every address must be taken.
  Send(ToAnsi(RecipientCommands(addresses)));
  // Three addresses need three replies of 250; the first other code closes the connection and
  // fails the whole OpenSession.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if ((result = Expect(250)) != 0) return result;
  }
  return kSmtpOk;
}

int CSmtpClient::SendHead(const std::string& sender, const std::string& attachmentName,
                          const std::string& recipients, const LocalTime& time, int zoneMinutes,
                          const std::string& messageId) {
  Send("DATA\r\n");
  const int rc = Expect(354);
  if (rc != 0) return rc;
  // Set once DATA is accepted and before the first byte of the message, so no part of it is sent
  // under an ordinary close.
  SetAbortiveClose(connection_.socket, true);
  // A fresh encoder, so that nothing held from an earlier attachment gets into this one.
  attachment_ = Base64Stream{};
  const std::string head = MessageHead(sender, attachmentName, attachmentName, RecipientAddresses(recipients), time,
                                       zoneMinutes, messageId);
  return Send(ToAnsi(head)) ? kSmtpOk : kSmtpNotConnected;
}

int CSmtpClient::SendAttachmentData(const char* data, std::size_t length) {
  // The encoder keeps its state between calls: blocks must come in the file's order, and its
  // remainder goes out in EndBody.
  const std::string encoded = attachment_.Add(std::string_view(data, length));
  if (SendAll(connection_, encoded, SendForm::Send, limits_.socketMs)) return kSmtpOk;
  const int error = errno;
  Disconnect();
  lastError_ = Format("Ошибка %d отправки данных на сервер", error);
  return kSmtpNotConnected;
}

int CSmtpClient::EndBody() {
  if (!Send(attachment_.Finish() + MessageClose())) return kSmtpNotConnected;
  // A successful send only means that the system took the bytes, not that the server has them,
  // hence the separate wait before the dot may follow.
  if (WaitUntilDelivered(connection_.socket, limits_.socketMs)) return kSmtpOk;
  const int error = errno;
  Disconnect();
  lastError_ = Format("Ошибка %d отправки данных на сервер", error);
  return kSmtpNotConnected;
}

int CSmtpClient::SendEndOfData() {
  if (!Send(kEndOfData)) return kSmtpNotConnected;
  // Any result but 250 leaves the abortive close set.
  const int rc = Expect(250);
  // The message is the server's now: QUIT and the close may go the ordinary way.
  if (rc == kSmtpOk) SetAbortiveClose(connection_.socket, false);
  return rc;
}

int CSmtpClient::EndMessage() {
  const int rc = EndBody();
  return rc != kSmtpOk ? rc : SendEndOfData();
}

int CSmtpClient::Quit() {
  // Quit follows failures too; the executor still wants the failure's text.
  const std::string kept = lastError_;
  // After a failure that closed the connection no QUIT is sent. Its reply is not awaited, and a
  // failed send here does not change the result, which is always kSmtpOk.
  if (connection_.IsOpen()) Send("QUIT\r\n");
  lastError_ = kept;
  Disconnect();
  return kSmtpOk;
}

}  // namespace tarnvik
