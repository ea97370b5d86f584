// File-to-e-mail tasks against a real SMTP server on 127.0.0.1 (aiosmtpd with AUTH LOGIN),
// whose saved messages a real mail parser reads back.
#include "run/send_email.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "run/archive_pack.h"
#include "run/reports.h"
#include "run/transfer_record.h"
#include "support/ftp_task.h"
#include "support/smtp_server.h"

namespace tarnvik {
namespace {

using test::Exists;
using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::SmtpServer;
using test::WriteFile;
using Names = std::vector<std::string>;

// Mail builds a request for a file in dir, runs the send in the test's own thread of control and
// keeps the outcome. A test then looks in up to three places: what the server saved (Field), what
// the folder still holds (NamesIn) and which messages reached target. The server is a parameter,
// so one test can fail against one server and send again to another.
class SendEmailTest : public test::FtpTaskTest {
 protected:
  // Gives 1 or 0 so that a call fits in one assertion; the outcome itself stays in the fixture.
  // The default list has two recipients with a blank after the semicolon, which the send has to
  // split and trim.
  int Mail(const SmtpServer& server, const std::string& name, test::TaskFlags flags = {},
           const std::string& login = "tester", const std::string& recipients = "a@x.test; b@y.test") {
    // A mail has no target URL, so the second URL stays empty; the server, the sender and the
    // recipients travel in fields of their own.
    TransferRequest r = test::RequestFor(test::LocalUrl(dir / name), {}, flags, server.port());
    r.smtpServer = "127.0.0.1";
    r.login = login;
    r.password = "secret";
    r.email = "agent@tarnvik.test";
    r.emailRcpt = recipients;
    outcome = SendFileByEmail(r, Context());
    return Arrived(outcome) ? 1 : 0;
  }
  std::vector<Message> Details() const { return target.of(WM_LOG_TEXT_DETAIL); }
  // The record a send killed mid-way leaves beside the file it had taken.
  void ClaimMailLeftover(const SmtpServer& server, const std::string& name,
                         const std::string& recipients = "a@x.test; b@y.test") {
    // The record names the server with its port, the file in transfer and the recipients. A test
    // that passes other recipients here makes a record that does not match what Mail asks for.
    TransferRecord record{"127.0.0.1:" + std::to_string(server.port()), dir / (name + ".tarnvik"), {},
                          "mailto:" + recipients};
    record.role = kRoleSource;
    // The .tarnvik file must be on disk before this helper runs, since its identity is taken from
    // it. An ASSERT here leaves only the helper: the test itself goes on.
    ASSERT_TRUE(LocalIdentity(record.source, record.size, record.stamp));
    ASSERT_TRUE(WriteRecord(dir / (name + ".tarnvik-rec"), record));
  }
  static std::string Field(const SmtpServer& server, int n, const std::string& kind) {
    return Exists(server.Saved(n, kind)) ? ReadFile(server.Saved(n, kind)) : "<none>";
  }
};

TEST_F(SendEmailTest, AttachmentArrivesIdenticalWithItsNameInLinesOfSeventySix) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  // The lengths leave 0, 1, 1, 2, 1 and 2 when divided by 3, so an encoding that works in groups
  // of three bytes, as base64 does, meets each possible tail. 4096 and 4097 lie on both sides of a
  // 4 KiB edge.
  const std::size_t sizes[] = {0, 1, 4096, 4097, 65536, 3 * 1024 * 1024 + 5};
  int n = 0;
  for (std::size_t size : sizes) {
    target.clear();
    const std::string data = PatternBytes(size, static_cast<unsigned>(size));
    WriteFile(dir / "f.bin", data);
    ASSERT_EQ(Mail(server, "f.bin", {.copy = 1}), 1) << size << ::testing::PrintToString(Errors());
    // One server lives through the whole loop, so n has to grow with each message for Field to
    // read the newest one.
    ++n;
    EXPECT_EQ(Field(server, n, "att"), data) << size;
    EXPECT_EQ(Field(server, n, "subject"), "f.bin");
    EXPECT_EQ(Field(server, n, "name"), "f.bin");
    // 76 characters and the CR LF after them come to 78.
    EXPECT_LE(std::stoi(Field(server, n, "longest")), 78) << "no line longer than RFC 2045 allows";
    EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"}) << "with Copy the file stays";
    EXPECT_EQ(ReadFile(dir / "f.bin"), data);
    // An empty file is not required to report progress, and back() on an empty list would be
    // undefined.
    if (size > 0) {
      EXPECT_EQ(target.of(WM_TASK_PROGRESS).back().wparam, 100);
    }
  }
  // The rest is checked on the last message only. The envelope has one recipient per line, while
  // the To header joins the same two with a comma.
  EXPECT_EQ(Field(server, n, "rcpts"), "a@x.test\nb@y.test");
  EXPECT_EQ(Field(server, n, "from"), "agent@tarnvik.test");
  EXPECT_EQ(Field(server, n, "to"), "a@x.test, b@y.test");
  EXPECT_EQ(Field(server, n, "text"), "Это сообщение отправлено автоматически программой Tarnvik.\r\n");
  const std::string date = Field(server, n, "date");
  // The date must carry a numeric zone offset; its sign depends on the zone of the machine that
  // runs the test.
  EXPECT_TRUE(date.find(" +") != std::string::npos || date.find(" -") != std::string::npos) << date;
}

TEST_F(SendEmailTest, WithoutCopyTheSentFileIsGoneAndCyrillicNamesArriveReadable) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  const std::string name = "Отчёт за март.csv";
  WriteFile(dir / name, "1;2;3\r\n");
  ASSERT_EQ(Mail(server, name, {}, "tester", "a@x.test;;b@y.test;"), 1) << ::testing::PrintToString(Errors());
  // The text compared is what the mail parser decoded, so the name must survive encoding and
  // decoding in both the subject and the attachment's name.
  EXPECT_EQ(Field(server, 1, "subject"), name);
  EXPECT_EQ(Field(server, 1, "name"), name);
  EXPECT_EQ(Field(server, 1, "rcpts"), "a@x.test\nb@y.test") << "empty addresses are left out";
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(SendEmailTest, PackedFileTravelsAsZipAndTheSourceGoesWithoutCopy) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  const std::string data = PatternBytes(100 * 1024, 9);
  WriteFile(dir / "f.txt", data);
  ASSERT_EQ(Mail(server, "f.txt", {.compression = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Field(server, 1, "subject"), "f.txt.zip");
  EXPECT_EQ(Field(server, 1, "name"), "f.txt.zip");
  // An empty folder shows that the source and the archive made from it are both gone.
  EXPECT_EQ(NamesIn(dir.path()), Names{});
  test::TempDir out;
  WriteFile(out / "got.zip", Field(server, 1, "att"));
  // Unpacking in a second folder checks the content through the archive code, since the zip's own
  // bytes are not predictable from the data.
  ASSERT_TRUE(UnpackArchive(target.window(), out / "got.zip", out.path(), false));
  EXPECT_EQ(ReadFile(out / "f.txt"), data);
}

TEST_F(SendEmailTest, LeftoversOfEarlierRunsAreSentFirst) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  // A send that died: the file in transfer goes, the new file under its own name waits.
  WriteFile(dir / "f.txt.tarnvik", "left over");
  // This comes after the file is written, because the record takes its identity from it. The
  // recipients are those Mail uses, so the send accepts the leftover as its own.
  ClaimMailLeftover(server, "f.txt");
  WriteFile(dir / "f.txt", "new");
  ASSERT_EQ(Mail(server, "f.txt"), 1) << ::testing::PrintToString(Errors());
  // One run sends one message. The attachment shows it was the leftover, and the subject shows
  // that the temporary ending was dropped.
  EXPECT_EQ(Field(server, 1, "att"), "left over");
  EXPECT_EQ(Field(server, 1, "subject"), "f.txt");
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"});
  EXPECT_EQ(ReadFile(dir / "f.txt"), "new");

  // A packed send that failed keeps its archive for the next run, which sends it; the
  // source was already gone into the archive.
  {
    // This server takes the data but does not answer its end, so the send fails after the archive
    // was made. It stands apart from the first server, whose count stays at 1.
    SmtpServer silent({.silentAfterData = true});
    ASSERT_TRUE(silent.ok());
    WriteFile(dir / "g.txt", "packed before");
    EXPECT_EQ(Mail(silent, "g.txt", {.compression = 1}), 0);
  }
  // The two texts differ so that the content inside the archive tells which run packed it.
  WriteFile(dir / "g.txt", "a newer g.txt");
  target.clear();
  ASSERT_EQ(Mail(server, "g.txt", {.compression = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Field(server, 2, "name"), "g.txt.zip");
  test::TempDir out;
  WriteFile(out / "got.zip", Field(server, 2, "att"));
  ASSERT_TRUE(UnpackArchive(target.window(), out / "got.zip", out.path(), false));
  EXPECT_EQ(ReadFile(out / "g.txt"), "packed before");
  EXPECT_EQ(ReadFile(dir / "g.txt"), "a newer g.txt") << "the newer file waits for the next run";
  // f.txt is still there from the first half, which shares the folder. Neither the archive nor a
  // record is left.
  EXPECT_EQ(NamesIn(dir.path()), (Names{"f.txt", "g.txt"}));
}

TEST_F(SendEmailTest, AFileInTransferOfAnotherTaskIsNeverMailed) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    std::string what;
    bool ownFile;
    std::string claimedFor;  // the recipients another task's record names; empty: no record
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another task's part", false, "", "Не получилось открыть файл"},
      {"it holds the name of the file to mail", true, "", "занято другой передачей"},
      {"a mail of the file to someone else", true, "c@z.test", "занято другой передачей"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    target.clear();
    WriteFile(dir / "f.txt.tarnvik", "theirs");
    if (c.ownFile) WriteFile(dir / "f.txt", "mine");
    if (!c.claimedFor.empty()) ClaimMailLeftover(server, "f.txt", c.claimedFor);
    EXPECT_EQ(Mail(server, "f.txt"), 0);
    EXPECT_EQ(server.Count(), 0) << "nothing mailed";
    EXPECT_EQ(ReadFile(dir / "f.txt.tarnvik"), "theirs");
    if (c.ownFile) {
      EXPECT_EQ(ReadFile(dir / "f.txt"), "mine");
    }
    ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
    EXPECT_NE(Errors()[0].find(c.error), std::string::npos) << Errors()[0];
    // The next case must start with only the files it asks for. The .tarnvik file may stay, as
    // each pass writes it again; removing a file that is not there does no harm.
    for (const char* name : {"f.txt", "f.txt.tarnvik-rec"}) std::remove((dir / name).c_str());
  }
}

TEST_F(SendEmailTest, SessionFailuresNameTheServerAndTheCode) {
  // The session breaks at different points: refused credentials, a refusing greeting and a login
  // method that is not offered.
  const struct {
    test::SmtpFaults faults;
    const char* login;
    const char* detail;
  } cases[] = {
      {{}, "intruder", "Ошибка 535 подключения к серверу"},
      {{.greeting = 554}, "tester", "Ошибка 554 подключения к серверу"},
      {{.noLogin = true}, "tester", "Ошибка 504 подключения к серверу"},
  };
  for (const auto& c : cases) {
    SmtpServer server(c.faults);
    ASSERT_TRUE(server.ok());
    target.clear();
    WriteFile(dir / "f.txt", "data");
    EXPECT_EQ(Mail(server, "f.txt", {}, c.login), 0) << c.detail;
    ASSERT_EQ(Details().size(), 1u) << c.detail;
    // The text ends in the same -5 for each of the cases, so only the detail tells them apart by
    // the server's reply code.
    EXPECT_EQ(Details()[0].text, "Не получилось подключится к 127.0.0.1:" + std::to_string(server.port()) + ". Ошибка -5");
    EXPECT_EQ(Details()[0].detail, c.detail);
    EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"}) << "the file is not touched";
    EXPECT_EQ(server.Count(), 0);
  }
}

// A bare CR would add header lines, a '>' ESMTP parameters: the task fails before it connects.
TEST_F(SendEmailTest, ARecipientThatIsNoMailboxFailsTheTaskBeforeAnythingIsSent) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  // The first list starts with a valid address, which must get nothing either: one bad recipient
  // fails the whole task.
  for (const char* recipients : {"a@x.test; b@y.test\rBcc: evil@z.test", "a@x.test> NOTIFY=NEVER"}) {
    target.clear();
    WriteFile(dir / "f.txt", "data");
    EXPECT_EQ(Mail(server, "f.txt", {}, "tester", recipients), 0) << recipients;
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << recipients;
    // rfind with position 0 gives 0 only when the error starts with this text; what follows it is
    // left open.
    EXPECT_EQ(errors[0].rfind("Неверный адрес получателя: ", 0), 0u) << errors[0];
    EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"}) << "the file is not touched";
  }
  EXPECT_EQ(server.Count(), 0);
}

// The server may have taken a message whose end it never answered: the next run sends it as
// the same message (one Message-ID), so a receiver can tell; a later send is a new message.
TEST_F(SendEmailTest, SilenceAfterTheMessageGivesTheFileBackAndItGoesAgainAsTheSameMessage) {
  for (const int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    const std::string own = compression ? "g.txt" : "f.txt";
    WriteFile(dir / own, "data");
    {
      SmtpServer silent({.silentAfterData = true});
      ASSERT_TRUE(silent.ok());
      target.clear();
      EXPECT_EQ(Mail(silent, own, {.copy = 1, .compression = compression}), 0);
      ASSERT_EQ(Details().size(), 1u) << ::testing::PrintToString(Errors());
      EXPECT_EQ(Details()[0].text, "Ошибка -4 при завершении сообщения");
      EXPECT_EQ(Details()[0].detail, "Ошибка чтения данных от сервера");
    }
    // A plain file has its own name back beside the record. With packing the archive stays under
    // its temporary name as well, ready to be sent again.
    const Names left = compression ? Names{own, own + ".tarnvik-rec", own + ".zip.tarnvik"}
                                   : Names{own, own + ".tarnvik-rec"};
    EXPECT_EQ(NamesIn(dir.path()), left);
    TransferRecord record;
    // Read before the next run, which removes the record once it succeeds. Its part holds the
    // Message-ID that the second attempt has to repeat.
    ASSERT_TRUE(ReadRecord(dir / (own + ".tarnvik-rec"), record));
    EXPECT_TRUE(record.finishing) << "the end of the message went out";
    EXPECT_EQ(record.part.front(), '<');

    SmtpServer server;
    ASSERT_TRUE(server.ok());
    target.clear();
    ASSERT_EQ(Mail(server, own, {.copy = 1, .compression = compression}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Field(server, 1, "messageid"), record.part);
    const auto infos = Infos();
    // The operator is told that the message may already have reached the server, since a second
    // copy is possible.
    EXPECT_NE(std::find_if(infos.begin(), infos.end(),
                           [](const std::string& t) { return t.find("могло уже дойти до сервера") != std::string::npos; }),
              infos.end())
        << ::testing::PrintToString(infos);
    EXPECT_EQ(NamesIn(dir.path()), Names{own});

    // The record is gone after the success above, so nothing ties this send to the earlier ID.
    ASSERT_EQ(Mail(server, own, {.copy = 1, .compression = compression}), 1) << ::testing::PrintToString(Errors());
    EXPECT_NE(Field(server, 2, "messageid"), record.part) << "sent again on purpose: a new message";
    EXPECT_EQ(Field(server, 2, "messageid").front(), '<');
    // With Copy the file stays, and the next pass would find it in its folder listing.
    std::remove((dir / own).c_str());
  }
}

TEST_F(SendEmailTest, StopBetweenBlocksSendsNothingAndGivesTheFileBack) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(dir / "f.bin", PatternBytes(2 * 1024 * 1024, 3));
  int progress = 0;
  // The stop is raised from inside the first progress message, while most of the 2 MiB is still
  // unsent. A second report would mean that another block went out after it.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && ++progress == 1) stop = 1;
  };
  EXPECT_EQ(Mail(server, "f.bin"), 0);
  EXPECT_EQ(progress, 1) << "no block after the stop";
  // A stop the operator asked for is not reported as an error, though the task did not arrive.
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(server.Count(), 0) << "a message without its end is not delivered";
}

TEST_F(SendEmailTest, AMaskThatMatchesNothingFailsToOpenThePattern) {
  SmtpServer server;
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Mail(server, "*.csv", {.mask = 1}), 0);
  ASSERT_EQ(Details().size(), 1u) << ::testing::PrintToString(Errors());
  // The slash binds tighter than the plus, so the path is built first. The message shows the
  // pattern itself, as no file name was found to put in its place.
  EXPECT_EQ(Details()[0].text, "Не получилось открыть файл " + dir / "*.csv");
}

}  // namespace
}  // namespace tarnvik
