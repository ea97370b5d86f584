// A file a task names itself whose name cannot travel under the names the agent gives it
// (in transfer, its record's) fails with one line that names it and says why, before
// anything is renamed or a server is reached; a name at the limit still travels.
#include <gtest/gtest.h>

#include "common/messages.h"
#include "run/download_ftp.h"
#include "run/download_http.h"
#include "run/local_copy.h"
#include "run/local_pattern.h"
#include "run/send_email.h"
#include "run/upload_ftp.h"
#include "support/bound_port.h"
#include "support/ftp_task.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

UrlParts Location(const std::string& url) {
  UrlParts p;
  EXPECT_TRUE(CrackTaskUrl(url, p)) << url;
  return p;
}

class TravellingNames : public ::testing::Test {
 protected:
  // Every error line, plain or with a detail.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& m : target.messages()) {
      if ((m.msg == WM_LOG_TEXT && LogText::From(m).error) || m.msg == WM_LOG_TEXT_DETAIL) out.push_back(m.text);
    }
    return out;
  }

  Outcome Run(const Executor& executor, const std::string& from, const std::string& to) {
    TransferRequest request;
    request.from = Location(from);
    request.to = Location(to);
    request.port = std::stoi(nobody.port());
    request.smtpServer = "127.0.0.1";
    request.email = "agent@example.test";
    request.emailRcpt = "office@example.test";
    RunContext context;
    context.window = target.window();
    context.stop = &stop;
    return executor(request, context);
  }

  test::TempDir dir;
  test::RecordingTarget target;
  StopFlag stop{0};
  test::BoundPort nobody;  // a server that is never reached
};

TEST_F(TravellingNames, ANamedFileThatCannotTravelFailsWithOneClearLine) {
  // 254 bytes: a name the file system holds, to which ".tarnvik" cannot be added.
  const std::string longName = std::string(250, 'm') + ".txt";
  const std::string backslash = "a\\b.txt";  // one file in dir, not b.txt in a folder a
  const std::string server = "ftp://127.0.0.1:" + nobody.port() + "/";
  const std::string http = "http://127.0.0.1:" + nobody.port() + "/";
  struct Case {
    const char* kind;
    Executor executor;
    std::string from, to;
    std::string refused;  // the file the line names
    std::string why;
  };
  const std::string local = "file:" + dir.path();
  const Case cases[] = {
      {"copy", CopyLocalFile, local + longName, local + "out.txt", dir / longName, "имя длиннее 239 байт"},
      {"copy", CopyLocalFile, local + backslash, local + "out.txt", dir / backslash, "символ \\"},
      {"copy to", CopyLocalFile, local + "in.txt", local + longName, dir / longName, "имя длиннее 239 байт"},
      {"upload", UploadFtp, local + longName, server + "x.txt", dir / longName, "имя длиннее 239 байт"},
      {"upload", UploadFtp, local + backslash, server + "x.txt", dir / backslash, "символ \\"},
      {"mail", SendFileByEmail, local + longName, {}, dir / longName, "имя длиннее 239 байт"},
      {"mail", SendFileByEmail, local + backslash, {}, dir / backslash, "символ \\"},
      {"download", DownloadFtp, server + "x.txt", local + longName, dir / longName, "имя длиннее 239 байт"},
      {"http", DownloadHttp, http + "x.txt", local + longName, dir / longName, "имя длиннее 239 байт"},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / longName, "long");
    test::WriteFile(dir / backslash, "slash");
    test::WriteFile(dir / "in.txt", "in");
    const auto before = test::NamesIn(dir.path());
    target.clear();
    EXPECT_EQ(Run(c.executor, c.from, c.to.empty() ? local + "unused" : c.to), Outcome::Failed) << c.kind;
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << c.kind << " " << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Файл " + c.refused + " не передан: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
    EXPECT_EQ(test::NamesIn(dir.path()), before) << c.kind << ": nothing renamed, nothing left";
  }
}

TEST_F(TravellingNames, ANameAtTheLimitTravels) {
  const std::string name = std::string(LongestTravellingName() - 4, 'n') + ".txt";
  const std::string copied = std::string(LongestTravellingName() - 4, 'c') + ".txt";
  test::WriteFile(dir / name, "data");
  const std::string local = "file:" + dir.path();
  EXPECT_EQ(Run(CopyLocalFile, local + name, local + copied), Outcome::Done) << ::testing::PrintToString(Errors());
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{copied});
  EXPECT_EQ(test::ReadFile(dir / copied), "data");
}

}  // namespace
}  // namespace tarnvik
