// Http-to-file tasks against real servers on 127.0.0.1: nginx, and an HTTP/1.0 server whose
// paths choose exact faults.
#include "run/download_http.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "run/reports.h"
#include "support/fake_http_server.h"
#include "support/ftp_task.h"
#include "support/http_server.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

// Each test runs one or more downloads through Fetch and then judges three things: the messages
// gathered in target, the files under dir and, where 0 is too coarse, the outcome of the last run.
class DownloadHttpTest : public test::FtpTaskTest {
 protected:
  // Runs one task from url to dir / localName and folds its outcome into 1 for arrived and 0 for
  // anything else. A stop and a failure therefore both give 0; tests tell them apart by the logged
  // errors or by outcome, which keeps the full result until the next call. A URL that does not
  // parse is reported but does not end the test.
  int Fetch(const std::string& url, const std::string& localName, int rewrite = 0) {
    UrlParts from;
    EXPECT_TRUE(CrackTaskUrl(url, from)) << url;
    outcome = DownloadHttp(test::RequestFor(from, test::LocalUrl(dir / localName), {.rewrite = rewrite}), Context());
    return Arrived(outcome) ? 1 : 0;
  }
  // These messages carry two strings, a general text and a detail with the specific cause. Callers
  // assert the size before indexing, since element 0 of an empty vector is undefined.
  std::vector<Message> Details() const { return target.of(WM_LOG_TEXT_DETAIL); }
};

