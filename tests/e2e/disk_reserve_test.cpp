// The free-space reserve as a user meets it: a download that would eat into it fails with
// the reserve's text, and nothing takes the file's name.
#include <gtest/gtest.h>

#include "support/agent_home.h"
#include "support/ftp_server.h"
#include "support/ftp_task.h"

namespace tarnvik {
namespace {

TEST(DiskReserve, ADownloadThatWouldEatIntoTheReserveFailsTheTaskWithItsText) {
  test::PyFtpServer server;
  ASSERT_TRUE(server.ok());
  test::TempDir home, config;
  test::WriteFile(server.root() + "down.bin", test::PatternBytes(60000, 2));
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" +
                                         test::FtpTaskLines({.name = "Down",
                                                             .from = "ftp://127.0.0.1/down.bin",
                                                             .to = home / "down.bin",
                                                             .port = server.port()}));
  // All of the file system reserved: the first block of the download is refused.
  const auto full = test::RunAgent(home, config, {{"TARNVIK_DISK_RESERVE", "100%"}});
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_NE(full.out.find("Недостаточно места на диске"), std::string::npos) << full.out;
  EXPECT_FALSE(test::Exists(home / "down.bin"));
  EXPECT_TRUE(test::Exists(server.root() + "down.bin")) << "the source stays for a later run";

  const auto off = test::RunAgent(home, config, {{"TARNVIK_DISK_RESERVE", "0"}});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  EXPECT_EQ(test::ReadFile(home / "down.bin"), test::PatternBytes(60000, 2));
}

}  // namespace
}  // namespace tarnvik
