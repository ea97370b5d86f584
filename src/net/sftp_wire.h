#pragma once
// The SSH file transfer protocol, version 3, as bytes: the requests the client sends, and a
// bounded reader of the server's packets. Pure functions; nothing here touches a channel.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::sftp {

constexpr std::uint32_t kVersion = 3;
// The largest packet taken from a server (OpenSSH's own limit on a message); a longer one
// ends the session.
constexpr std::size_t kMaxPacketBytes = 256 * 1024;
// The most names one NAME packet may carry, and extensions one VERSION may announce.
constexpr std::uint32_t kMaxNamesPerPacket = 4096;
constexpr std::size_t kMaxExtensions = 64;

enum Packet : std::uint8_t {
  kInit = 1,
  kVersionReply = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kFstat = 8,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum Status : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kUnsupported = 8,
};

enum OpenFlags : std::uint32_t {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenCreate = 0x08,
  kOpenTruncate = 0x10,
};

constexpr const char* kPosixRename = "posix-rename@openssh.com";

struct Attributes {
  bool hasSize = false;
  std::uint64_t size = 0;
  bool hasPermissions = false;
  std::uint32_t permissions = 0;
  bool hasTimes = false;
  std::uint32_t mtime = 0;
  // Only a file the server calls regular (by its mode bits) is one.
  bool Regular() const { return hasPermissions && (permissions & 0170000u) == 0100000u; }
};

// One request as a whole packet (its length first), built field by field.
class Request {
 public:
  Request(std::uint8_t type, std::uint32_t id);
  Request& U32(std::uint32_t value);
  Request& U64(std::uint64_t value);
  Request& Text(std::string_view value);  // an SSH string: its length, then the bytes
  // Attributes with only the size set (a truncation), or none.
  Request& SizeAttributes(std::uint64_t size);
  Request& NoAttributes() { return U32(0); }
  Request& PermissionAttributes(std::uint32_t mode);
  // The packet with its length filled in.
  const std::string& Bytes();

 private:
  std::string bytes_;
};

std::string InitPacket();

// The length of the whole first packet in buffer (its 4 length bytes included) once it is
// all there: > 0; 0 when more bytes are needed; -1 for a length past kMaxPacketBytes or empty.
long WholePacketLength(std::string_view buffer);

// A server packet read: the type, and for the answers to a request its id and fields.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t status = 0;    // kStatus
  std::string_view message;    // kStatus: the server's text
  std::string_view handle;     // kHandle
  std::string_view data;       // kData
  Attributes attributes;       // kAttrs
  std::vector<std::pair<std::string_view, Attributes>> names;  // kName: file name and attributes
};

// Reads one packet (its length bytes left off). False for one malformed or truncated; the
// views point into packet.
bool ParseReply(std::string_view packet, Reply& reply);

// The server's VERSION packet (its length bytes left off): its version and the names and
// data of the extensions it offers (at most kMaxExtensions). False for anything else.
bool ParseVersion(std::string_view packet, std::uint32_t& version,
                  std::vector<std::pair<std::string, std::string>>& extensions);

}  // namespace tarnvik::sftp
