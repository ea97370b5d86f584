/*
 * Runs HeadlessView against an in-memory stream and compares the whole output, so an extra line
 * fails a test as surely as a missing one. Journal mode puts a priority such as <3> before each
 * line, the detail line included, while progress lines depend on a clock the test sets. The
 * byte-amount formatter is checked apart, without a view.
 */
#include "app/headless_view.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarnvik {
namespace {

// The view's output, as it would reach standard output.
class Captured {
 public:
  Captured() : file_(open_memstream(&buffer_, &size_)) {}
  ~Captured() {
    // Closing comes first because it may still write to the buffer, which the caller owns and must
    // free.
    std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() { return file_; }
  std::string Text() {
    // open_memstream brings buffer_ and size_ up to date on a flush or close, so without this they
    // could lag behind what was printed.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  // Declared last so that buffer_ and size_ get their initial values before open_memstream
  // receives their addresses.
  std::FILE* file_;
};

TEST(HeadlessView, JournalPrioritiesPerKindOfLine) {
  Captured out;
  HeadlessOptions options;
  options.showCaptions = true;
  options.journal = true;
  std::vector<std::string> notes;
  options.notifyStatus = true;
  options.notify = [&notes](const std::string& n) { return notes.push_back(n), true; };
  HeadlessView view(out.file(), options);
  view.AddEventRow({"10:00:00/01.02.2026", "A: Задание успешно выполнено", {}, false});
  view.AddEventRow({"10:00:01/01.02.2026", "Ошибка", "550 denied", true});
  view.AddEventRow({"10:00:02/01.02.2026", "Файл не найден", {}, true, true});
  view.AddEventRow({"10:00:03/01.02.2026", "Временный файл оставлен", {}, false, false, true});
  view.SetCaption("Tarnvik 1.0.0.0: Работает");
  view.SetCaption("Tarnvik 1.0.0.0: Работает");
  view.ShuttingDown();
  EXPECT_EQ(out.Text(),
            "<6>10:00:00/01.02.2026 : A: Задание успешно выполнено\n"
            "<3>10:00:01/01.02.2026 : Ошибка\n"
            "<3>    550 denied\n"
            "<5>10:00:02/01.02.2026 : Файл не найден\n"
            "<4>10:00:03/01.02.2026 : Временный файл оставлен\n"
            "<7>Tarnvik 1.0.0.0: Работает\n");
  EXPECT_EQ(notes, (std::vector<std::string>{"STATUS=Tarnvik 1.0.0.0: Работает", "STOPPING=1"}));
}

TEST(HeadlessView, ProgressLinesOnlyForLongTransfersAndNowAndThen) {
  Captured out;
  std::int64_t now = 0;
  HeadlessOptions options;
  options.showCaptions = true;
  options.clock = [&now] { return now; };
  HeadlessView view(out.file(), options);
  view.UpdateTaskRow(0, {"Big", "Обработка", {}, true});
  const struct {
    std::int64_t at;
    int percent;
    std::int64_t bytes;
  } reports[] = {{1000, 10, 1 << 20}, {4999, 40, 4 << 20}, {5000, 50, 5 << 20}, {9000, 90, 9 << 20}, {10000, 99, 10 << 20}};
  // 4999 is too early for a line, 5000 prints one, and 9000 is only 4 seconds after it, so the
  // next comes at 10000. The speed is bytes over time: 5 MB in 5 seconds gives 1.0.
  for (const auto& r : reports) {
    now = r.at;
    view.ShowTransferProgress(r.percent, r.bytes);
  }
  EXPECT_EQ(out.Text(), "Big: передано 5.0 МБ (50 %), 1.0 МБ/с\nBig: передано 10.0 МБ (99 %), 1.0 МБ/с\n");
}

TEST(HeadlessView, ByteAmounts) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 Б"}, {1023, "1023 Б"}, {1024, "1.0 КБ"}, {1536, "1.5 КБ"}, {5LL << 30, "5.0 ГБ"}, {-4, "0 Б"}};
  for (const auto& c : cases) EXPECT_EQ(ByteAmountText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarnvik
