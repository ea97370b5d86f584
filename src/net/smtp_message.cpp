/*
 * Composes the text of one mail message for SMTP and checks the addresses that go into it.
 * RecipientAddresses splits the recipients text into the list that AddressRefusal tests and that
 * RecipientCommands and MessageHead take. A whole message is MessageHead, the attachment through
 * Base64Stream (Add for each block, then one Finish) and MessageEnd. Addresses and the message id
 * are written as given, so the address check has to come first, while subject and attachment name
 * are encoded where needed.
 */
#include "net/smtp_message.h"

#include "common/text_format.h"
#include "platform/url.h"

namespace tarnvik {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// count is 1 to 3 and only that many bytes are read, which lets Finish pass the two-byte pending_.
// The bytes fill 24 bits from the top, missing ones as zero, and '=' stands for characters without
// data: the single byte 0x4D gives the six-bit values 19 and 16, so "TQ==".
void EncodeTriple(const unsigned char* in, std::size_t count, char* out) {
  const unsigned v = (in[0] << 16) | (count > 1 ? in[1] << 8 : 0) | (count > 2 ? in[2] : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = count > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = count > 2 ? kAlphabet[v & 63] : '=';
}

// The text part's body: "Это сообщение отправлено автоматически программой Tarnvik." and
// CR LF, 60 bytes in KOI8-R, in base64, broken at 76 characters like the attachment.
const char kTextPart[] =
    "/NTPINPPz8Ldxc7JxSDP1NDSwdfMxc7PIMHX1M/NwdTJ3sXTy8kg0NLPx9LBzc3PyiBUYXJudmlr\r\nLg0K";

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// CR, LF and tab are not plain, so a text with a line break gets encoded and cannot begin a header
// line of its own. An empty text is plain.
bool PlainHeaderText(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) return false;
  }
  // An ASCII text that merely looks like an encoded word would be decoded by the reader.
  return text.find("=?") == std::string_view::npos;
}

// A parameter value that may stand in quotes as it is.
bool PlainParameter(std::string_view text) { return PlainHeaderText(text) && text.find_first_of("\"\\") == text.npos; }

// RFC 2231: charset, empty language, then the bytes with everything but attribute-chars escaped.
std::string ExtendedParameter(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "UTF-8''";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The apostrophe, '*' and '%' must not pass here, since the extended syntax itself uses them.
    // The letter Я, bytes D0 AF, comes out as %D0%AF.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_' || c == '!' || c == '~' || c == '+' || c == '$' || c == '&';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// A stray continuation byte counts as one, so malformed text still moves HeaderText forward.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  char quad[4];
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    EncodeTriple(p + i, std::min<std::size_t>(3, bytes.size() - i), quad);
    out.append(quad, 4);
  }
  return out;
}

// column_ outlives the call, which keeps line lengths right across blocks. 76 is a multiple of
// four, so breaks fall between quads.
void Base64Stream::Put(const char* quad, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    // The break comes before a line's first character, so the stream never ends in one.
    if (column_ == kBase64LineLength) {
      out += "\r\n";
      column_ = 0;
    }
    out += quad[i];
    ++column_;
  }
}

// Between calls pendingCount_ is 0 to 2, as much as pending_ can hold. Four bytes and then five
// give one quad with a byte left over, then two quads: 12 characters, the same as nine bytes at
// once.
std::string Base64Stream::Add(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 * (kBase64LineLength + 2) / kBase64LineLength + 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  char quad[4];
  if (pendingCount_ > 0) {
    unsigned char triple[3] = {pending_[0], pending_[1], 0};
    while (pendingCount_ < 3 && i < bytes.size()) triple[pendingCount_++] = p[i++];
    // The block was too short to complete the triple. Its bytes wait too, because padding may
    // stand only at the end of the stream.
    if (pendingCount_ < 3) {
      pending_[0] = triple[0];
      pending_[1] = triple[1];
      return out;
    }
    EncodeTriple(triple, 3, quad);
    Put(quad, 4, out);
    pendingCount_ = 0;
  }
  for (; i + 3 <= bytes.size(); i += 3) {
    EncodeTriple(p + i, 3, quad);
    Put(quad, 4, out);
  }
  while (i < bytes.size()) pending_[pendingCount_++] = p[i++];
  return out;
}

// Must follow the last block, or up to two bytes would be lost. With nothing pending the result is
// empty.
std::string Base64Stream::Finish() {
  std::string out;
  if (pendingCount_ > 0) {
    char quad[4];
    EncodeTriple(pending_, pendingCount_, quad);
    Put(quad, 4, out);
  }
  pendingCount_ = 0;
  column_ = 0;
  return out;
}

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool IsAtext(char c) {
  return IsAlpha(c) || IsDigitChar(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsDotString(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The last character is known not to be a dot, so text[i + 1] exists whenever text[i] is one.
    if (text[i] == '.' ? text[i + 1] == '.' : !IsAtext(text[i])) return false;
  }
  return true;
}

bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      const auto next = static_cast<unsigned char>(text[++i]);
      // An escaped character in the last position is the closing quote itself, which leaves the
      // string unclosed.
      if (i + 1 >= text.size() || next < 32 || next > 126) return false;
    } else if (c < 32 || c > 126 || c == '"') {
      return false;
    }
  }
  return true;
}