TEST_F(DownloadHttpTest, NginxFileArrivesIdenticalUnderItsCaseAndOnItsOwnPort) {
  test::NginxServer nginx;
  ASSERT_TRUE(nginx.ok());
  // 307217 bytes: large enough to need many reads, with an odd tail so that a lost or repeated
  // last piece would show in the comparison.
  const std::string data = PatternBytes(300 * 1024 + 17);
  ::mkdir((nginx.root() + "Dir").c_str(), 0755);
  WriteFile(nginx.root() + "Dir/File.BIN", data);
  WriteFile(nginx.root() + "dir_file.bin", "a lower-case namesake");
  WriteFile(nginx.root() + "my file.bin", "blank");
  std::vector<Names> seen;
  // Lists the target directory at every progress message, which is the only way to see the name
  // the file has while the transfer is still running.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) seen.push_back(NamesIn(dir / "in"));
  };
  ASSERT_EQ(Fetch(nginx.Url("/Dir/File.BIN"), "in/f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "in/f.bin"), data);
  EXPECT_EQ(NamesIn(dir / "in"), Names{"f.bin"});
  // Must be fatal, because front() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), Names{"f.bin.tarnvik"}) << "the body travels under the temporary name";
  EXPECT_EQ(target.of(WM_TASK_PROGRESS).back().wparam, 100);
  ASSERT_EQ(Fetch(nginx.Url("/my%20file.bin"), "blank.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "blank.bin"), "blank") << "a decoded blank is escaped again";
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

TEST_F(DownloadHttpTest, NotFoundFailsWithTheStatusAndLeavesNoFile) {
  test::NginxServer nginx;
  ASSERT_TRUE(nginx.ok());
  EXPECT_EQ(Fetch(nginx.Url("/absent.bin"), "f.bin"), 0);
  // Exactly one detailed message is expected: the text carries the client's own code, -3 here
  // against -1 for a failed read, and the detail carries the HTTP status.
  ASSERT_EQ(Details().size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Details()[0].text, "Ошибка получения ответа от сервера -3");
  EXPECT_EQ(Details()[0].detail, "Ошибка 404 получена от сервера");
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(DownloadHttpTest, AnExistingTargetIsKeptWithoutRewriteAndReplacedWithIt) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", "new");
  WriteFile(dir / "f.bin", "old");
  // Without rewrite the existing file is noticed before any request goes out, so the refusal costs
  // no traffic and the old content is untouched.
  EXPECT_EQ(Fetch(server.Url("/f.bin"), "f.bin", 0), 0);
  EXPECT_EQ(Errors(), Names{"Файл " + dir / "f.bin" + " уже существует"});
  EXPECT_TRUE(server.Requests().empty()) << "nothing is asked of the server";
  EXPECT_EQ(ReadFile(dir / "f.bin"), "old");
  // Messages pile up across runs, so the refusal above has to be dropped before the second run is
  // judged.
  target.clear();
  EXPECT_EQ(Fetch(server.Url("/f.bin"), "f.bin", 1), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), "new");
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
}

TEST_F(DownloadHttpTest, RequestKeepsThePathCaseAndNamesTheHost) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "Data.CSV", "a;b\r\n");
  // The URL is put together by hand to get an upper-case scheme, which has to be accepted while
  // the case of the path and the query stays as written.
  ASSERT_EQ(Fetch("HTTP://127.0.0.1:" + server.port() + "/Data.CSV?Id=5", "d.csv"), 1)
      << ::testing::PrintToString(Errors());
  // The server records a request as its first line, a bar and the host. The host must include the
  // port because the server is not on the default one.
  EXPECT_EQ(server.Requests(), Names{"GET /Data.CSV?Id=5 HTTP/1.0|127.0.0.1:" + server.port()});
}

TEST_F(DownloadHttpTest, BodyWithoutLengthEndsWithTheConnection) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  const std::string data = PatternBytes(200 * 1024 + 3, 4);
  WriteFile(server.root() + "f.bin", data);
  // With no declared length, the closing of the connection is the only mark of the end, so here it
  // counts as success. When a length was declared, an early close is an error, as the test of the
  // short body shows.
  ASSERT_EQ(Fetch(server.Url("/nolength/f.bin"), "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  EXPECT_TRUE(target.of(WM_TASK_PROGRESS).empty()) << "no percent without a length";
}

TEST_F(DownloadHttpTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  const std::string data = PatternBytes(5000, 5);
  WriteFile(server.root() + "f.bin", data);
  // Each /chain/N/ answer points to /chain/N-1/, and /chain/0/ serves the file. Starting at 10
  // gives ten redirects, to 9, 8 and so on down to 0, and then the body.
  ASSERT_EQ(Fetch(server.Url("/chain/10/f.bin"), "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  const Names infos = Infos();
  ASSERT_EQ(infos.size(), 10u);
  EXPECT_EQ(infos.front(), "Перенаправление на URL: " + server.Url("/chain/9/f.bin"));
  EXPECT_EQ(infos.back(), "Перенаправление на URL: " + server.Url("/chain/0/f.bin"));

  target.clear();
  EXPECT_EQ(Fetch(server.Url("/chain/11/f.bin"), "g.bin"), 0);
  // Starting at 11, the ten followed redirects lead to /chain/1/. Its answer would be the
  // eleventh, so it is refused before being announced and the count stays at ten.
  EXPECT_EQ(Infos().size(), 10u);
  EXPECT_EQ(Errors(), Names{"Ошибка: превышено максимальное количество перенаправлений"});
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
}

TEST_F(DownloadHttpTest, RedirectsTheClientCannotFollowFailTheConnect) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", "x");
  // A Location without a scheme is not resolved against the current URL. It is taken as a full URL
  // and fails as one, and the message quotes it unchanged.
  const struct {
    const char* path;
    std::string location;
  } cases[] = {{"/relative/f.bin", "/f.bin"}};
  for (const auto& c : cases) {
    target.clear();
    EXPECT_EQ(Fetch(server.Url(c.path), "f.bin"), 0) << c.path;
    ASSERT_EQ(Details().size(), 1u) << c.path;
    EXPECT_EQ(Details()[0].text, "Не получилось подключится к " + c.location + ". Ошибка -1");
    EXPECT_EQ(Details()[0].detail, "Неверная схема URL");
  }
  // The count covers the whole table, since one server answers all its rows: a single request for
  // the single row, and none for the redirect's target.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(DownloadHttpTest, ABodyShorterThanDeclaredFailsAndLeavesNoPart) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", PatternBytes(150 * 1024, 6));
  WriteFile(dir / "f.bin", "old");
  // Rewrite is on, so the old file could be replaced. It must survive all the same, which holds
  // only if the target is touched after the complete body has arrived.
  EXPECT_EQ(Fetch(server.Url("/short/f.bin"), "f.bin", 1), 0);
  ASSERT_EQ(Details().size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Details()[0].text, "Ошибка получения ответа от сервера -1");
  EXPECT_EQ(Details()[0].detail, "Ошибка чтения данных от сервера");
  // The return value 0 would also fit a refusal or a stop; the outcome shows that the loss of the
  // connection was recognised as such.
  EXPECT_EQ(outcome, Outcome::LinkBroken);
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(ReadFile(dir / "f.bin"), "old") << "the target stays as it was";
}

TEST_F(DownloadHttpTest, StopEndsTheDownloadAfterOneBlock) {
  test::NginxServer nginx;
  ASSERT_TRUE(nginx.ok());
  WriteFile(nginx.root() + "big.bin", PatternBytes(4 * 1024 * 1024, 7));
  int progress = 0;
  target.onMessage = [&](const Message& m) {
    // The counter moves only for progress messages, thanks to the short circuit. The second one
    // belongs to the first block of the body, so the stop is set with nearly all of the 4 MB still
    // to come; a further block would raise the count to 3.
    if (m.msg == WM_TASK_PROGRESS && ++progress == 2) stop = 1;  // the first comes with the header
  };
  EXPECT_EQ(Fetch(nginx.Url("/big.bin"), "big.bin"), 0);
  EXPECT_EQ(progress, 2) << "no block after the stop";
  // A stop is not a failure: the run ends without logging an error, yet removes its partial file.
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(DownloadHttpTest, AHeaderInManyPiecesIsReassembledAndASilentServerFailsWithinTheLimit) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(Fetch(server.Url("/slowhead"), "slow.txt"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "slow.txt"), "ok");
  target.clear();
  // A server that says nothing gives a different detail from one that keeps sending a header
  // without end, although both share the text with -1.
  EXPECT_EQ(Fetch(server.Url("/silent"), "f.bin"), 0);
  ASSERT_EQ(Details().size(), 1u);
  EXPECT_EQ(Details()[0].text, "Ошибка получения ответа от сервера -1");
  EXPECT_EQ(Details()[0].detail, "Нет данных для получения");

  target.clear();
  EXPECT_EQ(Fetch(server.Url("/endless"), "f.bin"), 0) << "a header without end is not read for ever";
  ASSERT_EQ(Details().size(), 1u);
  EXPECT_EQ(Details()[0].text, "Ошибка получения ответа от сервера -1");
  EXPECT_EQ(Details()[0].detail, "Ошибка чтения данных от сервера");
  EXPECT_EQ(NamesIn(dir.path()), Names{"slow.txt"});
}

TEST_F(DownloadHttpTest, HostileAnswersNeverLeaveAWrongFile) {
  // A missing length alone is accepted, as the body then ends with the connection. Chunked framing
  // is refused with this message instead, because storing such a body as received would put the
  // chunk sizes into the file.
  const std::string kNoLength = "Ошибка при анализе ответа сервера, не найден размер сообщения";
  const struct {
    const char* what;
    // The answer with a NUL is built with an explicit length of 55, being 50 bytes of header and 5
    // of body. Without it the string would end at the NUL.
    std::string answer;
    bool byteByByte;
    int result;
    // Two rows differ only in how the length is given: a single length of 3 cuts ten sent bytes to
    // "012", while lengths of 3 and 10 cancel each other and all ten are kept.
    std::string stored;  // the file, when the result is 1
    std::string detail;  // the one error's detail, when it is 0
  } cases[] = {
      {"header in single bytes with a NUL in a field",
       std::string("HTTP/1.0 200 OK\r\nX-Odd: a\0b\r\nContent-Length: 5\r\n\r\nhello", 55), true, 1, "hello", ""},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       false, 1, "hello", ""},
      {"interim answer in single bytes",
       "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 1, "ok", ""},
      {"lengths that disagree: the close ends the body",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\n0123456789", false, 1, "0123456789", ""},
      {"more than declared", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n0123456789", false, 1, "012", ""},
      {"chunked framing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 0,
       "", kNoLength},
      {"chunked framing behind a second field",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, 0, "", kNoLength},
      {"redirect to an FTP control port", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:21/x\r\n\r\n", false, 0,
       "", "Перенаправление на запрещённый порт http://127.0.0.1:21/x"},
      {"redirect without Location", "HTTP/1.0 302 Found\r\n\r\n", false, 0, "",
       "Ошибка при анализе ответа сервера, не найден URL перенаправления"},
      {"no content", "HTTP/1.0 204 No Content\r\n\r\n", false, 0, "", "Ошибка 204 получена от сервера"},
      {"not modified", "HTTP/1.0 304 Not Modified\r\n\r\n", false, 0, "", "Ошибка 304 получена от сервера"},
  };
  for (const auto& c : cases) {
    target.clear();
    test::FakeHttpServer server(1, [&](test::FakeHttpPeer& peer, int) {
      // Single bytes split the blank line that ends a header across several receives, so the end
      // must be found in the collected data and not within one piece.
      if (c.byteByByte) {
        peer.SendByteByByte(c.answer, 1);
      } else {
        peer.Send(c.answer);
      }
    });
    EXPECT_EQ(Fetch(server.Url("/f.bin"), "f.bin"), c.result) << c.what;
    server.Finish();
    if (c.result == 1) {
      EXPECT_EQ(ReadFile(dir / "f.bin"), c.stored) << c.what;
      EXPECT_TRUE(Errors().empty()) << c.what << ::testing::PrintToString(Errors());
      ::unlink((dir / "f.bin").c_str());
    } else {
      ASSERT_EQ(Details().size(), 1u) << c.what << ::testing::PrintToString(Errors());
      EXPECT_EQ(Details()[0].detail, c.detail) << c.what;
    }
    // Holds for both results, because a file that arrived has been removed above; it also gives
    // the next row an empty directory.
    EXPECT_EQ(NamesIn(dir.path()), Names{}) << c.what;
  }
}

// A body that trickles keeps every single receive within its limit: the stop ends it at the
// next byte, and without a stop it fails for too little progress instead of holding the run.
TEST_F(DownloadHttpTest, ATricklingBodyEndsAtAStopOrForLackOfProgress) {
  for (const bool stopping : {true, false}) {
    target.clear();
    // The first pass leaves the stop set, which would end the second pass for the wrong reason.
    stop = 0;
    bool clientLeft = false;
    test::FakeHttpServer server(1, [&](test::FakeHttpPeer& peer, int) {
      // At most 200 of the declared 100000 bytes are ever sent, so the download cannot finish by
      // itself in either pass.
      peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'a'));
      for (int i = 0; i < 100 && !clientLeft; ++i) {  // 10 s: longer than the 3 s limit
        if (i == 5 && stopping) stop = 1;
        // A failed send is how the server learns that the client has closed. If the client held
        // on, the loop would run out with clientLeft still false and the check below would fail.
        clientLeft = !peer.Send("b");
        peer.Pause(100);
      }
    });
    EXPECT_EQ(Fetch(server.Url("/slow.bin"), "slow.bin"), 0);
    server.Finish();
    EXPECT_TRUE(clientLeft) << "the client hangs up before the server is done";
    if (stopping) {
      // Both passes return 0; only the silence after a stop sets it apart from the timeout, which
      // logs one read error.
      EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    } else {
      ASSERT_EQ(Details().size(), 1u) << ::testing::PrintToString(Errors());
      EXPECT_EQ(Details()[0].text, "Ошибка получения ответа от сервера -1");
      EXPECT_EQ(Details()[0].detail, "Ошибка чтения данных от сервера");
    }
    EXPECT_EQ(NamesIn(dir.path()), Names{});
  }
}

TEST_F(DownloadHttpTest, APartLeftByARunThatDiedIsNotLeftForEver) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(dir / "f.bin.tarnvik", "half of an older body");
  EXPECT_EQ(Fetch(server.Url("/absent.bin"), "f.bin"), 0);
  EXPECT_EQ(NamesIn(dir.path()), Names{}) << "a failed run takes the dead part away too";
  WriteFile(server.root() + "f.bin", "whole");
  // The leftover is longer than the five bytes of "whole", so writing over it without emptying it
  // first would leave an old tail behind and fail the comparison.
  WriteFile(dir / "f.bin.tarnvik", "half of an older body, longer than the new one");
  ASSERT_EQ(Fetch(server.Url("/f.bin"), "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), "whole");
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
}

}  // namespace
}  // namespace tarnvik
