// Tables for the pure parts of the SMTP client: reply framing, the attachment's base64
// stream, recipients, the date line and header texts.
#include <gtest/gtest.h>

#include "net/smtp_message.h"
#include "net/smtp_reply.h"

namespace tarnvik {
namespace {

// The length includes the closing CR LF, and 0 means the reply is still incomplete. A line with no
// code, such as "garbage", is handed out as a reply of its own, so the caller gets to judge it
// instead of waiting for more.
TEST(SmtpReplyFraming, AReplyEndsAtItsFirstLineWithoutAHyphen) {
  const struct {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"220 ready\r\n", 11},
      {"250-a\r\n250-b\r\n250 c\r\n", 21},
      {"250-a\r\n250\r\n", 12},  // a bare code ends it too
      {"250-a\r\n250-b\r\n", 0},
      {"250 ok\r\n250 ok\r\n", 8},
      {"250 ok", 0},
      {"garbage\r\nmore", 9},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteSmtpReplyLength(c.bytes), c.length) << c.bytes;
  ReplyBuffer buffer;
  const std::string two = "250 first\r\n354 sec";
  buffer.Append(two.data(), two.size());
  std::string reply;
  ASSERT_TRUE(TakeSmtpReply(buffer, reply));
  EXPECT_EQ(reply, "250 first\r\n");
  // A failed take must leave "354 sec" in the buffer, since the next append brings only the
  // missing end.
  EXPECT_FALSE(TakeSmtpReply(buffer, reply)) << "the rest waits for its end";
  buffer.Append("ond\r\n", 5);
  ASSERT_TRUE(TakeSmtpReply(buffer, reply));
  EXPECT_EQ(reply, "354 second\r\n");
}

// Base64 text has no CR or LF of its own, so dropping them removes just the line breaks and lets
// folded output be compared with Base64's single line.
std::string Unfolded(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

TEST(Base64Stream, StaysContinuousAcrossBlocksAndBreaksLinesAt76) {
  std::string data;
  // 4097 is 3 * 1365 + 2, so the last group is partial: 1366 groups of four characters give the
  // 5464 below. The step of 7 runs through all 256 byte values.
  for (int i = 0; i < 4097; ++i) data += static_cast<char>(i * 7 + 3);
  const std::string whole = Base64(data);
  ASSERT_EQ(whole.size(), 5464u);
  EXPECT_EQ(whole.substr(whole.size() - 2, 1).find('='), std::string::npos) << "two bytes left: one '='";
  EXPECT_EQ(whole.back(), '=');
  // Blocks of 1, 2 and 4096 bytes end inside a group of three, so the stream must carry the
  // remainder into the next Add; encoding each block alone would put padding in the middle. 5000
  // takes all the data in one call.
  for (std::size_t block : {1u, 2u, 3u, 4096u, 5000u}) {
    Base64Stream stream;
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += block) out += stream.Add(std::string_view(data).substr(i, block));
    out += stream.Finish();
    EXPECT_EQ(Unfolded(out), whole) << block;
    EXPECT_EQ(out.substr(0, 78), whole.substr(0, 76) + "\r\n") << block;
    // 5464 characters are 71 full lines and one of 68, which Finish leaves open.
    EXPECT_NE(out.substr(out.size() - 2), "\r\n") << "the closing boundary brings the last break";
  }
  Base64Stream empty;
  EXPECT_EQ(empty.Finish(), "");
  Base64Stream exact;
  // 57 bytes fill exactly one line of 76. A break is due only once more text follows, so none may
  // appear here.
  EXPECT_EQ(exact.Add(std::string(57, 'a')) + exact.Finish(), Base64(std::string(57, 'a'))) << "76 characters, no break";
}

// An accepted address goes between angle brackets into commands and headers. A bare '>' would end
// it early and turn " SIZE=1" into a parameter, and a CR or LF would start a new line; inside a
// quoted local part '>' and blanks are legal, but line breaks are still refused.
TEST(SmtpMessage, OnlyMailboxesAreAddresses) {
  const struct {
    std::string address;
    bool mailbox;
  } cases[] = {
      {"agent@tarnvik.test", true},
      {"first.last+tag@sub-domain.example.com", true},
      {"!#$%&'*/=?^_`{|}~-@x", true},
      {"\"with blank > and @\"@x.test", true},  // a quoted local part may hold them
      {"\"a\\\"b\"@x", true},
      {"a@[10.0.0.1]", true},
      {"a@[IPv6:::1]", true},
      {std::string(64, 'a') + "@x", true},
      {"a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
           std::string(60, 'e'),
       true},  // 254 octets
      {"a\rBcc: evil@x", false},
      {"a@x\r\nRCPT TO:<evil@y>", false},
      {"a@x> SIZE=1", false},
      {"a>@x", false},
      {"<a@x>", false},
      {"a@x\n", false},
      {"\"a\rb\"@x", false},
      {"a@x>\"", false},
      {std::string(65, 'a') + "@x", false},
      {"a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
           std::string(61, 'e'),
       false},  // 255 octets
      {"", false},
      {"a", false},
      {"@x", false},
      {"a@", false},
      {".a@x", false},
      {"a..b@x", false},
      {"a.@x", false},
      {"a@-x", false},
      {"a@x-", false},
      {"a@x..y", false},
      {"a@x_y", false},
      {"a b@x", false},
      {"\xd0\xb0@x", false},  // no SMTPUTF8 here
      {"a@[300.0.0.1]", false},
      {"a@[IPv6:evil]", false},
      {"a@[1.2.3]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMailbox(c.address), c.mailbox) << c.address;
  EXPECT_EQ(AddressRefusal("agent@x", "a@y; b@z"), "");
  // The CR is shown as the text \x0D, which keeps the message on one line.
  EXPECT_EQ(AddressRefusal("a\rBcc: evil@x", "a@y"), "Неверный адрес отправителя: a\\x0DBcc: evil@x");
  // Each recipient is checked, not just the first, and the message names the one that failed. It
  // shows the address with its inner blank removed.
  EXPECT_EQ(AddressRefusal("agent@x", "a@y;b@z> NOTIFY=NEVER"), "Неверный адрес получателя: b@z>NOTIFY=NEVER");
}

TEST(SmtpMessage, RecipientsDateAndHeaderTexts) {
  // Blanks and tabs around an address go, and the empty entries from ";;" and the trailing ";" are
  // dropped; order is kept.
  EXPECT_EQ(RecipientAddresses(" a@x ;\tb@y;;c@z; "), (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  EXPECT_EQ(RecipientCommands({"a@x", "b@y"}), "RCPT TO: <a@x>\r\nRCPT TO: <b@y>\r\n");
  EXPECT_EQ(DateLine({2026, 3, 7, 9, 5, 1}, 180), "Date: 7 Mar 2026 09:05:01 +0300\r\n");
  // The offset is in minutes, and its sign applies to hours and minutes together: -210 is 3 h 30
  // min behind, so -0330. The clock time is printed as given, without conversion.
  EXPECT_EQ(DateLine({2007, 12, 19, 23, 0, 0}, -210), "Date: 19 Dec 2007 23:00:00 -0330\r\n");
  EXPECT_EQ(HeaderText("report.csv"), "report.csv");
  EXPECT_EQ(HeaderText("Отчёт"), "=?UTF-8?B?0J7RgtGH0ZHRgg==?=");
  EXPECT_EQ(HeaderText("a\r\nBcc: x"), "=?UTF-8?B?YQ0KQmNjOiB4?=") << "a name cannot add a header line";
  std::string longName;
  for (int i = 0; i < 30; ++i) longName += "Ж";  // 60 bytes: two words, none splitting a letter
  // 44 bytes are 22 whole letters and encode to 60 characters, 72 with the wrapper, within the 75
  // an encoded word may have. 45 bytes would also fit, but would cut a letter in half. Each word
  // is padded by itself, and the blank after the break marks a continuation line.
  EXPECT_EQ(HeaderText(longName), "=?UTF-8?B?" + Base64(longName.substr(0, 44)) + "?=\r\n =?UTF-8?B?" +
                                      Base64(longName.substr(44)) + "?=");
}

TEST(SmtpMessage, HeadLinesStayShortHoweverManyRecipients) {
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("office.number" + std::to_string(i) + "@tarnvik.test");
  const std::string head = MessageHead("agent@tarnvik.test", "report.csv", "report.csv", many, {2026, 3, 7, 9, 5, 1}, 0);
  std::size_t longest = 0;
  // Measures each line without its CR LF; start then skips those two bytes.
  for (std::size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 78u);
  // Two recipients make a first line of 65 characters, and a third would take it to 96, so the
  // list breaks after the comma. The leading blank keeps the next line part of the To header.
  EXPECT_NE(head.find("To: <office.number0@tarnvik.test>, <office.number1@tarnvik.test>,\r\n <office.number2"),
            std::string::npos);
  // The last recipient has no comma, and the next header must follow directly: an empty line here
  // would end the headers.
  EXPECT_NE(head.find("<office.number59@tarnvik.test>\r\nMIME-Version"), std::string::npos);
  const std::string one = MessageHead("a@x", "f", "f", {"b@y"}, {2026, 3, 7, 9, 5, 1}, 0);
  EXPECT_NE(one.find("\r\nTo: <b@y>\r\nMIME-Version"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
