// Files beyond 4 GiB, where a 32-bit size or offset anywhere on the way would show: sparse
// files, so the tests write only the bytes they check.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/wildcard.h"
#include "net/ftp_client.h"
#include "platform/files.h"
#include "run/local_copy.h"
#include "run/reports.h"
#include "run/transfer_record.h"
#include "support/ftp_task.h"

namespace tarnvik {
namespace {

using test::FtpSite;
using test::NamesIn;
using test::PatternBytes;
using test::ReadFileAt;
using test::WriteSparseFile;
using Names = std::vector<std::string>;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kBig = 5 * kGiB;
// Bytes just past 4 GiB, where a 32-bit offset would wrap to the file's start.
constexpr std::int64_t kMarkAt = 4 * kGiB + 1234;

// Collects the wparam of each progress message, which is the percentage shown, so a test can check
// the first value, the last one and the order.
std::vector<std::int64_t> Percents(const test::RecordingTarget& target) {
  std::vector<std::int64_t> out;
  for (const auto& m : target.of(WM_TASK_PROGRESS)) out.push_back(m.wparam);
  return out;
}

TEST(LargeFiles, ALocalCopyOfA5GiBFileKeepsItsLengthAndItsBytesPast4GiB) {
  test::TempDir dir;
  test::RecordingTarget target;
  StopFlag stop{0};
  const std::string tail = PatternBytes(100000, 3);
  const std::string mark = PatternBytes(777, 4);
  // The file is first made 100,000 bytes short of 5 GiB, 5,368,609,120 bytes in all, and apart
  // from the mark it is a hole that reads as zeros. The tail is appended below through File, so
  // the agent's own seek and write also have to work past 4 GiB.
  WriteSparseFile(dir / "big.bin", kBig - static_cast<std::int64_t>(tail.size()), kMarkAt, mark);
  {
    File f;
    ASSERT_TRUE(f.Open(dir / "big.bin", FileMode::WriteExisting, false));
    ASSERT_TRUE(f.SeekToEnd());
    ASSERT_TRUE(f.Write(tail.data(), tail.size()));
  }
  // Checked before the copy runs: if SeekToEnd had landed at a wrapped offset, the tail would lie
  // inside the file and the length would still be short.
  ASSERT_EQ(FileLength(dir / "big.bin"), kBig);
  const auto found = FindMatches(dir / "*.bin");
  ASSERT_EQ(found.size(), 1u) << "the folder listing takes a file beyond 4 GiB";

  TransferRequest request;
  ASSERT_TRUE(CrackTaskUrl("file:" + dir / "big.bin", request.from));
  ASSERT_TRUE(CrackTaskUrl("file:" + dir / "copy.bin", request.to));
  request.copy = true;
  RunContext context;
  context.window = target.window();
  context.stop = &stop;
  ASSERT_EQ(CopyLocalFile(request, context), Outcome::Done) << ::testing::PrintToString(target.texts(WM_LOG_TEXT));
  EXPECT_EQ(FileLength(dir / "copy.bin"), kBig);
  EXPECT_EQ(ReadFileAt(dir / "copy.bin", kMarkAt, mark.size()), mark);
  // Ten bytes more than the tail are asked for, so the comparison also fails if anything follows
  // the tail in the copy.
  EXPECT_EQ(ReadFileAt(dir / "copy.bin", kBig - static_cast<std::int64_t>(tail.size()), tail.size() + 10), tail);
  // Offset 4 GiB + 1234 cut to 32 bits is 1234. The source has only zeros there, so finding the
  // mark at that place would mean a wrapped write.
  EXPECT_EQ(ReadFileAt(dir / "copy.bin", 1234, mark.size()), std::string(mark.size(), '\0'))
      << "the bytes past 4 GiB did not wrap to the start";
  const auto percents = Percents(target);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "progress never runs backwards past 4 GiB";
  // A byte count kept in 32 bits would be back at 0 after 4 GiB, so the report of exactly 80 shows
  // that the sum is done in 64 bits.
  EXPECT_NE(std::find(percents.begin(), percents.end(), 80), percents.end()) << "4 GiB of 5 is 80 %";
}

// Adds nothing to the fixture it extends; it only gives these tests a suite name of their own.
class LargeFtpFiles : public test::FtpTaskTest {};

// What an earlier run of this agent left of the transfer: the record that ties the part to
// its source, as the executors write it.
TransferRecord RecordOf(const FtpSite& site, const std::string& source, const std::string& part,
                        const std::string& target, bool remoteSource) {
  TransferRecord r;
  r.peer = "127.0.0.1:" + site.port;
  r.source = source;
  r.part = part;
  r.target = target;
  // Size and stamp are asked of the side that holds the source: the server for a download, the
  // local disk for an upload. The source must therefore exist before this is called. The checks
  // are EXPECT and not ASSERT because ASSERT returns without a value and cannot stand in a
  // function that returns one.
  if (remoteSource) {
    CFtpClient ftp;
    EXPECT_EQ(ftp.Connect("127.0.0.1", true, site.user, site.password, site.port), 0);
    EXPECT_EQ(ftp.GetSize(source, r.size), 0);
    EXPECT_EQ(ftp.GetModificationTime(source, r.stamp), 0);
    ftp.Quit();
  } else {
    EXPECT_TRUE(LocalIdentity(source, r.size, r.stamp));
  }
  return r;
}

// The part already on the other side ends 100 KiB short of 5 GiB; only the rest travels.
TEST_F(LargeFtpFiles, TransfersResumeFromOffsetsBeyond4GiB) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string tail = PatternBytes(100 * 1024, 7);
  // 5,368,709,120 - 102,400 = 5,368,606,720, the offset at which both transfers have to go on.
  const std::int64_t part = kBig - static_cast<std::int64_t>(tail.size());
  struct Case {
    std::string what;
    std::string full, leftover, result;  // paths: the whole file, the part, where it arrives
    bool upload;
  };
  const std::vector<Case> cases = {
      {"download", site.OnDisk("d.bin.tarnvik"), dir / "d.bin.tarnvik", dir / "d.bin", false},
      {"upload", dir / "u.bin.tarnvik", site.OnDisk("u.bin.tarnvik"), site.OnDisk("u.bin"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The recording target is shared by both cases, and the messages of the first would otherwise
    // be counted in the second.
    target.clear();
    // The whole file is zeros up to the tail and the leftover is nothing but zeros, so the
    // leftover is a true beginning of the file and the joined result can be compared with it.
    WriteSparseFile(c.full, kBig, part, tail);
    WriteSparseFile(c.leftover, part, 0, "");
    if (c.upload) {
      // The record lies beside the local file in both directions: beside the source of an upload,
      // beside the target of a download.
      ASSERT_TRUE(WriteRecord(RecordPathOf(dir / "u.bin"),
                              RecordOf(site, dir / "u.bin.tarnvik", "/u.bin.tarnvik", "/u.bin", false)));
    } else {
      ASSERT_TRUE(WriteRecord(RecordPathOf(dir / "d.bin"),
                              RecordOf(site, "/d.bin.tarnvik", dir / "d.bin.tarnvik", dir / "d.bin", true)));
    }
    const int done = c.upload ? Upload(site, "u.bin", "u.bin", {.copy = 1}) : Download(site, "d.bin", "d.bin", {.copy = 1});
    ASSERT_EQ(done, 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(FileLength(c.result), kBig);
    EXPECT_EQ(ReadFileAt(c.result, part, tail.size() + 10), tail);
    // These two lines, that the server knows REST and that a temporary file was found, show that
    // the run took the resume path.
    EXPECT_EQ(Infos(), (Names{"Сервер поддерживает команду REST", "Обнаружен временный файл"}));
    const auto percents = Percents(target);
    ASSERT_FALSE(percents.empty());
    // The part is already 99.998 % of the file, so the first report is 99 or more; a transfer
    // begun again from zero would report small numbers first.
    EXPECT_GE(percents.front(), 99) << "only the last 100 KiB travelled";
    EXPECT_EQ(percents.back(), 100);
  }
}

}  // namespace
}  // namespace tarnvik
