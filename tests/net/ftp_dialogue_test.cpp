// The client against a scripted server: exact dialogues, result codes, texts and timings.
#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "model/url_parts.h"
#include "net/ftp_client.h"
#include "net/reply_framing.h"
#include "support/bound_port.h"
#include "support/fake_ftp_server.h"
#include "support/process.h"

namespace tarnvik {
namespace {

using test::FakeFtpServer;
using test::FakeSession;
using Lines = std::vector<std::string>;

constexpr NetLimits kShort{300, 300, 300};

// Generous: shows that a wait ended at its short limit, not at a default of 15 s.
constexpr long long kWellUnderDefaultMs = 5000;

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Greets, takes any login, then answers commands from the table; others get 500.
// The greeting and a login that takes any user and password.
void LogIn(FakeSession& s) {
  s.Send("220 ready\r\n");
  s.Expect();
  s.Send("331 password\r\n");
  s.Expect();
  s.Send("230 in\r\n");
}

// PASV opens a real passive port; other commands are answered from the table or with 500.
FakeFtpServer::Script LoggedIn(std::map<std::string, std::string> answers) {
  return [answers](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) {
      if (line == "PASV") return s.OpenPassive();
      const auto it = answers.find(line);
      return it != answers.end() ? it->second : std::string("500 what\r\n");
    });
  };
}

TEST(FtpGreeting, DecidesConnect) {
  const struct {
    const char* greeting;
    int result;
    const char* error;
  } cases[] = {
      {"421 busy\r\n", 421, ""},
      {"120 later\r\n", -5, "Сервер временно не доступен"},
      {"hello\r\n", -2, "Нет данных для чтения от сервера"},
      {"220-Welcome\r\n220-to the\r\n220 server\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    FakeFtpServer server([&](FakeSession& s) {
      s.Send(c.greeting);
      if (!s.Expect().empty()) s.Send("230 in\r\n");
      s.Expect();
    });
    CFtpClient client(kShort);
    EXPECT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), c.result) << c.greeting;
    EXPECT_EQ(client.LastError(), c.error) << c.greeting;
  }
}

TEST(FtpGreeting, SilentServerFailsAtTheLimit) {
  FakeFtpServer server([](FakeSession& s) { s.Expect(); });
  CFtpClient client(kShort);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), -4);
  EXPECT_EQ(client.LastError(), "Ошибка чтения данных от сервера");
  EXPECT_LT(MsSince(start), kWellUnderDefaultMs);
}

TEST(FtpConnect, NothingListening) {
  const test::BoundPort nobody;
  const std::string port = nobody.port();
  CFtpClient client(kShort);
  EXPECT_EQ(client.Connect("127.0.0.1", true, "u", "p", port), -1);
  EXPECT_EQ(client.LastError(), "Невозможно подключиться ни к одному из адресов сервера");
  // The resolver's codes are negative and turned positive, clear of the client's own results.
  EXPECT_EQ(client.Connect("127.0.0.1", true, "u", "p", "no-such-service"), -EAI_SERVICE);
  EXPECT_EQ(client.LastError(), "Ошибка " + std::to_string(-EAI_SERVICE) + " при разрешении адреса сервера");
}

TEST(FtpLogin, Dialogues) {
  const struct {
    const char* user;
    const char* password;
    const char* userReply;
    const char* passReply;
    int result;
    Lines sent;
  } cases[] = {
      {"", "", "331 pass\r\n", "230 in\r\n", 0, {"USER anonymous", "PASS "}},
      {"bob", "pw", "230 in\r\n", "", 0, {"USER bob"}},
      {"bob", "pw", "331 pass\r\n", "202 fine\r\n", 0, {"USER bob", "PASS pw"}},
      {"bob", "pw", "331 pass\r\n", "530 wrong\r\n", 530, {"USER bob", "PASS pw"}},
      {"bob", "pw", "530 go away\r\n", "", 530, {"USER bob"}},
  };
  for (const auto& c : cases) {
    FakeFtpServer server([&](FakeSession& s) {
      s.Send("220 ready\r\n");
      s.Expect();
      s.Send(c.userReply);
      if (*c.passReply != '\0' && !s.Expect().empty()) s.Send(c.passReply);
      s.Expect();
    });
    CFtpClient client(kShort);
    EXPECT_EQ(client.Connect("127.0.0.1", false, c.user, c.password, server.port()), c.result) << c.userReply;
    if (c.result != 0) {
      EXPECT_EQ(client.LastError(), "Ошибка 530 авторизации");
    }
    client.Quit();
    Lines sent = server.Finish();
    sent.resize(c.sent.size());
    EXPECT_EQ(sent, c.sent) << c.userReply;
  }
}

