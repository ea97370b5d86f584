// The SMTP client against a scripted server where the exact bytes or their timing are the
// point: replies in pieces, replies past the cap, a server that gives up mid-dialogue.
// The scripted line server of the FTP tests speaks any CR LF dialogue.
#include <gtest/gtest.h>

#include "net/smtp_client.h"
#include "support/bound_port.h"
#include "support/fake_ftp_server.h"

namespace tarnvik {
namespace {

using test::FakeFtpServer;
using test::FakeSession;

constexpr NetLimits kLimits{2000, 2000, 2000};

// The step at which a whole message failed ("open", "head", "data", "end"), or "sent".
struct Outcome {
  std::string step;
  int rc = 0;
  std::string error;
};

Outcome SendOne(const FakeFtpServer& server) {
  CSmtpClient smtp(kLimits);
  Outcome out;
  const auto failed = [&](const char* step, int rc) {
    out = {step, rc, smtp.LastError()};
    smtp.Quit();
    return out;
  };
  int rc = smtp.OpenSession("127.0.0.1", "a@x.test", "user", "pass", server.port(), "b@y.test");
  if (rc != 0) return failed("open", rc);
  if ((rc = smtp.SendHead("a@x.test", "f.bin", "b@y.test", LocalTime{2026, 3, 7, 9, 5, 1}, 180)) != 0) {
    return failed("head", rc);
  }
  if ((rc = smtp.SendAttachmentData("data", 4)) != 0) return failed("data", rc);
  if ((rc = smtp.EndMessage()) != 0) return failed("end", rc);
  smtp.Quit();
  return {"sent", 0, ""};
}

// Answers a well-behaved server gives, by the command's first word; the cases change some.
std::string Answer(const std::string& command) {
  if (command.rfind("EHLO", 0) == 0) return "250-tarnvik.test\r\n250 AUTH LOGIN\r\n";
  if (command == "AUTH LOGIN") return "334 VXNlcm5hbWU6\r\n";
  if (command == "dXNlcg==") return "334 UGFzc3dvcmQ6\r\n";
  if (command == "cGFzcw==") return "235 ok\r\n";
  if (command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0) return "250 ok\r\n";
  if (command == "DATA") return "354 go on\r\n";
  if (command == ".") return "250 queued\r\n";
  return "";
}

// Serves the dialogue until the client goes: each command answered as answer says (nothing
// when it gives an empty text), the message's lines answered only at its end; closeAfter
// names a command after whose answer the server hangs up.
void Serve(FakeSession& s, const std::function<std::string(const std::string&)>& answer,
           const std::string& closeAfter = {}) {
  bool inData = false;
  for (;;) {
    const std::size_t before = s.commands.size();
    const std::string line = s.Expect();
    if (s.commands.size() == before) return;  // closed, or silent for the fixture's wait
    if (inData && line != ".") continue;
    inData = false;
    const std::string reply = answer(line);
    s.Send(reply);
    if (line == closeAfter) return s.Close();
    if (line == "DATA" && reply.rfind("354", 0) == 0) inData = true;
  }
}

TEST(SmtpDialogue, AnAddressThatIsNoMailboxIsRefusedBeforeTheConnect) {
  // Nothing listens on the port: a client that tried to connect would fail with -1 instead.
  const test::BoundPort nobody;
  for (const auto& [sender, recipients] : {std::pair{"a\r\nRSET@x.test", "b@y.test"}, {"a@x.test", "b@y.test> NOTIFY"}}) {
    CSmtpClient smtp(kLimits);
    EXPECT_EQ(smtp.OpenSession("127.0.0.1", sender, "user", "pass", nobody.port(), recipients), -6) << recipients;
    EXPECT_EQ(smtp.LastError().rfind("Неверный адрес ", 0), 0u) << smtp.LastError();
  }
}

TEST(SmtpDialogue, RepliesAreJudgedWholeHoweverTheyArrive) {
  const struct {
    const char* what;
    std::function<void(FakeSession&)> script;
    Outcome expected;
  } cases[] = {
      {"a greeting in single bytes",
       [](FakeSession& s) {
         for (char c : std::string("220 hi\r\n")) {
           s.Send(std::string(1, c));
           s.Pause(2);
         }
         Serve(s, Answer);
       },
       {"sent", 0, ""}},
      {"a multi-line reply split across reads",
       [](FakeSession& s) {
         s.Send("220-first\r\n");
         s.Pause(100);
         s.Send("220-sec");
         s.Pause(100);
         s.Send("ond\r\n220 last\r\n");
         Serve(s, Answer);
       },
       {"sent", 0, ""}},
      {"a challenge that is not base64", [](FakeSession& s) {
         s.Send("220 hi\r\n");
         Serve(s, [](const std::string& l) { return l == "AUTH LOGIN" ? "334 ***not base64***\r\n" : Answer(l); });
       },
       {"sent", 0, ""}},
      {"421 in the middle", [](FakeSession& s) {
         s.Send("220 hi\r\n");
         Serve(s, [](const std::string& l) { return l.rfind("MAIL", 0) == 0 ? "421 going down\r\n" : Answer(l); });
       },
       {"open", -5, "Ошибка 421 подключения к серверу"}},
      {"a close after 354", [](FakeSession& s) {
         s.Send("220 hi\r\n");
         Serve(s, Answer, "DATA");
       },
       // Whether the head's send or the wait for the end meets the close first is the
       // kernel's affair; either way the message does not count as sent.
       {"failed", 0, ""}},
      {"a greeting past the reply cap", [](FakeSession& s) {
         s.Send("220 " + std::string(kMaxReplyBytes + 10, 'x'));
         Serve(s, Answer);
       },
       {"open", -4, "Ошибка чтения данных от сервера"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    Outcome got;
    {
      FakeFtpServer server(c.script);
      got = SendOne(server);
      seen = server.Finish();
    }
    if (c.expected.step == "failed") {
      EXPECT_NE(got.step, "sent") << c.what;
      EXPECT_NE(got.rc, 0) << c.what;
      continue;
    }
    EXPECT_EQ(got.step, c.expected.step) << c.what << ::testing::PrintToString(seen);
    EXPECT_EQ(got.rc, c.expected.rc) << c.what;
    EXPECT_EQ(got.error, c.expected.error) << c.what;
    if (std::string(c.what) == "a greeting past the reply cap") {
      EXPECT_TRUE(seen.empty()) << "nothing is said to a server past the cap" << ::testing::PrintToString(seen);
    }
  }
}

}  // namespace
}  // namespace tarnvik
