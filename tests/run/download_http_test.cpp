// Http-to-file tasks against real servers on 127.0.0.1: nginx, and an HTTP/1.0 server whose
// paths choose exact faults.
#include "run/download_http.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "run/reports.h"
#include "support/ftp_task.h"
#include "support/http_server.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

class DownloadHttpTest : public test::FtpTaskTest {
 protected:
  int Fetch(const std::string& url, const std::string& localName, int rewrite = 0) {
    UrlParts from;
    EXPECT_TRUE(CrackTaskUrl(url, from)) << url;
    return DownloadHttp(test::RequestFor(from, test::LocalUrl(dir / localName), {.rewrite = rewrite}), Context());
  }
  std::vector<Message> Details() const { return target.of(WM_LOG_TEXT_DETAIL); }
};

TEST_F(DownloadHttpTest, NginxFileArrivesIdenticalUnderItsCaseAndOnItsOwnPort) {
  test::NginxServer nginx;
  ASSERT_TRUE(nginx.ok());
  const std::string data = PatternBytes(300 * 1024 + 17);
  ::mkdir((nginx.root() + "Dir").c_str(), 0755);
  WriteFile(nginx.root() + "Dir/File.BIN", data);
  WriteFile(nginx.root() + "dir_file.bin", "a lower-case namesake");
  WriteFile(nginx.root() + "my file.bin", "blank");
  std::vector<Names> seen;
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) seen.push_back(NamesIn(dir / "in"));
  };
  ASSERT_EQ(Fetch(nginx.Url("/Dir/File.BIN"), "in/f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "in/f.bin"), data);
  EXPECT_EQ(NamesIn(dir / "in"), Names{"f.bin"});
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
  EXPECT_EQ(Fetch(server.Url("/f.bin"), "f.bin", 0), 0);
  EXPECT_EQ(Errors(), Names{"Файл " + dir / "f.bin" + " уже существует"});
  EXPECT_TRUE(server.Requests().empty()) << "nothing is asked of the server";
  EXPECT_EQ(ReadFile(dir / "f.bin"), "old");
  target.clear();
  EXPECT_EQ(Fetch(server.Url("/f.bin"), "f.bin", 1), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), "new");
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
}

TEST_F(DownloadHttpTest, RequestKeepsThePathCaseAndNamesTheHost) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "Data.CSV", "a;b\r\n");
  ASSERT_EQ(Fetch("HTTP://127.0.0.1:" + server.port() + "/Data.CSV?Id=5", "d.csv"), 1)
      << ::testing::PrintToString(Errors());
  EXPECT_EQ(server.Requests(), Names{"GET /Data.CSV?Id=5 HTTP/1.0|127.0.0.1:" + server.port()});
}

TEST_F(DownloadHttpTest, BodyWithoutLengthEndsWithTheConnection) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  const std::string data = PatternBytes(200 * 1024 + 3, 4);
  WriteFile(server.root() + "f.bin", data);
  ASSERT_EQ(Fetch(server.Url("/nolength/f.bin"), "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  EXPECT_TRUE(target.of(WM_TASK_PROGRESS).empty()) << "no percent without a length";
}

TEST_F(DownloadHttpTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  const std::string data = PatternBytes(5000, 5);
  WriteFile(server.root() + "f.bin", data);
  ASSERT_EQ(Fetch(server.Url("/chain/10/f.bin"), "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  const Names infos = Infos();
  ASSERT_EQ(infos.size(), 10u);
  EXPECT_EQ(infos.front(), "Перенаправление на URL: " + server.Url("/chain/9/f.bin"));
  EXPECT_EQ(infos.back(), "Перенаправление на URL: " + server.Url("/chain/0/f.bin"));

  target.clear();
  EXPECT_EQ(Fetch(server.Url("/chain/11/f.bin"), "g.bin"), 0);
  EXPECT_EQ(Infos().size(), 10u);
  EXPECT_EQ(Errors(), Names{"Ошибка: превышено максимальное количество перенаправлений"});
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
}

TEST_F(DownloadHttpTest, RedirectsTheClientCannotFollowFailTheConnect) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", "x");
  const struct {
    const char* path;
    std::string location;
  } cases[] = {{"/relative/f.bin", "/f.bin"}, {"/https/f.bin", "https://127.0.0.1:" + server.port() + "/f.bin"}};
  for (const auto& c : cases) {
    target.clear();
    EXPECT_EQ(Fetch(server.Url(c.path), "f.bin"), 0) << c.path;
    ASSERT_EQ(Details().size(), 1u) << c.path;
    EXPECT_EQ(Details()[0].text, "Не получилось подключится к " + c.location + ". Ошибка -1");
    EXPECT_EQ(Details()[0].detail, "Неверная схема URL");
  }
  EXPECT_EQ(server.Requests().size(), 2u) << "nothing goes to the TLS port in plain text";
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(DownloadHttpTest, ABodyShorterThanDeclaredFailsAndLeavesNoPart) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", PatternBytes(150 * 1024, 6));
  WriteFile(dir / "f.bin", "old");
  EXPECT_EQ(Fetch(server.Url("/short/f.bin"), "f.bin", 1), 0);
  ASSERT_EQ(Details().size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Details()[0].text, "Ошибка получения ответа от сервера -1");
  EXPECT_EQ(Details()[0].detail, "Ошибка чтения данных от сервера");
  EXPECT_EQ(target.of(WM_LINK_FAILED).size(), 1u);
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(ReadFile(dir / "f.bin"), "old") << "the target stays as it was";
}

TEST_F(DownloadHttpTest, StopEndsTheDownloadAfterOneBlock) {
  test::NginxServer nginx;
  ASSERT_TRUE(nginx.ok());
  WriteFile(nginx.root() + "big.bin", PatternBytes(4 * 1024 * 1024, 7));
  int progress = 0;
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && ++progress == 2) stop = 1;  // the first comes with the header
  };
  EXPECT_EQ(Fetch(nginx.Url("/big.bin"), "big.bin"), 0);
  EXPECT_EQ(progress, 2) << "no block after the stop";
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(DownloadHttpTest, AHeaderInManyPiecesIsReassembledAndASilentServerFailsWithinTheLimit) {
  test::PyHttpServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(Fetch(server.Url("/slowhead"), "slow.txt"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "slow.txt"), "ok");
  target.clear();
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

}  // namespace
}  // namespace tarnvik
