// The SSH file transfer protocol's bytes: what the client sends, and what it takes from a server.
#include <gtest/gtest.h>

#include <string>

#include "net/sftp_wire.h"

namespace tarnvik::sftp {
namespace {

// The cast keeps the low eight bits of each shift, so the top byte comes first: 1234 (0x04D2)
// gives 00 00 04 D2. The braces list characters, so zero bytes stay in the string.
std::string U32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Str(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())) + s; }
// Type byte and id only. The length in front is added by the caller where it is needed:
// WholePacketLength reads it, ParseReply takes the packet without it.
std::string Head(Packet type, std::uint32_t id) { return std::string(1, static_cast<char>(type)) + U32(id); }

TEST(SftpWire, RequestsCarryTheirLengthAndFieldsInNetworkOrder) {
  Request write(kWrite, 7);
  write.Text("h1").U64(0x0102030405060708ULL).Text("data");
  // Five bytes of head, six for "h1" with its length, eight for the number and eight for "data"
  // make 27. The prefix must hold that 27 and leave out its own four bytes.
  const std::string expected = Head(kWrite, 7) + Str("h1") + "\x01\x02\x03\x04\x05\x06\x07\x08" + Str("data");
  EXPECT_EQ(write.Bytes(), U32(static_cast<std::uint32_t>(expected.size())) + expected);
  // This packet has no id: the 5 counts one type byte and four bytes of version.
  EXPECT_EQ(InitPacket(), U32(5) + "\x01" + U32(3));
  Request truncate(kFsetstat, 1);
  truncate.Text("h").SizeAttributes(5);
  // Past the length prefix, flag word 1 announces the size alone, sent as 64 bits in two halves,
  // high half first.
  EXPECT_EQ(truncate.Bytes().substr(4), Head(kFsetstat, 1) + Str("h") + U32(1) + U32(0) + U32(5));
}

TEST(SftpWire, APacketIsTakenOnlyWhenWholeAndWithinTheCap) {
  // The prefix says 5, but the result counts its four bytes too, hence 9 below. 0 asks for more
  // bytes and -1 refuses the announced length.
  const std::string packet = U32(5) + Head(kStatus, 1);
  EXPECT_EQ(WholePacketLength(""), 0);
  EXPECT_EQ(WholePacketLength(packet.substr(0, 3)), 0);
  EXPECT_EQ(WholePacketLength(packet.substr(0, 8)), 0);
  EXPECT_EQ(WholePacketLength(packet), 9);
  EXPECT_EQ(WholePacketLength(packet + "next"), 9);
  EXPECT_EQ(WholePacketLength(U32(0)), -1);
  // Only the prefix has arrived here, so the cap is judged before any body: the largest length
  // waits, one more is refused at once.
  EXPECT_EQ(WholePacketLength(U32(static_cast<std::uint32_t>(kMaxPacketBytes))), 0);
  EXPECT_EQ(WholePacketLength(U32(static_cast<std::uint32_t>(kMaxPacketBytes + 1))), -1);
  EXPECT_EQ(WholePacketLength(U32(0xffffffffu)), -1);
}

TEST(SftpWire, RepliesAreReadOrRefusedWhole) {
  // Flags 0xf announce size, owner and group, mode, and times, in that order. The size takes two
  // words (0, 1234) and the mode is octal. Cut to 10 bytes, the block ends inside the size.
  const std::string attrs = U32(0x0000000f) + U32(0) + U32(1234) + U32(0) + U32(0) + U32(0100644) + U32(1) +
                            U32(1700000000);
  struct Case {
    const char* what;
    std::string packet;
    bool ok;
  } cases[] = {
      {"status with text", Head(kStatus, 3) + U32(kNoSuchFile) + Str("No such file") + Str("en"), true},
      {"status of an early draft: the code alone", Head(kStatus, 3) + U32(kEof), true},
      {"handle", Head(kHandle, 3) + Str("abc"), true},
      {"an empty handle", Head(kHandle, 3) + Str(""), false},
      {"data", Head(kData, 3) + Str("bytes"), true},
      {"data longer than the packet", Head(kData, 3) + U32(100) + "short", false},
      {"attributes", Head(kAttrs, 3) + attrs, true},
      {"attributes cut short", Head(kAttrs, 3) + attrs.substr(0, 10), false},
      {"extended attributes past the packet", Head(kAttrs, 3) + U32(0x80000000u) + U32(1000000), false},
      {"two names", Head(kName, 3) + U32(2) + Str("a") + Str("-rw a") + attrs + Str("b") + Str("-rw b") + U32(0),
       true},
      {"more names than the packet holds", Head(kName, 3) + U32(1000) + Str("a") + Str("a") + U32(0), false},
      {"a type no server sends", Head(kOpen, 3), false},
      {"no id", std::string(1, static_cast<char>(kStatus)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r;
    EXPECT_EQ(ParseReply(c.packet, r), c.ok);
    // Fields are checked only after a successful parse; a refused packet promises nothing about
    // them.
    if (c.ok) {
      EXPECT_EQ(r.id, 3u);
    }
  }
  Reply r;
  ASSERT_TRUE(ParseReply(Head(kAttrs, 3) + attrs, r));
  EXPECT_TRUE(r.attributes.hasSize && r.attributes.hasTimes && r.attributes.Regular());
  EXPECT_EQ(r.attributes.size, 1234u);
  EXPECT_EQ(r.attributes.mtime, 1700000000u);
  // The second entry's flag word is 0, so no attribute fields follow it.
  const std::string names = Head(kName, 3) + U32(2) + Str("a") + Str("") + attrs + Str("b") + Str("") + U32(0);
  ASSERT_TRUE(ParseReply(names, r));
  ASSERT_EQ(r.names.size(), 2u);
  EXPECT_EQ(r.names[0].first, "a");
  EXPECT_TRUE(r.names[0].second.Regular());
  EXPECT_FALSE(r.names[1].second.Regular()) << "no mode bits: not known to be a file";
  // A folder is no file.
  ASSERT_TRUE(ParseReply(Head(kAttrs, 3) + U32(4) + U32(040755), r));
  // Flag 4 brings the mode alone; 040755 carries the directory type where 0100644 marks a regular
  // file.
  EXPECT_FALSE(r.attributes.Regular());
}

TEST(SftpWire, TheVersionNamesTheServersExtensions) {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> ext;
  ASSERT_TRUE(ParseVersion("\x02" + U32(3) + Str(kPosixRename) + Str("1") + Str("statvfs@openssh.com") + Str("2"),
                           version, ext));
  EXPECT_EQ(version, 3u);
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0], (std::pair<std::string, std::string>{kPosixRename, "1"}));
  // Extensions come as name and data pairs, so a name at the end of the packet without its data
  // fails the whole parse.
  EXPECT_FALSE(ParseVersion("\x02" + U32(3) + Str("name-without-data"), version, ext));
  EXPECT_FALSE(ParseVersion(Head(kStatus, 0), version, ext));
}

}  // namespace
}  // namespace tarnvik::sftp