TEST(FtpReplies, MultiLineReplyInPiecesIsOneReply) {
  FakeFtpServer server([](FakeSession& s) {
    s.Send("220 ready\r\n");
    s.Expect();
    s.Send("230-Welcome\r\n230-");
    s.Pause(50);
    s.Send("more text\r\n");
    s.Pause(50);
    s.Send("230 Logged in\r\n");
    s.Expect();  // the PASS that went along
    s.Send("503 already in\r\n");
    s.Expect();
    s.Send("250 gone\r\n");
    s.Expect();
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  EXPECT_EQ(client.Delete("/x"), 0);  // sees its own 250, not the rest of the greeting
}

TEST(FtpReplies, PeerClosingMidReplyHandsBackWhatCame) {
  FakeFtpServer server([](FakeSession& s) {
    LogIn(s);
    s.Expect();
    s.Send("55");
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  EXPECT_EQ(client.Delete("/x"), -2);
  EXPECT_EQ(client.LastError(), "Нет ответа на команду DELE");
  EXPECT_EQ(client.Delete("/x"), -22);  // the connection is gone
  client.Quit();                        // and quitting it does not fail or hide the text
  EXPECT_EQ(client.LastError().find("Ошибка"), 0u);
}

TEST(FtpReplies, AReplyCutByTheCloseIsStillJudged) {
  // A refusal sent without its line end before the server hangs up still carries its code.
  FakeFtpServer server([](FakeSession& s) { s.Send("421 Too many users, bye"); });
  CFtpClient client(kShort);
  EXPECT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 421);
}

TEST(FtpReplies, ALineBeyondTheCapIsNoReply) {
  // However it begins, a line that never ends within the cap is not taken for an answer:
  // neither a greeting that leads to the login nor a DELE that reports a file deleted.
  const std::string endless = std::string(kMaxReplyBytes + 100, 'x');
  {
    FakeFtpServer server([&](FakeSession& s) {
      s.Send("220 " + endless);
      s.Expect();
    });
    CFtpClient client(kShort);
    EXPECT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), -4);
    EXPECT_EQ(client.LastError(), "Ошибка чтения данных от сервера");
    EXPECT_TRUE(server.Finish().empty()) << "no USER after a greeting that never ended";
  }
  {
    FakeFtpServer server([&](FakeSession& s) {
      LogIn(s);
      s.Expect();
      s.Send("250 " + endless);
      s.Expect();
    });
    CFtpClient client(kShort);
    ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
    EXPECT_EQ(client.Delete("/x"), -1);
    EXPECT_EQ(client.LastError(), "Нет данных для получения");
    EXPECT_EQ(client.Delete("/x"), -22) << "the connection is not trusted any further";
  }
}

TEST(FtpCommands, ResultsAndTexts) {
  FakeFtpServer server(LoggedIn({
      {"TYPE I", "200 ok\r\n"},
      {"SIZE /big", "213 1048576\r\n"},
      {"SIZE /none", "550 no such file\r\n"},
      {"SIZE /odd", "213 lots\r\n"},
      {"SIZE /huge", "213 18446744073709551615\r\n"},
      {"SIZE /edge", "213 9223372036854775808\r\n"},
      {"REST 0", "502 not here\r\n"},
      {"RNFR /a", "350 go on\r\n"},
      {"RNTO /b", "250 done\r\n"},
      {"RNFR /c", "350 go on\r\n"},
      {"RNTO /d", "553 not allowed\r\n"},
      {"RNFR /e", "550 missing\r\n"},
      {"DELE /b", "250 deleted\r\n"},
  }));
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  std::int64_t size = 0;
  EXPECT_EQ(client.GetSize("/big", size), 0);
  EXPECT_EQ(size, 1048576);
  // A size past what a signed length holds: the file is there, its size unknown.
  for (const char* path : {"/huge", "/edge"}) {
    size = 0;
    EXPECT_EQ(client.GetSize(path, size), 0) << path;
    EXPECT_EQ(size, -1) << path;
  }
  EXPECT_EQ(client.GetSize("/none", size), -3);
  EXPECT_EQ(client.LastError(), "Ошибка 550 получения размера файла");
  EXPECT_EQ(client.GetSize("/odd", size), -2);
  EXPECT_EQ(client.LastError(), "Ошибка получения информации о размере файла");
  EXPECT_EQ(client.TestRestart(), -3);
  EXPECT_EQ(client.LastError(), "Ошибка 502 команды REST");
  EXPECT_EQ(client.Rename("/a", "/b"), 0);
  EXPECT_EQ(client.Rename("/c", "/d"), -6);
  EXPECT_EQ(client.LastError(), "Ошибка 553 команды RNTO");
  EXPECT_EQ(client.Rename("/e", "/f"), -3);
  EXPECT_EQ(client.LastError(), "Ошибка 550 команды RNFR");
  EXPECT_EQ(client.Delete("/b"), 0);
  EXPECT_EQ(client.Delete("/zzz"), -3);
  EXPECT_EQ(client.LastError(), "Ошибка 500 удаления файла");
  // A name that would carry a second command is not sent at all.
  EXPECT_EQ(client.Delete("/x\r\nDELE /y"), -22);
  EXPECT_EQ(client.Delete("/b"), 0);
  client.Quit();
  const Lines sent = server.Finish();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELE /y"), 0);
  EXPECT_EQ(Lines(sent.end() - 2, sent.end()), (Lines{"ABOR", "QUIT"}));
}

TEST(FtpCommands, NoReplyFailsAtTheLimit) {
  FakeFtpServer server([](FakeSession& s) {
    LogIn(s);
    s.Expect();
    s.Expect();
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Delete("/x"), -1);
  EXPECT_EQ(client.LastError(), "Нет данных для получения");
  EXPECT_LT(MsSince(start), kWellUnderDefaultMs);
}

// Reads `count` commands before it answers any: a client that waited for a reply in between
// leaves the rest unread (Expect gives up after the wait). True when all came unanswered.
bool AllCameUnanswered(FakeSession& s, int count) {
  for (int i = 0; i < count; ++i) {
    if (s.Expect(1000).empty()) return false;
  }
  return true;
}

TEST(FtpBatches, PlannedProbesGoWithTheLoginAndEachTakesItsOwnReply) {
  bool together = false, deleteAlone = false;
  FakeFtpServer server([&](FakeSession& s) {
    s.Send("220 ready\r\n");
    together = AllCameUnanswered(s, 6);
    s.Send("331 pass\r\n230 in\r\n200 binary\r\n350 restart ok\r\n213 5\r\n550 no such file\r\n");
    deleteAlone = s.Expect() == "DELE /a";
    s.Send("250 gone\r\n");
    s.Expect();
  });
  CFtpClient client(kShort);
  client.PlanRestartTest();
  client.PlanSize("/a");
  client.PlanSize("/b");
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  EXPECT_EQ(client.TestRestart(), 0);
  std::int64_t size = 0;
  // Asked out of order, each answer is still its own command's.
  EXPECT_EQ(client.GetSize("/b", size), -3);
  EXPECT_EQ(client.LastCode(), 550);
  EXPECT_EQ(client.GetSize("/a", size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(client.RoundTrips(), 1);
  // What was not planned goes alone, and an answer kept from the batch never serves it.
  EXPECT_EQ(client.Delete("/a"), 0);
  EXPECT_EQ(client.RoundTrips(), 2);
  client.Quit();
  const Lines sent = server.Finish();
  EXPECT_TRUE(together) << ::testing::PrintToString(sent);
  EXPECT_TRUE(deleteAlone);
  EXPECT_EQ(Lines(sent.begin(), sent.begin() + 6),
            (Lines{"USER u", "PASS p", "TYPE I", "REST 0", "SIZE /a", "SIZE /b"}));
}

TEST(FtpBatches, ARefusedCutOrSilentReplyMidBatchAnswersOnlyItsOwnCommand) {
  // No answer of any kind (not sent, no reply, cut short): which one depends on when the
  // client notices the close.
  constexpr int kNone = 1;
  const auto judged = [&](int rc) { return NoAnswer(rc) ? kNone : rc; };
  const struct {
    const char* name;
    const char* replies;  // to USER PASS TYPE I REST 0 SIZE /a SIZE /b
    bool closeAfter;
    int restart, sizeA, sizeB;
    bool fault;
  } cases[] = {
      {"refused", "331 p\r\n230 in\r\n200 ok\r\n502 no\r\n213 5\r\n550 no\r\n", false, -3, 0, -3, false},
      {"cut", "331 p\r\n230 in\r\n200 ok\r\n", true, kNone, kNone, kNone, true},
      {"silent", "331 p\r\n230 in\r\n200 ok\r\n", false, kNone, kNone, kNone, true},
      // A server that says it closes explains the replies that do not come.
      {"closing", "331 p\r\n230 in\r\n200 ok\r\n421 bye\r\n", true, -3, kNone, kNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server([&](FakeSession& s) {
      s.Send("220 ready\r\n");
      AllCameUnanswered(s, 6);
      s.Send(c.replies);
      if (c.closeAfter) return;
      s.Expect();  // the silent server waits for the client to go
    });
    CFtpClient client(kShort);
    std::vector<std::string> faults;
    client.SetBatchMemory({nullptr, [&](const std::string& peer) { faults.push_back(peer); }});
    client.PlanRestartTest();
    client.PlanSize("/a");
    client.PlanSize("/b");
    ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
    std::int64_t size = -7;
    EXPECT_EQ(judged(client.TestRestart()), c.restart);
    EXPECT_EQ(judged(client.GetSize("/a", size)), c.sizeA);
    EXPECT_EQ(size, c.sizeA == 0 ? 5 : -7) << "no size taken from another command's reply";
    EXPECT_EQ(judged(client.GetSize("/b", size)), c.sizeB);
    EXPECT_EQ(faults, c.fault ? Lines{"127.0.0.1:" + server.port()} : Lines{}) << "said once, naming the server";
    client.Quit();
    server.Finish();
  }
}

TEST(FtpBatches, TheHalvesOfARenameGoTogetherAndTheServersLastWordCounts) {
  const struct {
    const char* name;
    const char* replies;  // to RNFR and RNTO
    int result;
  } cases[] = {
      {"renamed", "350 ready\r\n250 done\r\n", 0},
      {"no such file", "550 no\r\n503 RNFR first\r\n", -3},
      // The RNFR was carried out and answered wrong; the RNTO renamed.
      {"renamed despite the RNFR's answer", "451 hm\r\n250 done\r\n", 0},
      {"RNTO refused", "350 ready\r\n553 bad name\r\n", -6},
      // Nothing came back: the RNTO behind the RNFR may have renamed.
      {"silent", "", -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool together = false;
    FakeFtpServer server([&](FakeSession& s) {
      LogIn(s);
      together = AllCameUnanswered(s, 2);
      s.Send(c.replies);
      s.Expect();
    });
    CFtpClient client(kShort);
    ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
    EXPECT_EQ(client.Rename("/a", "/b"), c.result);
    client.Quit();
    server.Finish();
    EXPECT_TRUE(together);
  }
}

TEST(FtpBatches, WithoutBatchingEachCommandWaitsForTheReplyBeforeIt) {
  bool passEarly = true, sizeEarly = true;
  FakeFtpServer server([&](FakeSession& s) {
    s.Send("220 ready\r\n");
    s.Expect();
    passEarly = !s.Expect(300).empty();
    s.Send("331 pass\r\n");
    s.Expect();
    s.Send("230 in\r\n");
    s.Expect();
    s.Send("200 binary\r\n");
    s.Expect();
    sizeEarly = !s.Expect(300).empty();
    s.Send("213 1\r\n");
    s.Expect();
    s.Send("213 2\r\n");
    s.Expect();
  });
  // The server looks for an early command for 300 ms before it answers: the client waits longer.
  CFtpClient client(NetLimits{3000, 3000, 3000});
  client.SetBatching(false);
  client.PlanSize("/a");
  client.PlanSize("/b");
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  std::int64_t size = 0;
  EXPECT_EQ(client.GetSize("/a", size), 0);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(client.GetSize("/b", size), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(client.RoundTrips(), 5);  // USER, PASS, TYPE, SIZE, SIZE
  client.Quit();
  server.Finish();
  EXPECT_FALSE(passEarly);
  EXPECT_FALSE(sizeEarly);
}

// A passive download whose 150 and 226 come in one piece; the PASV reply names a foreign
// address, which must not be used.
TEST(FtpTransfer, PassiveDownloadWithStartAndEndTogether) {
  FakeFtpServer server([](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) -> std::string {
      if (line == "TYPE I") return "200 ok\r\n";
      if (line == "PASV") {
        std::string reply = s.OpenPassive();
        return reply.replace(reply.find("127,0,0,1"), 9, "10,0,0,5");
      }
      if (line == "REST 0") return "350 ok\r\n";
      if (line == "RETR /f") {
        if (!s.AcceptData()) return {};
        s.SendData("hello");
        s.CloseData();
        return "150 here\r\n226 done\r\n";
      }
      return "500 what\r\n";
    });
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  ASSERT_EQ(client.StartRetrieve("/f", 0), 0);
  char buffer[64];
  std::size_t received = 0;
  std::string data;
  int rc;
  while ((rc = client.ReceiveData(buffer, sizeof buffer, received)) == 0) data.append(buffer, received);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(data, "hello");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.FinishTransfer(), 0);
  EXPECT_LT(MsSince(start), kShort.replyMs);
  client.Quit();
  const Lines sent = server.Finish();
  // From 0 no restart point is needed: REST 0 would only cost a round trip.
  EXPECT_EQ(Lines(sent.begin() + 2, sent.begin() + 5), (Lines{"TYPE I", "PASV", "RETR /f"}));
}

TEST(FtpCommands, TypeAndRestartAreSentOnlyWhenTheyChangeSomething) {
  FakeFtpServer server(LoggedIn({
      {"TYPE I", "200 ok\r\n"},
      {"TYPE A", "200 ok\r\n"},
      {"REST 0", "350 ok\r\n"},
      {"REST 7", "350 ok\r\n"},
      {"SIZE /a", "213 5\r\n"},
  }));
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  std::int64_t size = 0;
  EXPECT_EQ(client.TestRestart(), 0);
  EXPECT_EQ(client.GetSize("/a", size), 0);
  EXPECT_EQ(client.GetSize("/a", size), 0);
  EXPECT_EQ(client.SetType(0), 0);
  EXPECT_EQ(client.GetSize("/a", size), 0);
  // A point set and not used by a transfer is taken back before a transfer from 0.
  EXPECT_EQ(client.Restart(7), 0);
  EXPECT_NE(client.StartRetrieve("/a", 0), 0);
  client.Quit();
  const Lines sent = server.Finish();
  EXPECT_EQ(Lines(sent.begin() + 2, sent.end()),
            (Lines{"TYPE I", "REST 0", "SIZE /a", "SIZE /a", "TYPE A", "TYPE I", "SIZE /a", "REST 7", "PASV", "REST 0",
                   "RETR /a", "ABOR", "QUIT"}));
}

TEST(FtpTransfer, StoreOrAppendAndRefusals) {
  const struct {
    std::int64_t offset;
    const char* command;
    const char* reply;
    int result;
  } cases[] = {
      {0, "STOR /f", "150 go\r\n", 0},
      {1, "APPE /f", "150 go\r\n", 0},
      {0, "STOR /f", "553 no\r\n", -4},
      {0, "STOR /f", "\r\n", -17},
  };
  for (const auto& c : cases) {
    FakeFtpServer server([&](FakeSession& s) {
      s.Send("220 ready\r\n");
      s.Expect();
      s.Send("230 in\r\n");
      s.Serve([&](const std::string& line) -> std::string {
        if (line == "TYPE I") return "200 ok\r\n";
        if (line == "PASV") return s.OpenPassive();
        if (line == c.command) return s.AcceptData() ? c.reply : "";
        return "500 what\r\n";
      });
    });
    CFtpClient client(kShort);
    ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
    EXPECT_EQ(client.StartStore("/f", c.offset), c.result) << c.command << " " << c.reply;
    if (c.result == -4) {
      EXPECT_EQ(client.LastError(), "Ошибка 553 начала загрузки файла на сервер");
    }
  }
}

TEST(FtpTransfer, ActiveServerThatNeverConnects) {
  FakeFtpServer server([](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) -> std::string {
      if (line == "TYPE I" || line.rfind("PORT ", 0) == 0) return "200 ok\r\n";
      if (line == "STOR /f") return "150 go\r\n";
      return "500 what\r\n";
    });
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", false, "u", "p", server.port()), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client.StartStore("/f", 0), 0);
  EXPECT_EQ(client.SendData("x", 1), -1);
  EXPECT_EQ(client.LastError().rfind("Ошибка ", 0), 0u);
  char buffer[8];
  std::size_t received = 0;
  EXPECT_EQ(client.ReceiveData(buffer, sizeof buffer, received), -1);
  EXPECT_LT(MsSince(start), kWellUnderDefaultMs);
}

TEST(FtpTransfer, ActiveUploadAnnouncesTheListenerItOpened) {
  std::string stored;
  FakeFtpServer server([&](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) -> std::string {
      if (line == "TYPE I") return "200 ok\r\n";
      if (line.rfind("PORT 127,0,0,1,", 0) == 0) return s.ConnectData(line) ? "200 ok\r\n" : "500 refused\r\n";
      if (line == "STOR /f") return "150 go\r\n";
      return "500 what\r\n";
    });
    stored = s.ReadDataToEnd();
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", false, "u", "p", server.port()), 0);
  ASSERT_EQ(client.StartStore("/f", 0), 0);
  EXPECT_EQ(client.SendData("payload", 7), 0);
  client.CloseData();
  client.Quit();
  server.Finish();
  EXPECT_EQ(stored, "payload");
}

TEST(FtpListing, MaskPicksNamesFromTheFolder) {
  FakeFtpServer server([](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) -> std::string {
      if (line == "TYPE A") return "200 ok\r\n";
      if (line == "PASV") return s.OpenPassive();
      if (line == "LIST /pub/in") {
        if (!s.AcceptData()) return {};
        s.Send("150 here\r\n");
        s.SendData(
            "-rw-r--r-- 1 u g 10 Dec 19 10:30 a.txt\r\n"
            "drwxr-xr-x 2 u g 512 Dec 19 10:31 b.txt\r\n"
            "-rw-r--r-- 1 u g 10 Dec 19 10:32 c.log\r\n"
            "-rw-r--r-- 1 u g 10 Dec 19  2006 d.txt\r\n");
        s.CloseData();
        return "226 done\r\n";
      }
      return "550 nothing\r\n";
    });
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  std::string name;
  ASSERT_EQ(client.ListFirst("/pub/in/*.txt", name), 0);
  EXPECT_EQ(name, "a.txt");
  ASSERT_EQ(client.ListNext(name), 0);
  EXPECT_EQ(name, "d.txt");
  EXPECT_EQ(client.ListNext(name), -1);
  EXPECT_EQ(client.LastError(), "Нет подходящих файлов");
  EXPECT_EQ(client.ListFirst("/pub/in/*.TXT", name), -79);
  EXPECT_EQ(client.LastError(), "Подходящих файлов не найдено");
  EXPECT_EQ(client.ListFirst("/other/*", name), -4);
  EXPECT_EQ(client.LastError(), "Ошибка 550 получения списка файлов");
}

TEST(FtpListing, HostileNamesAreNeverTakenAndHideNoOtherName) {
  // *.csv matches "/pub/../../secret.csv" as text; a NUL inside a name once cut off the rest
  // of the block it came in, and with it the names after it.
  const std::string listing = std::string(
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 ../../secret.csv\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 sub/inner.csv\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 a\0.csv\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 b.csv\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 x.csv\n07:05:09/03.11.2008 : forged.csv\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 c.csv\r\n", 293);
  ASSERT_EQ(listing.find('\0'), 133u);
  FakeFtpServer server([&](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) -> std::string {
      if (line == "TYPE A") return "200 ok\r\n";
      if (line == "PASV") return s.OpenPassive();
      if (line == "LIST /pub") {
        if (!s.AcceptData()) return {};
        s.Send("150 here\r\n");
        s.SendData(listing);
        s.CloseData();
        return "226 done\r\n";
      }
      return "550 nothing\r\n";
    });
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  std::vector<std::string> names;
  std::string name;
  for (int rc = client.ListFirst("/pub/*.csv", name); rc == 0; rc = client.ListNext(name)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"b.csv", "c.csv"}));
}

// Like proftpd: a transfer command that finds no data connection waiting is refused and the
// passive port closed. The log shows where the connection stood when each command came.
TEST(FtpTransfer, PassiveDataConnectsBeforeTheTransferCommand) {
  FakeFtpServer server([](FakeSession& s) {
    LogIn(s);
    s.Serve([&](const std::string& line) -> std::string {
      if (line == "TYPE I" || line == "TYPE A") return "200 ok\r\n";
      if (line == "PASV") return s.OpenPassive();
      if (line == "SIZE /f") return "213 3\r\n";
      const bool waiting = s.DataWaiting();
      if (waiting) s.commands.insert(s.commands.end() - 1, "(data connection)");
      if (line == "RETR /missing" || !waiting) {
        s.ClosePassive();
        return waiting ? "550 no such file\r\n" : "425 no data connection\r\n";
      }
      if (!s.AcceptData()) return {};
      if (line == "STOR /f") {
        s.Send("150 go\r\n");
        s.ReadDataToEnd();
      } else {
        s.Send("150 here\r\n");
        if (line == "RETR /f") s.SendData("abc");
        s.CloseData();
      }
      return "226 done\r\n";
    });
  });
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  char buffer[16];
  std::size_t received = 0;
  ASSERT_EQ(client.StartRetrieve("/f", 0), 0) << client.LastError();
  while (client.ReceiveData(buffer, sizeof buffer, received) == 0) {
  }
  EXPECT_EQ(client.FinishTransfer(), 0) << client.LastError();
  ASSERT_EQ(client.StartStore("/f", 0), 0) << client.LastError();
  EXPECT_EQ(client.SendData("xyz", 3), 0);
  EXPECT_EQ(client.FinishTransfer(), 0) << client.LastError();
  std::string name;
  EXPECT_EQ(client.ListFirst("/pub/*", name), -79) << client.LastError();
  // The refusal of a missing file is read as the answer to RETR, and SIZE gets its own.
  EXPECT_EQ(client.StartRetrieve("/missing", 0), -4);
  EXPECT_EQ(client.LastError(), "Ошибка 550 начала загрузки файла с сервера");
  std::int64_t size = 0;
  EXPECT_EQ(client.GetSize("/f", size), 0) << client.LastError();
  EXPECT_EQ(size, 3);
  client.Quit();
  const Lines sent = server.Finish();
  EXPECT_EQ(Lines(sent.begin() + 2, sent.end()),
            (Lines{"TYPE I", "PASV", "(data connection)", "RETR /f", "PASV", "(data connection)", "STOR /f", "TYPE A",
                   "PASV", "(data connection)", "LIST /pub", "TYPE I", "PASV", "(data connection)", "RETR /missing",
                   "SIZE /f", "ABOR", "QUIT"}));
}

// The order itself, whatever the timing: the client's connect cannot complete until the
// server frees its passive port, and a transfer command sent before that is caught.
TEST(FtpTransfer, NoTransferCommandGoesOutBeforeItsDataConnection) {
  constexpr NetLimits kPatient{3000, 3000, 3000};  // the connect waits for its SYN's retry
  bool early = true;
  FakeFtpServer server([&](FakeSession& s) {
    LogIn(s);
    if (s.Expect() != "TYPE I") return;
    s.Send("200 ok\r\n");
    if (s.Expect() != "PASV") return;
    s.Send(s.OpenFullPassive());
    std::string next = s.Expect(400);
    early = !next.empty();
    s.FreePassive();
    if (next.empty()) next = s.Expect();
    if (next != "RETR /f" || !s.AcceptData()) return;
    s.Send("150 here\r\n");
    s.CloseData();
    s.Send("226 done\r\n");
    s.Expect();
  });
  CFtpClient client(kPatient);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0);
  EXPECT_EQ(client.StartRetrieve("/f", 0), 0) << client.LastError();
  client.CloseData();
  client.Quit();
  server.Finish();
  EXPECT_FALSE(early) << "RETR came before the data connection was up";
}

// A server cannot hold a download by its pace or make it grow without end: a trickle is
// judged when its window ends (not when bytes next come), a sized file flowing at the floor
// ends by the deadline its size gives, and no SIZE lifts the cap.
TEST(FtpTransfer, DownloadsEndByPaceDeadlineOrCap) {
  const struct {
    const char* what;
    const char* size;    // the SIZE reply's number
    std::size_t chunk;   // sent every intervalMs, for as long as the client takes it
    int intervalMs;
    const char* error;
    std::size_t most;    // the client takes no more than this
    long long cap = 1 << 20;
  } cases[] = {
      // 700 bytes per 250 ms: each 300 ms window holds one chunk, below the floor of 1,024;
      // judged only at the next chunk, two chunks would pass every time.
      {"trickle", "100000", 700, 250, "Ошибка 110 отсутствия данных для приема от сервера", 700},
      // 1,100 bytes per 250 ms passes every window; 2,048 bytes at the floor take 4 windows.
      {"past its deadline", "2048", 1100, 250, "Ошибка 110 отсутствия данных для приема от сервера", 6 * 1100},
      {"SIZE 10 and an endless stream", "10", 1000, 1, "Размер файла превышает допустимый (4096 байт)", 4096, 4096},
  };
  for (const auto& c : cases) {
    FakeFtpServer server([&](FakeSession& s) {
      LogIn(s);
      s.Serve([&](const std::string& line) -> std::string {
        if (line == "TYPE I") return "200 ok\r\n";
        if (line == "PASV") return s.OpenPassive();
        if (line == "SIZE /f") return std::string("213 ") + c.size + "\r\n";
        if (line != "RETR /f" || !s.AcceptData()) return "500 what\r\n";
        s.Send("150 here\r\n");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kFakeWaitMs);
        do {
          s.Pause(c.intervalMs);
        } while (s.SendData(std::string(c.chunk, 'x')) && std::chrono::steady_clock::now() < end);
        s.CloseData();
        return "226 done\r\n";
      });
    });
    CFtpClient client({300, 300, 300, c.cap});
    ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0) << c.what;
    std::int64_t size = 0;
    ASSERT_EQ(client.GetSize("/f", size), 0) << c.what;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.StartRetrieve("/f", 0), 0) << c.what;
    char buffer[1024];
    std::size_t received = 0, total = 0;
    int rc;
    while ((rc = client.ReceiveData(buffer, sizeof buffer, received)) == 0) total += received;
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_EQ(client.LastError(), c.error) << c.what;
    EXPECT_LE(total, c.most) << c.what;
    EXPECT_LT(MsSince(start), 3000) << c.what;
    client.CloseData();
    client.Abort();
    client.Quit();
  }
}

// Over IPv6 PASV and PORT cannot name the address: EPSV and EPRT stand in, and the host of a
// location in brackets is the address the client connects to.
TEST(FtpTransfer, ALiteralIpv6HostSpeaksTheExtendedCommands) {
  for (const bool passive : {true, false}) {
    std::string stored;
    FakeFtpServer server(
        [&](FakeSession& s) {
          LogIn(s);
          s.Serve([&](const std::string& line) -> std::string {
            if (line == "TYPE I") return "200 ok\r\n";
            if (line == "EPSV") return s.OpenExtendedPassive();
            if (line.rfind("EPRT |2|::1|", 0) == 0) return s.ConnectData(line) ? "200 ok\r\n" : "500 refused\r\n";
            if (line == "RETR /f") {
              if (passive && !s.AcceptData()) return {};
              s.Send("150 here\r\n");
              s.SendData("over six");
              s.CloseData();
              return "226 done\r\n";
            }
            if (line == "STOR /f") {
              if (passive && !s.AcceptData()) return {};
              s.Send("150 go\r\n");
              stored = s.ReadDataToEnd();
              return "226 done\r\n";
            }
            return "500 what\r\n";
          });
        },
        test::Loopback::V6);
    UrlParts location;
    ASSERT_TRUE(CrackTaskUrl("ftp://[::1]:" + server.port() + "/f", location));
    CFtpClient client(kShort);
    ASSERT_EQ(client.Connect(location.host, passive, "u", "p", std::to_string(location.port)), 0)
        << client.LastError();
    ASSERT_EQ(client.StartRetrieve(location.path, 0), 0) << client.LastError();
    char buffer[64];
    std::size_t received = 0;
    std::string data;
    while (client.ReceiveData(buffer, sizeof buffer, received) == 0) data.append(buffer, received);
    EXPECT_EQ(client.FinishTransfer(), 0) << client.LastError();
    EXPECT_EQ(data, "over six");
    ASSERT_EQ(client.StartStore(location.path, 0), 0) << client.LastError();
    EXPECT_EQ(client.SendData("back", 4), 0);
    EXPECT_EQ(client.FinishTransfer(), 0) << client.LastError();
    client.Quit();
    const Lines sent = server.Finish();
    EXPECT_EQ(stored, "back") << passive;
    const auto announced = std::count_if(sent.begin(), sent.end(), [&](const std::string& line) {
      return line.rfind(passive ? "EPSV" : "EPRT", 0) == 0;
    });
    EXPECT_EQ(announced, 2) << passive;
  }
}

// Replies the client stopped waiting for come late: after them the server waits for the
// next command (holdMs) before it answers, as a slow link does. Each later command must be
// judged by its own reply, or not be sent at all.
TEST(FtpReplies, AReplyGivenUpOnIsReadBeforeTheNextCommand) {
  constexpr NetLimits kLimits{300, 600, 300};
  constexpr int kHoldMs = 900;  // past the client's reply limit, inside the next one
  const struct {
    const char* name;
    bool abort;        // an abandoned download and its Abort, else a DELE answered late
    const char* late;  // what the server sends once it has waited; empty: nothing ever
    int renameResult;
  } cases[] = {
      {"after abort", true, "426 aborted\r\n226 abort done\r\n200 noop\r\n", 0},
      {"after a late reply", false, "250 deleted\r\n", 0},
      {"a reply that never comes", false, "", -22},
  };
  for (const auto& c : cases) {
    FakeFtpServer server([&](FakeSession& s) {
      LogIn(s);
      s.Serve([&](const std::string& line) -> std::string {
        if (line == "TYPE I") return "200 ok\r\n";
        if (line == "PASV") return s.OpenPassive();
        if (line == "RNFR /a") return "350 go on\r\n";
        if (line == "RNTO /b") return "250 renamed\r\n";
        if (line == "RETR /f") {
          if (!s.AcceptData()) return {};
          s.SendData("abc");
          return "150 here\r\n";
        }
        if (line == "ABOR") {
          s.Expect();  // NOOP
        } else if (line != "DELE /x") {
          return "500 what\r\n";
        }
        // Whatever comes in the hold is answered only after the late replies.
        const bool never = *c.late == '\0';
        const std::string next = s.Expect(never ? test::kFakeWaitMs : kHoldMs);
        if (never) return {};
        std::string reply = c.late;
        if (!next.empty()) reply += next == "RNFR /a" ? "350 go on\r\n" : "500 what\r\n";
        return reply;
      });
    });
    CFtpClient client(kLimits);
    ASSERT_EQ(client.Connect("127.0.0.1", true, "u", "p", server.port()), 0) << c.name;
    if (c.abort) {
      ASSERT_EQ(client.StartRetrieve("/f", 0), 0) << c.name;
      client.CloseData();
      EXPECT_EQ(client.Abort(), 0) << c.name;
    } else {
      EXPECT_EQ(client.Delete("/x"), -1) << c.name;
    }
    EXPECT_EQ(client.Rename("/a", "/b"), c.renameResult) << c.name << ": " << client.LastError();
    if (c.renameResult != 0) {
      EXPECT_EQ(client.LastError(), "Сервер не ответил на предыдущую команду, соединение закрыто") << c.name;
    }
    client.Quit();
    const Lines sent = server.Finish();
    const bool renameSent = std::find(sent.begin(), sent.end(), "RNFR /a") != sent.end();
    EXPECT_EQ(renameSent, c.renameResult == 0) << c.name;
  }
}

}  // namespace
}  // namespace tarnvik