bool IsDomain(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // An empty label comes from a leading, doubled or trailing dot. A name without dots is one
    // label and can pass.
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAlpha(c) && !IsDigitChar(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsIpv4Literal(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    // Stopping at three digits keeps value below 1000. A fourth digit then fails the test for '.'
    // or, in the last part, the test for the end of the text.
    for (; i < text.size() && IsDigitChar(text[i]) && digits < 3; ++i, ++digits) value = value * 10 + (text[i] - '0');
    if (digits == 0 || value > 255) return false;
    if (++parts < 4 && (i >= text.size() || text[i++] != '.')) return false;
  }
  return i == text.size();
}

bool IsAddressLiteral(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.substr(0, 5) == "IPv6:") return IsIpv6Address(std::string(inner.substr(5)));
  return IsIpv4Literal(inner);
}

std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 300)) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 letters stay legible in the refusal.
    out += byte < 32 || byte == 127 ? Format("\\x%02X", byte) : std::string(1, c);
  }
  return out;
}

}  // namespace

bool IsMailbox(std::string_view address) {
  if (address.size() > 254) return false;
  // The last '@' divides the parts, because a quoted local part may contain one and a domain may
  // not.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.size() > 64 || !(IsDotString(local) || IsQuotedString(local))) return false;
  return IsDomain(domain) || IsAddressLiteral(domain);
}

std::string AddressRefusal(std::string_view sender, std::string_view recipients) {
  if (!IsMailbox(sender)) return Format("Неверный адрес отправителя: %s", Shown(sender).c_str());
  for (const auto& address : RecipientAddresses(recipients)) {
    if (!IsMailbox(address)) return Format("Неверный адрес получателя: %s", Shown(address).c_str());
  }
  return {};
}

std::vector<std::string> RecipientAddresses(std::string_view recipients) {
  std::vector<std::string> out;
  std::string current;
  for (char c : recipients) {
    // Only spaces and tabs are dropped. A CR or LF stays in the address, where IsMailbox refuses
    // it.
    if (c == ' ' || c == '\t') continue;
    if (c == ';') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string RecipientCommands(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) out += "RCPT TO: <" + a + ">\r\n";
  return out;
}

std::string DateLine(const LocalTime& t, int zoneMinutes) {
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Jan";
  // The sign is printed on its own, so the division works on the absolute value: -210 becomes 210,
  // then 3 and 30, printed as -0330.
  const int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
  return Format("Date: %d %s %d %.2d:%.2d:%.2d %c%.2d%.2d\r\n", t.day, month, t.year, t.hour, t.minute, t.second,
                zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
}

std::string HeaderText(std::string_view text) {
  if (PlainHeaderText(text)) return std::string(text);
  // Encoded words of at most 45 bytes (75 characters with their frame), never splitting a
  // character, one per folded line.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      const std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(text[end]));
      // Stops before the character that would pass 45 bytes: 23 two-byte letters make one word of
      // 44 bytes and one of 2.
      if (end + n - i > 45) break;
      end += n;
    }
    if (end == i) end = std::min(text.size(), i + 45);
    // Readers drop the blank between neighbouring encoded words, so the pieces join without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string MessageHead(const std::string& sender, const std::string& subject, const std::string& attachmentName,
                        const std::vector<std::string>& recipients, const LocalTime& time, int zoneMinutes,
                        const std::string& messageId) {
  // A long list is folded between addresses: servers cut or refuse lines past 998 octets.
  std::string to = "To: ";
  std::size_t column = to.size();
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const std::string address = "<" + recipients[i] + ">" + (i + 1 < recipients.size() ? "," : "");
    // The 1 is the space before the address. With three entries of 36 characters, brackets and
    // comma included, the first ends at column 40; the second would reach 77 and moves to a new
    // line, ending at 37; the third reaches 74 and stays there.
    if (i > 0 && column + 1 + address.size() > 76) {
      to += "\r\n";
      column = 0;
    }
    if (i > 0) {
      to += ' ';
      ++column;
    }
    to += address;
    column += address.size();
  }
  std::string head = DateLine(time, zoneMinutes);
  if (!messageId.empty()) head += "Message-ID: " + messageId + "\r\n";
  head += "From: <" + sender + ">\r\nSubject: " + HeaderText(subject) + "\r\n" + to + "\r\n";
  // Both parts are base64, so 7bit holds for the whole. The boundary cannot occur in their data: a
  // delimiter line starts with "--", and '-' is not in kAlphabet.
  head += "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 7bit\r\nContent-Type: multipart/mixed; boundary=\"" +
          kMimeBoundary + "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + kMimeBoundary +
          "\r\nContent-Type: text/plain; charset=\"koi8-r\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kTextPart +
          "\r\n\r\n--" + kMimeBoundary + "\r\n";
  if (PlainParameter(attachmentName)) {
    head += "Content-Type: application/octet-stream; name=\"" + attachmentName + "\"\r\n";
  } else {
    const std::string name = ExtendedParameter(attachmentName);
    head += "Content-Type: application/octet-stream; name*=" + name +
            "\r\nContent-Disposition: attachment; filename*=" + name + "\r\n";
  }
  head += "Content-Transfer-Encoding: base64\r\n\r\n";
  return head;
}

// Base64Stream ends without a line break, so the first CR LF here ends the attachment's last line.
// The final one puts the dot of kEndOfData at the start of a line.
std::string MessageClose() { return "\r\n\r\n--" + kMimeBoundary + "--\r\n\r\n\r\n"; }

// Base64 has no '.', so no line of the attachment can be taken for the end mark.
std::string MessageEnd() { return MessageClose() + kEndOfData; }

}  // namespace tarnvik
