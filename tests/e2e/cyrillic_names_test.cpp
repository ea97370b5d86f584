// Cyrillic names through the agent binary on the real servers a terminal meets. With the code
// page CP1251 the names travel as CP1251 bytes, where "я" is 0xFF, the byte Telnet calls IAC:
// it must reach the server once, neither doubled nor dropped. Local names stay UTF-8.
#include <iconv.h>

#include <gtest/gtest.h>

#include <memory>

#include "support/agent_home.h"
#include "support/ftp_server.h"
#include "support/ftp_task.h"

namespace tarnvik {
namespace {

using test::FtpTaskText;
using test::NamesIn;
using test::PackagedFtpServer;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

// The test's own conversion, so a fault in the program's cannot hide itself.
std::string Encode(const std::string& utf8, const std::string& codePage) {
  if (codePage == "UTF-8") return utf8;
  iconv_t cd = iconv_open(codePage.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  char* to = out.data();
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - outLeft);
  return out;
}

// One of the real servers, seen as the tasks see it: login, the folder to write and its disk.
struct Server {
  std::unique_ptr<test::VsFtpServer> vs;
  std::unique_ptr<PackagedFtpServer> packaged;
  std::string port, login, password, remote, local;
};

Server StartServer(const std::string& kind) {
  Server s;
  if (kind == "vsftpd") {
    s.vs = std::make_unique<test::VsFtpServer>();
    EXPECT_TRUE(s.vs->ok());
    s.port = s.vs->port();
    s.login = "anonymous";
    s.password = "tarnvik@";
    s.remote = "/pub/";
    s.local = s.vs->pub();
    return s;
  }
  s.packaged = std::make_unique<PackagedFtpServer>(kind == "proftpd" ? PackagedFtpServer::Kind::ProFtpd
                                                                      : PackagedFtpServer::Kind::PureFtpd);
  EXPECT_TRUE(s.packaged->ok()) << s.packaged->problem();
  s.port = s.packaged->port();
  s.login = "tester";
  s.password = "secret";
  s.remote = "/";
  s.local = s.packaged->root();
  return s;
}

// The server's answer to FEAT, asked by the host's own client.
std::string Features(const std::string& port) {
  const auto r = test::RunProcess(
      {"/usr/bin/python3", "-c",
       "import ftplib, sys\n"
       "f = ftplib.FTP()\n"
       "f.connect('127.0.0.1', int(sys.argv[1]), timeout=5)\n"
       "print(f.sendcmd('FEAT'))\n"
       "f.close()\n",
       port},
      {}, 10000);
  return r.out;
}

struct Case {
  std::string server;
  std::string codePage;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.server << " " << c.codePage; }

class CyrillicNames : public ::testing::TestWithParam<Case> {};

// An upload, then a masked download that gives the server file its name back; both by name
// bytes exactly as the code page writes them.
TEST_P(CyrillicNames, TravelByteExactUpAndDownByMask) {
  const Case& c = GetParam();
  const Server server = StartServer(c.server);
  ASSERT_FALSE(server.port.empty());
  if (c.codePage == "UTF-8") {
    EXPECT_NE(Features(server.port).find(" UTF8"), std::string::npos) << "the server announces UTF8";
  }
  const auto wire = [&](const std::string& utf8) { return Encode(utf8, c.codePage); };
  ASSERT_EQ(wire("я"), c.codePage == "UTF-8" ? "я" : "\xff");

  test::TempDir home, config;
  const std::string up = PatternBytes(70000, 11), down = PatternBytes(50000, 12);
  WriteFile(home / "заявка_я.txt", up);
  WriteFile(server.local + wire("отчёт_я_1.csv"), down);
  WriteFile(server.local + wire("отчёт_ю.csv"), "not matched");
  const auto task = [&](FtpTaskText t) {
    t.login = server.login;
    t.password = server.password;
    t.port = server.port;
    t.copy = 1;
    return test::FtpTaskLines(t);
  };
  const std::string ftp = "ftp://127.0.0.1" + server.remote;
  // Init.txt is in the code page, as an administrator's editor would write it.
  WriteFile(home / "Init.txt",
            test::InitOptions(0) + "[Tasks]\r\n" +
                wire(task({.name = "Выгрузка", .from = home / "заявка_я.txt", .to = ftp + "заявка_я.txt", .port = {}}) +
                     task({.name = "Загрузка", .from = ftp + "отчёт_я*.csv", .to = home / "отчёт_я.csv", .port = {}, .mask = 1})));
  const auto r = test::RunAgent(home, config, {{"TARNVIK_CODEPAGE", c.codePage}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(server.local + wire("заявка_я.txt")), up);
  EXPECT_EQ(ReadFile(home / "отчёт_я.csv"), down);
  Names onServer = {wire("заявка_я.txt"), wire("отчёт_ю.csv"), wire("отчёт_я_1.csv")};
  std::sort(onServer.begin(), onServer.end());
  EXPECT_EQ(NamesIn(server.local), onServer) << "the copied file has its name back, no temporary name is left";
  EXPECT_EQ(NamesIn(home.path()), (Names{"Init.txt", "заявка_я.txt", "отчёт_я.csv"}));
  EXPECT_NE(r.out.find("Выгрузка: Задание успешно выполнено"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Загрузка: Задание успешно выполнено"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, CyrillicNames,
                         ::testing::Values(Case{"vsftpd", "CP1251"}, Case{"proftpd", "CP1251"},
                                           Case{"pureftpd", "CP1251"}, Case{"proftpd", "UTF-8"},
                                           Case{"pureftpd", "UTF-8"}),
                         [](const auto& info) {
                           std::string name = info.param.server + "_" + info.param.codePage;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace tarnvik
