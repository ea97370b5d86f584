// Links planted, before a run, where the agent will write: the download's part and the log
// file. The run must not write the server's bytes or its log lines through them.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/agent_home.h"
#include "support/ftp_server.h"
#include "support/ftp_task.h"

namespace tarnvik {
namespace {

TEST(PlantedLinks, TheRunWritesNeitherThePartNorTheLogThroughALink) {
  test::PyFtpServer server;
  ASSERT_TRUE(server.ok());
  test::TempDir home, config, elsewhere;
  test::WriteFile(server.root() + "down.bin", test::PatternBytes(60000, 2));
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n" +
                                         test::FtpTaskLines({.name = "Down",
                                                             .from = "ftp://127.0.0.1/down.bin",
                                                             .to = home / "down.bin",
                                                             .port = server.port()}));
  for (const char* name : {"part", "log"}) test::WriteFile(elsewhere / name, "victim");
  ASSERT_EQ(::symlink((elsewhere / "part").c_str(), (home / "down.bin.tarnvik").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere / "log").c_str(), (home / "journal.txt").c_str()), 0);
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(test::ReadFile(elsewhere / "part"), "victim");
  EXPECT_EQ(test::ReadFile(elsewhere / "log"), "victim");
  EXPECT_FALSE(test::Exists(home / "down.bin"));
}

}  // namespace
}  // namespace tarnvik
