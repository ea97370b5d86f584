// Tables for the pure parts of the FTP client: reply framing and codes, the PASV and SIZE
// replies, the listing parser and text conversion.
#include <gtest/gtest.h>

#include "net/ansi_text.h"
#include "net/ftp_listing.h"
#include "net/ftp_reply.h"
#include "net/reply_framing.h"

namespace tarnvik {
namespace {

TEST(ReplyCode, JudgesTheLastLine) {
  const struct {
    const char* block;
    int code;
  } cases[] = {
      {"", -1},
      {"22", -1},
      {"220 ready\r\n", 220},
      {"230-Welcome\r\n230 Logged in\r\n", 230},
      {"150-opening\r\n", 150},
      {"220-Mo", 220},               // a trailing piece counts without its last two characters
      {"200 ok\r\n22", 0},
      {"hello\r\n", 0},
      {"-5 odd\r\n", -5},
      {"99999999999999 big\r\n", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyCode(c.block), c.code) << c.block;
}

TEST(ReplyFraming, HandsOutExactlyOneReply) {
  const struct {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"220 ready\r\n", 11},
      {"220 ready", 0},
      {"220 ready\r", 0},
      {"150 go\r\n226 done\r\n", 8},
      {"230-Welcome\r\n230 in\r\n", 21},
      {"230-Welcome\r\n", 0},
      {"230-a\r\n200 inner line\r\n230-still\r\n230 end\r\nNEXT", 43},  // other codes inside do not end it
      {"230-a\r\n230-b\r\n", 0},
      {"garbage\r\n220 x\r\n", 9},
      {"\r\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteReplyLength(c.bytes), c.length) << c.bytes;
}

TEST(ReplyFraming, BufferKeepsWhatFollows) {
  ReplyBuffer buffer;
  std::string reply;
  buffer.Append("150 go\r\n226 do", 14);
  ASSERT_TRUE(buffer.TakeReply(reply));
  EXPECT_EQ(reply, "150 go\r\n");
  EXPECT_FALSE(buffer.TakeReply(reply));
  buffer.Append("ne\r\n", 4);
  ASSERT_TRUE(buffer.TakeReply(reply));
  EXPECT_EQ(reply, "226 done\r\n");
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(PassivePort, ReadsTheLastTwoNumbers) {
  const struct {
    const char* reply;
    int port;  // -1: no port
  } cases[] = {
      {"227 Entering Passive Mode (10,0,0,5,19,137).\r\n", 5001},
      {"227 Entering Passive Mode (10, 0, 0, 5, 19, 137)\r\n", 5001},
      {"227 =127,0,0,1,4,1\r\n", 1025},                       // no parentheses at all
      {"227 ok (1,2,3,4,0,21) then (9,9,9,9,9,9)\r\n", 21},   // the first group counts
      {"227 (1,2,3,4,255,255)\r\n", 65535},
      {"227 (1,2,3,4,0,0)\r\n", 0},
      // A number past 255 is a broken reply, not a port modulo 256.
      {"227 (1,2,3,4,256,1)\r\n", -1},
      {"227 (1,2,3,4,4,257)\r\n", -1},
      {"227 (1,2,3,4,1234567,2)\r\n", -1},
      {"227 (1,2,3,4,00000000000004,1)\r\n", 1025},  // leading zeros are still 4
      {"227 (300,2,3,4,4,1)\r\n", -1},
      {"227 (1,2,3,4,5)\r\n", -1},
      {"227 no numbers\r\n", -1},
      {"227 (1,2,3,4,5,)\r\n", -1},
      {"227\r\n", -1},
  };
  for (const auto& c : cases) {
    const auto port = PassivePort(c.reply);
    EXPECT_EQ(port ? *port : -1, c.port) << c.reply;
  }
}

TEST(ExtendedPassivePort, ReadsThePortBetweenTheDelimiters) {
  const struct {
    const char* reply;
    int port;  // -1: no port
  } cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446},
      {"229 ok (!!!65535!)\r\n", 65535},
      {"229 (|||65536|)\r\n", -1},
      {"229 (|||0|)\r\n", -1},
      {"229 (|||123456789012|)\r\n", -1},
      {"229 (||6446|)\r\n", -1},
      {"229 (|||6446!)\r\n", -1},  // the delimiters must be the same
      {"229 (|||6446|\r\n", -1},
      {"229 (|2|::1|6446|)\r\n", -1},  // an address is not for EPSV to name
      {"229 (111222)\r\n", -1},
      {"229 (|||)\r\n", -1},
      {"229 no parentheses\r\n", -1},
      {"229 (\r\n", -1},
  };
  for (const auto& c : cases) {
    const auto port = ExtendedPassivePort(c.reply);
    EXPECT_EQ(port ? *port : -1, c.port) << c.reply;
  }
}

TEST(SizeFromReply, ReadsTheDigitsAfterTheCode) {
  EXPECT_EQ(SizeFromReply("213 1048576\r\n").value(), 1048576u);
  EXPECT_EQ(SizeFromReply("213 5000000000\r\n").value(), 5000000000u);  // past 4 GiB stays whole
  EXPECT_EQ(SizeFromReply("213 0\r\n").value(), 0u);
  EXPECT_EQ(SizeFromReply("213  77\r\n").value(), 77u);  // blanks before the number, as strtoul takes them
  EXPECT_FALSE(SizeFromReply("213 \r\n"));
  EXPECT_FALSE(SizeFromReply("213 abc\r\n"));
  EXPECT_FALSE(SizeFromReply("213\r\n"));
  EXPECT_FALSE(SizeFromReply("213 99999999999999999999999\r\n"));
}

TEST(ParseListing, TakesFileNamesAfterTheTimeOrTheYear) {
  const std::string listing =
      "total 12\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 a.txt\r\n"
      "drwxr-xr-x 2 u g 512 Dec 19 10:31 b.txt\r\n"
      "lrwxrwxrwx 1 u g 5 Dec 19 10:31 link -> a.txt\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:32 my file.txt\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:32 at 12:00 lunch\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19  2006 old file.txt\r\n"
      "-rw-r--r-- 1 u g 2006 Jan  5  2011 sized.txt\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19  2006 backup 23:00 db.sql\r\n"
      "-rw-r--r-- 1 ftp 12 2006 Dec 19 10:30 numeric group\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 \r\n"
      "-rw-r--r-- no date here\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 bare\nlf\r\n"  // a bare LF does not end the line
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 last\r\n"
      "-rw-r--r-- 1 u g 10 Dec 19 10:30 unterminated";
  const std::vector<std::string> expected = {"a.txt",     "my file.txt",   "at 12:00 lunch", "old file.txt",
                                             "sized.txt", "backup 23:00 db.sql", "numeric group", "last"};
  EXPECT_EQ(ParseListing(listing), expected);
}

TEST(ParseListing, BoundsTheNamesAndSkipsInvalidText) {
  std::string listing;
  for (int i = 0; i < 5; ++i) listing += "-rw-r--r-- 1 u g 1 Dec 19 10:30 f" + std::to_string(i) + "\r\n";
  EXPECT_EQ(ParseListing(listing, 2), (std::vector<std::string>{"f0", "f1"}));
  // Under a UTF-8 code page a lone continuation byte is invalid: such a name is dropped.
  EXPECT_TRUE(ParseListing("-rw-r--r-- 1 u g 1 Dec 19 10:30 \x80\r\n").empty());
  EXPECT_EQ(ParseListing("-rw-r--r-- 1 u g 1 Dec 19 10:30 отчёт.csv\r\n"), (std::vector<std::string>{"отчёт.csv"}));
}

// A name is taken only as a bare file name of the listed folder; a hostile one is left out
// and the lines after it still count.
TEST(ParseListing, RefusesNamesThatAreNoBareFileName) {
  const std::string line = "-rw-r--r-- 1 u g 10 Dec 19 10:30 ";
  const struct {
    const char* what;
    std::string name;
  } hostile[] = {
      {"climbs out", "../../secret.csv"},
      {"absolute", "/etc/passwd.csv"},
      {"into a subfolder", "sub/a.csv"},
      {"backslash", "..\\..\\secret.csv"},
      {"dot", "."},
      {"dot dot", ".."},
      {"line feed", "a\n07:05:09/03.11.2008 : forged.csv"},
      {"carriage return", "a\rb.csv"},
      {"NUL", std::string("a\0b.csv", 7)},
      {"escape", "\x1B[2Ja.csv"},
      {"tab", "a\tb.csv"},
      {"delete", "a\x7F.csv"},
      {"C1 control", "a\xC2\x9B.csv"},
      {"longer than the bound", std::string(kMaxListingNameBytes, 'x') + ".csv"},
  };
  for (const auto& h : hostile) {
    const std::string listing = line + h.name + "\r\n" + line + "good.csv\r\n";
    EXPECT_EQ(ParseListing(listing), (std::vector<std::string>{"good.csv"})) << h.what;
  }
  const std::string longest(kMaxListingNameBytes, 'y');
  EXPECT_EQ(ParseListing(line + longest + "\r\n"), (std::vector<std::string>{longest}));
  EXPECT_EQ(ParseListing(line + "...\r\n" + line + "..a\r\n"), (std::vector<std::string>{"...", "..a"}));
}

TEST(DirectoryPart, CutsAtTheLastSeparator) {
  EXPECT_EQ(DirectoryPart("/pub/in/*.txt"), "/pub/in");
  EXPECT_EQ(DirectoryPart("/a.txt"), "");
  EXPECT_EQ(DirectoryPart("\\in\\*.txt"), "\\in");
  EXPECT_EQ(DirectoryPart("in\\x/*.txt"), "in\\x");
  EXPECT_EQ(DirectoryPart("*.txt"), "*.txt");
}

TEST(AnsiText, KeepsTheRealLength) {
  EXPECT_EQ(ToAnsi(""), "");
  EXPECT_EQ(ToAnsi("abc"), "abc");
  EXPECT_EQ(FromAnsi("\xff\xfe"), "");
  EXPECT_EQ(ToAnsi("отчёт.csv"), "отчёт.csv");  // UTF-8: two bytes a letter, none cut off
}

}  // namespace
}  // namespace tarnvik
