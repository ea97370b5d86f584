#pragma once
// The program's own SMTP client: one message with one file as a base64 attachment, over a
// plain connection with AUTH LOGIN. One object serves one e-mail task run, on one thread.
// Every operation returns 0 or one of the codes below and leaves a Russian text in LastError().
//
//   OpenSession -> SendHead -> SendAttachmentData per block -> EndMessage -> Quit
//   (Disconnect after a failed OpenSession). EndMessage is EndBody then SendEndOfData, for a
//   caller that records between them that the end of the message is about to go.
//
// During DATA a close resets the connection and drops what is unsent, also when the program
// is killed: a server never receives the end of a message this program gave up, and the lone
// dot leaves only once everything before it has reached the server.
#include <cstddef>
#include <memory>
#include <string>

#include "net/reply_framing.h"
#include "net/smtp_message.h"
#include "net/socket_primitives.h"
#include "net/tls_channel.h"
#include "platform/local_time.h"

namespace tarnvik {

enum SmtpResult : int {
  kSmtpOk = 0,
  kSmtpNotConnected = -1,  // OpenSession: no address connects; SendHead: the head not sent;
                           // SendAttachmentData: the block not sent
  kSmtpEmptyReply = -2,    // the server closed without a reply
  kSmtpNoReply = -4,       // no reply within the reply limit, or one past the reply cap
  kSmtpRefused = -5,       // the reply's code was not the expected one (in LastError)
  kSmtpBadAddress = -6,    // OpenSession: the sender or a recipient is no mailbox; nothing sent
  kSmtpTlsFailed = -7,     // TLS was asked for and the session did not get it (in LastError)
};

// How the client asks for TLS: none; STARTTLS after the greeting, required (a server that
// does not agree ends the session before the login); implicit (TLS from the first byte).
enum class SmtpTls { None, StartTls, Implicit };

class CSmtpClient {
 public:
  // Each reply must come within min(limits.replyMs, 10 s); each send waits at most socketMs.
  // A TLS server's certificate is judged with trust.
  explicit CSmtpClient(NetLimits limits = {}, TlsTrust trust = {});
  virtual ~CSmtpClient();
  CSmtpClient(const CSmtpClient&) = delete;
  CSmtpClient& operator=(const CSmtpClient&) = delete;

  void SetTls(SmtpTls mode) { tlsMode_ = mode; }
  // Greeting, EHLO (STARTTLS and EHLO again when asked), AUTH LOGIN, MAIL FROM and one RCPT
  // TO per address, each reply judged; addresses that are no mailbox (IsMailbox) are refused
  // before the connect.
  int OpenSession(const std::string& host, const std::string& sender, const std::string& login,
                  const std::string& password, const std::string& port, const std::string& recipients);
  // DATA, then the message head up to the attachment's content. attachmentName is also the
  // subject, as the message has always been shown.
  int SendHead(const std::string& sender, const std::string& attachmentName, const std::string& recipients,
               const LocalTime& time, int zoneMinutes, const std::string& messageId = {});
  int SendAttachmentData(const char* data, std::size_t length);
  // The rest of the attachment and the closing boundary, then the wait until the server has
  // taken all of it.
  int EndBody();
  // The lone dot that ends DATA; its reply judged.
  int SendEndOfData();
  int EndMessage();
  int Quit();
  void Disconnect();

  const std::string& LastError() const { return lastError_; }

 private:
  bool Send(const std::string& bytes);
  int ReadReply(std::string& reply);
  // Takes one reply and judges its code.
  int Expect(int code);

  NetLimits limits_;
  TlsTrust trust_;
  SmtpTls tlsMode_ = SmtpTls::None;
  std::unique_ptr<TlsClient> tls_;
  ConnectionSlot connection_;
  ReplyBuffer replies_;
  Base64Stream attachment_;
  std::string lastError_;
};

}  // namespace tarnvik
