// The command line as an operator meets it: --help, --version, --check, the exit statuses.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

test::RunResult Agent(const std::vector<std::string>& args, const test::TempDir& config) {
  std::vector<std::string> argv{TARNVIK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunProcess(argv, test::AgentEnvironment(config), 30000);
}

std::string LocalTask(const std::string& name, const std::string& from, const std::string& to) {
  return "Type = 1\r\nName = \"" + name + "\"\r\nFrom = \"" + from + "\"\r\nTo = \"" + to +
         "\"\r\nRewrite = 1\r\nCopy = 1\r\nMask = 0\r\n-\r\n";
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(CommandLine, HelpVersionAndBadOptions) {
  test::TempDir config;
  const auto help = Agent({"--help"}, config);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--headless", "--once", "--home", "--check", "--version", "exit status"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  }
  const auto version = Agent({"--version"}, config);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarnvik 1.", 0), 0u) << version.out;
  for (const char* what : {"window:", "TLS:", "zip archives:", "signed updates:"}) {
    EXPECT_NE(version.out.find(what), std::string::npos) << what << "\n" << version.out;
  }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--bogus"}, "--bogus"},
      {{"--home"}, "--home"},
      {{"--once"}, "--once needs --headless"},
      {{"--check", "--headless", "--once"}, "--check"},
      {{"--headless", "--home", "/nonexistent/folder"}, "does not exist"},
  };
  for (const auto& c : refused) {
    const auto r = Agent(c.args, config);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(CommandLine, CheckOfACleanConfigurationListsTheTasksAndPasses) {
  test::TempDir home, config;
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n" + LocalTask("Copy", "a.txt", "b.txt") +
                                         test::FtpTaskLines({"Up", "out.csv", "ftp://u:hunter2@127.0.0.1/in/out.csv",
                                                             "tester", "secret", "21"}));
  ::chmod((home / "Init.txt").c_str(), 0644);
  const std::string before = test::ReadFile(home / "Init.txt");
  const auto r = Agent({"--check", "--home", home.path()}, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1. Copy [file -> file]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2. Up [file -> ftp]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("configuration OK"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << "a password is never printed";
  EXPECT_EQ(test::ReadFile(home / "Init.txt"), before);
  EXPECT_EQ(ModeOf(home / "Init.txt"), 0644u) << "the check tightens no mode";
  EXPECT_FALSE(test::Exists(config / "tarnvik/registry/HKCU.reg")) << "nothing is saved";
}

TEST(CommandLine, CheckPrintsEveryProblemAndChangesNothing) {
  test::TempDir home, config;
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "Colour = blue\r\nStatusFile = \"gone/x.prom\"\r\n[Tasks]\r\n" +
                                         LocalTask("Bad", "ftp://127.0.0.1/a", "ftp://127.0.0.1/b") + LocalTask("Good", "a.txt", "b.txt"));
  const std::string registry = config / "tarnvik/registry/";
  std::filesystem::create_directories(registry);
  test::WriteFile(registry + "HKCU.reg", "this is no REGEDIT4 file\n");
  const auto r = Agent({"--check", "--home", home.path()}, config);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("problem: Init.txt прочитан не полностью"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problem: registry file " + registry + "HKCU.reg is damaged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problem: task \"Bad\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("problem: task \"Good\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status file: gone/x.prom\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problem: the status file's folder gone/ does not exist"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5 problem(s) found"), std::string::npos) << r.out;
  // A start would keep the text aside and move the hive; the check does neither.
  EXPECT_FALSE(test::Exists(home / "Init.txt.bak"));
  EXPECT_EQ(test::ReadFile(registry + "HKCU.reg"), "this is no REGEDIT4 file\n");
  EXPECT_FALSE(test::Exists(registry + "HKCU.reg.bad"));
}

TEST(CommandLine, SigtermEndsAOneShotRunWithItsOwnStatus) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  std::string options = test::InitOptions(0);
  options.replace(options.find("MakeConnect = 0"), 15, "MakeConnect = 1");
  test::WriteFile(home / "Init.txt", options + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt"));
  test::WriteFile(config / "phonebook.txt", "Dead = silent\n");
  test::BackgroundProcess agent;
  const std::string out = config / "stdout.txt";
  ASSERT_TRUE(agent.Start(test::AgentCommand(home), out,
                          test::AgentEnvironment(config, {{"TARNVIK_PHONEBOOK", config / "phonebook.txt"},
                                                          {"TARNVIK_COM1", config / "no-modem"}})));
  ASSERT_TRUE(test::WaitForFileText(out, "Открытие порта", 20000)) << "the dial began";
  ASSERT_TRUE(agent.Signal(SIGTERM));
  ASSERT_TRUE(agent.Signal(SIGTERM));
  EXPECT_EQ(agent.WaitForExit(10000), 3) << test::ReadFile(out);
  EXPECT_FALSE(test::Exists(home / "copy.txt"));
}

}  // namespace
}  // namespace tarnvik
