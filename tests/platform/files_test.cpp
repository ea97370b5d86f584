#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/codepage.h"
#include "platform/file_times.h"
#include "platform/utf8.h"
#include "platform/last_error.h"
#include "platform/url.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

TEST(Files, BackslashesSeparateFoldersAndListingKeepsWhatThePredicateTakes) {
  test::TempDir dir;
  for (const char* folder : {"in", "in/z"}) CreateDirectoryAt(dir / folder);
  for (const char* file : {"in/y", "in/x", "in/skipped"}) test::WriteFile(dir / file, file);
  const auto entries = ListFolder(dir.path() + "in", [](std::string_view name) { return name != "skipped"; });
  ASSERT_EQ(entries.size(), 3u);  // in name order, never "." or ".."
  EXPECT_EQ(entries[0].name, "x");
  EXPECT_EQ(entries[2].name, "z");
  EXPECT_TRUE(entries[2].isDirectory);
  EXPECT_FALSE(entries[1].isDirectory);
  EXPECT_TRUE(FileExists(dir.path() + "in\\x"));
  EXPECT_FALSE(FileExists(dir / "in/z")) << "a folder is not a file";
  EXPECT_TRUE(ListFolder(dir / "in", [](std::string_view) { return false; }).empty());
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(Files, ExclusiveOpenRefusesASecondOpener) {
  test::TempDir dir;
  test::WriteFile(dir / "f", "x");
  File first, second;
  ASSERT_TRUE(first.Open(dir / "f", FileMode::Read, true));
  EXPECT_FALSE(second.Open(dir / "f", FileMode::ReadWriteCreate, true));
  EXPECT_NE(GetLastError(), 0);
  first.Close();
  EXPECT_TRUE(second.Open(dir / "f", FileMode::ReadWriteCreate, true));
}

TEST(Files, MoveRefusesAnExistingTargetAndReplaceDoesNot) {
  test::TempDir dir;
  test::WriteFile(dir / "a", "a");
  test::WriteFile(dir / "b", "b");
  EXPECT_FALSE(MoveFileTo(dir / "a", dir / "b"));
  EXPECT_EQ(test::ReadFile(dir / "b"), "b");
  EXPECT_TRUE(ReplaceFile(dir / "a", dir / "b"));
  EXPECT_EQ(test::ReadFile(dir / "b"), "a");
}

TEST(Files, WriteExistingNeverCreates) {
  test::TempDir dir;
  File f;
  EXPECT_FALSE(f.Open(dir / "missing", FileMode::WriteExisting, true));
  EXPECT_FALSE(test::Exists(dir / "missing"));
}

TEST(FileTimes, DatesPast2038KeepTheirValue) {
  // Seconds beyond a signed 32-bit count: mid-2040 and mid-2100, so no time zone moves the year.
  struct Case {
    std::int64_t unixSeconds;
    int year;
  } cases[] = {{2224080000, 2040}, {4117996800, 2100}};
  test::TempDir dir;
  test::WriteFile(dir / "f", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    ASSERT_TRUE(SetFileModificationTime(dir / "f", c.unixSeconds));
    File f;
    ASSERT_TRUE(f.Open(dir / "f", FileMode::Read, false));
    EXPECT_EQ(FileModificationTime(f), c.unixSeconds);
    const LocalTime local = LocalTimeOf(c.unixSeconds);
    EXPECT_EQ(local.year, c.year);
    EXPECT_EQ(UnixTimeOfLocal(local), c.unixSeconds);
  }
}

TEST(Codepage, Utf8PassesAndInvalidBytesAreReplacedOrRefused) {
  // The test environment has no TARNVIK_CODEPAGE, so the code page is UTF-8.
  ASSERT_TRUE(AnsiIsUtf8());
  EXPECT_EQ(Utf8ToAnsi("Задание"), "Задание");
  std::string out;
  EXPECT_FALSE(AnsiToUtf8("a\xff" "b", out, true));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(AnsiToUtf8("a\xff" "b"), "a?b");
  EXPECT_EQ(Utf8Length("Жук"), 3u);
}

TEST(Url, CracksComponentsAndDecodesEscapesAfterTheSplit) {
  struct Case {
    const char* url;
    int scheme;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* path;
    const char* extra;
  } cases[] = {
      {"ftp://u:p%40ss%3Aw@host:2121/in/a%20b.csv", INTERNET_SCHEME_FTP, "host", 2121, "u", "p@ss:w", "/in/a b.csv", ""},
      {"http://h/x?q=1#f", INTERNET_SCHEME_HTTP, "h", 0, "", "", "/x", "?q=1#f"},
      {"https://h", INTERNET_SCHEME_HTTPS, "h", 0, "", "", "", ""},
      {"file:\\data\\out.csv", INTERNET_SCHEME_FILE, "", 0, "", "", "\\data\\out.csv", ""},
      {"file:///home/a.txt", INTERNET_SCHEME_FILE, "", 0, "", "", "/home/a.txt", ""},
      {"file://localhost/home/a.txt", INTERNET_SCHEME_FILE, "", 0, "", "", "/home/a.txt", ""},
      {"file:/a%20b", INTERNET_SCHEME_FILE, "", 0, "", "", "/a b", ""},
      {"ftp://[::1]/x", INTERNET_SCHEME_FTP, "::1", 0, "", "", "/x", ""},
      {"ftp://u:p@[::1]:2121/x", INTERNET_SCHEME_FTP, "::1", 2121, "u", "p", "/x", ""},
      {"http://[fe80::1:2]:8080?q", INTERNET_SCHEME_HTTP, "fe80::1:2", 8080, "", "", "", "?q"},
      {"ftp://[::ffff:10.0.0.1]", INTERNET_SCHEME_FTP, "::ffff:10.0.0.1", 0, "", "", "", ""},
      {"sftp://u:p@host/in/a.csv", kSchemeSftp, "host", 0, "u", "p", "/in/a.csv", ""},
      {"SFTP://host:2222/~/a", kSchemeSftp, "host", 2222, "", "", "/~/a", ""},
  };
  for (const auto& c : cases) {
    UrlComponents u;
    ASSERT_TRUE(CrackUrl(c.url, u)) << c.url;
    EXPECT_EQ(u.scheme, c.scheme) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.user, c.user) << c.url;
    EXPECT_EQ(u.password, c.password) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
    EXPECT_EQ(u.extra, c.extra) << c.url;
  }
  UrlComponents u;
  for (const char* bad : {"", "noscheme", ":x", "ftp:host/x", "http://h:99999/", "http://h:8a/", "1a://x",
                          "ftp://[::1/x", "ftp://[host]/x", "ftp://[::1]x/", "ftp://[::1]:99999/x",
                          "ftp://[]/x", "ftp://[1.2.3.4]/x", "sftp:host/x"}) {
    EXPECT_FALSE(CrackUrl(bad, u)) << bad;
  }
}

}  // namespace
}  // namespace tarnvik
