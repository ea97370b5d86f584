#include "run/transfer_record.h"

#include <string_view>

#include "platform/atomic_file.h"
#include "platform/file_times.h"
#include "platform/files.h"

namespace tarnvik {

namespace {

constexpr std::string_view kHeader = "tarnvik-record 1";
// A record is a few short lines; anything longer is not ours.
constexpr std::int64_t kMaxRecordBytes = 8 * 1024;

bool ParseNumber(const std::string& text, std::int64_t& value) {
  if (text.empty() || text.size() > 18) return false;  // never past what int64 holds
  bool negative = text[0] == '-';
  std::int64_t v = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative && text.size() == 1) return false;
  value = negative ? -v : v;
  return true;
}

// A record is written through one name of its own, so that what a kill during the write
// left behind goes with the record.
std::string TemporaryOf(const std::string& record) { return record + kRecordTemporarySuffix; }

}  // namespace

bool TransferRecord::SameTransfer(const TransferRecord& now) const {
  // A record of an older version has no role; one that has must be of the same side.
  const bool sameRole = role.empty() || now.role.empty() || role == now.role;
  return sameRole && peer == now.peer && source == now.source && part == now.part && target == now.target &&
         size >= 0 && size == now.size && stamp == now.stamp;
}

std::string RecordPathOf(const std::string& file) { return file + kRecordSuffix; }

bool ReadRecord(const std::string& path, TransferRecord& record) {
  File file;
  if (!file.Open(path, FileMode::Read, false)) return false;
  const std::int64_t length = file.Length();
  if (length <= 0 || length > kMaxRecordBytes) return false;
  std::string text(static_cast<std::size_t>(length), '\0');
  if (file.Read(text.data(), text.size()) != length) return false;
  TransferRecord r;
  bool header = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // a record always ends its last line
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "peer") r.peer = value;
    else if (key == "source") r.source = value;
    else if (key == "part") r.part = value;
    else if (key == "target") r.target = value;
    else if (key == "stamp") r.stamp = value;
    else if (key == "size" && !ParseNumber(value, r.size)) return false;
    else if (key == "finishing") r.finishing = value == "1";
    else if (key == "role") r.role = value;
  }
  if (!header) return false;
  record = r;
  return true;
}

bool WriteRecord(const std::string& path, const TransferRecord& r) {
  // A line break inside a name would make a second line of its own; such a transfer goes
  // without a record, and so is never resumed.
  for (const std::string* field : {&r.peer, &r.source, &r.part, &r.target, &r.stamp, &r.role}) {
    if (field->find_first_of("\r\n") != std::string::npos) {
      DeleteRecord(path);
      return false;
    }
  }
  std::string text(kHeader);
  text += "\npeer " + r.peer + "\nsource " + r.source + "\npart " + r.part + "\ntarget " + r.target +
          "\nsize " + std::to_string(r.size) + "\nstamp " + r.stamp + "\nfinishing " + (r.finishing ? "1" : "0") +
          "\n";
  if (!r.role.empty()) text += "role " + r.role + "\n";
  return WriteFileAtomically(path, text, 0600, TemporaryOf(path));
}

void DeleteRecord(const std::string& path) {
  DeleteFileAt(path);
  DeleteFileAt(TemporaryOf(path));
}

bool LocalIdentity(const std::string& path, std::int64_t& size, std::string& stamp) {
  File file;
  if (!file.Open(path, FileMode::Read, false)) return false;
  size = file.Length();
  const std::int64_t time = FileModificationTime(file);
  if (size < 0 || time < 0) return false;
  stamp = std::to_string(time);
  return true;
}

bool RecordHoldsLocalSource(const TransferRecord& record, const std::string& leftover) {
  std::int64_t size = -1;
  std::string stamp;
  return record.source == leftover && record.size >= 0 && LocalIdentity(leftover, size, stamp) &&
         size == record.size && stamp == record.stamp;
}

bool TargetNameHeldAsSource(const std::string& target) {
  const std::string part = TempName(target);
  const auto holds = [&](const std::string& recorded) {
    TransferRecord record;
    return ReadRecord(RecordPathOf(recorded), record) && record.role == kRoleSource &&
           RecordHoldsLocalSource(record, part);
  };
  // A packed upload's source in transfer is X.zip.tarnvik, recorded beside X.
  return holds(target) || (HasSuffix(target, kZipSuffix) && holds(WithoutSuffix(target, kZipSuffix)));
}

}  // namespace tarnvik
