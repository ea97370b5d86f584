/*
 * Turns requests into packet bytes and a server's bytes back into fields, with numbers high byte
 * first. A request grows by appending fields to one string, and its length goes in last, when
 * Bytes is called. On the way in, WholePacketLength tells how much of a buffer forms the first
 * packet; that packet without its four length bytes goes to ParseVersion or ParseReply, which walk
 * it with a Reader. A Reply holds views into the packet and is usable only while those bytes stay
 * unchanged, whereas ParseVersion copies its strings.
 */
#include "net/sftp_wire.h"

namespace tarnvik::sftp {

namespace {

constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrOwners = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrTimes = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;
// Each extended attribute takes at least its two lengths: a count past what the packet could
// hold is refused before any is read.
constexpr std::size_t kMinExtendedAttributeBytes = 8;

// Reads fields off the front of a packet; once one does not fit, every later read fails.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool U8(std::uint8_t& value) {
    if (rest_.size() < 1) return false;
    value = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool U32(std::uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = 0;
    // The unsigned cast keeps a byte of 0x80 or more from spreading its sign over the higher bits;
    // 00 00 01 02 gives 258.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(rest_[i]);
    rest_.remove_prefix(4);
    return true;
  }
  bool U64(std::uint64_t& value) {
    std::uint32_t high = 0, low = 0;
    if (!U32(high) || !U32(low)) return false;
    value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
  }
  bool Text(std::string_view& value) {
    std::uint32_t length = 0;
    // The length is compared with the bytes left before anything is cut off, so a false one cannot
    // reach past the packet. A length of 0 is valid and gives an empty view.
    if (!U32(length) || length > rest_.size()) return false;
    value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }
  bool Attrs(Attributes& a) {
    std::uint32_t flags = 0, ignored = 0;
    if (!U32(flags)) return false;
    a = {};
    if ((flags & kAttrSize) != 0) {
      if (!U64(a.size)) return false;
      a.hasSize = true;
    }
    // Owners are not kept but must be read past: fields carry no tags, and the next begins where
    // the last ended.
    if ((flags & kAttrOwners) != 0 && (!U32(ignored) || !U32(ignored))) return false;
    if ((flags & kAttrPermissions) != 0) {
      if (!U32(a.permissions)) return false;
      a.hasPermissions = true;
    }
    if ((flags & kAttrTimes) != 0) {
      if (!U32(ignored) || !U32(a.mtime)) return false;
      a.hasTimes = true;
    }
    if ((flags & kAttrExtended) != 0) {
      std::uint32_t count = 0;
      // Dividing keeps the check free of overflow: with 20 bytes left a count of 2 passes and 3 is
      // refused.
      if (!U32(count) || count > rest_.size() / kMinExtendedAttributeBytes) return false;
      std::string_view skipped;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (!Text(skipped) || !Text(skipped)) return false;
      }
    }
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void PutU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

Request::Request(std::uint8_t type, std::uint32_t id) {
  bytes_.assign(4, '\0');
  bytes_.push_back(static_cast<char>(type));
  PutU32(bytes_, id);
}

Request& Request::U32(std::uint32_t value) {
  PutU32(bytes_, value);
  return *this;
}

Request& Request::U64(std::uint64_t value) {
  PutU32(bytes_, static_cast<std::uint32_t>(value >> 32));
  PutU32(bytes_, static_cast<std::uint32_t>(value));
  return *this;
}

Request& Request::Text(std::string_view value) {
  PutU32(bytes_, static_cast<std::uint32_t>(value.size()));
  bytes_.append(value);
  return *this;
}

Request& Request::SizeAttributes(std::uint64_t size) { return U32(kAttrSize).U64(size); }

Request& Request::PermissionAttributes(std::uint32_t mode) { return U32(kAttrPermissions).U32(mode); }

// The length leaves out its own four bytes: a request of type and id alone is 9 bytes and carries
// 5. It is computed anew on each call, so fields may still be added after one. The reference is to
// the request's own string and must not outlive it.
const std::string& Request::Bytes() {
  const std::uint32_t length = static_cast<std::uint32_t>(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
  return bytes_;
}

std::string InitPacket() {
  std::string out;
  // INIT has no request id: 5 is the type byte plus the four of the version.
  PutU32(out, 5);
  out.push_back(static_cast<char>(kInit));
  PutU32(out, kVersion);
  return out;
}

long WholePacketLength(std::string_view buffer) {
  std::uint32_t length = 0;
  if (!Reader(buffer).U32(length)) return 0;
  // Judged as soon as the four length bytes are there, so an oversized packet is refused without
  // waiting for its body. A length of 5 needs 9 bytes in buffer; with 8 the result is still 0.
  if (length == 0 || length > kMaxPacketBytes) return -1;
  const std::size_t whole = static_cast<std::size_t>(length) + 4;
  return buffer.size() >= whole ? static_cast<long>(whole) : 0;
}

bool ParseReply(std::string_view packet, Reply& reply) {
  Reader in(packet);
  reply = {};
  if (!in.U8(reply.type) || !in.U32(reply.id)) return false;
  switch (reply.type) {
    case kStatus: {
      if (!in.U32(reply.status)) return false;
      // Servers of the protocol's first drafts send the code alone.
      std::string_view language;
      if (in.AtEnd()) return true;
      return in.Text(reply.message) && (in.AtEnd() || in.Text(language));
    }
    case kHandle:
      return in.Text(reply.handle) && !reply.handle.empty();
    case kData:
      return in.Text(reply.data);
    case kAttrs:
      return in.Attrs(reply.attributes);
    case kName: {
      std::uint32_t count = 0;
      // Each name takes at least its two lengths and its attribute flags.
      if (!in.U32(count) || count > kMaxNamesPerPacket || count > packet.size() / 12) return false;
      // The check above bounds this: a 120-byte packet can claim at most 10 names, so a false
      // count cannot make the reservation large.
      reply.names.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view name, longName;
        Attributes a;
        if (!in.Text(name) || !in.Text(longName) || !in.Attrs(a)) return false;
        reply.names.emplace_back(name, a);
      }
      return true;
    }
    case kExtendedReply:
      return true;
    default:
      return false;
  }
}

bool ParseVersion(std::string_view packet, std::uint32_t& version,
                  std::vector<std::pair<std::string, std::string>>& extensions) {
  Reader in(packet);
  extensions.clear();
  std::uint8_t type = 0;
  if (!in.U8(type) || type != kVersionReply || !in.U32(version)) return false;
  while (!in.AtEnd()) {
    std::string_view name, data;
    if (!in.Text(name) || !in.Text(data)) return false;
    // Extensions past the cap are still read, so a malformed one fails the packet, but they are
    // not kept.
    if (extensions.size() < kMaxExtensions) extensions.emplace_back(name, data);
  }
  return true;
}

}  // namespace tarnvik::sftp
