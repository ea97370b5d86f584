/*
 * Turns the controller's captions, event rows and transfer progress into text lines on one stream.
 * UpdateTaskRow must run before ShowTransferProgress, because it records the task name and start
 * time that progress lines use for their label, rate and pacing. Output goes through Line, and its
 * callers flush once their lines are written.
 */
#include "app/headless_view.h"

#include <cinttypes>

namespace tarnvik {

namespace {
// The syslog priorities the journal reads from a "<N>" prefix.
constexpr int kPriorityError = 3;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityNotice = 5;
constexpr int kPriorityInfo = 6;
constexpr int kPriorityDebug = 7;
}  // namespace

// Negative counts are shown as 0. Dividing by 1024 stops at the last unit, so 1536 gives "1.5 КБ"
// and 1023 stays the whole number "1023 Б".
std::string ByteAmountText(std::int64_t bytes) {
  static const char* const kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  double value = static_cast<double>(bytes < 0 ? 0 : bytes);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[48];
  if (unit == 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 " %s", bytes < 0 ? 0 : bytes, kUnits[0]);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  }
  return buffer;
}

HeadlessView::HeadlessView(std::FILE* out, bool showCaptions) : out_(out) { options_.showCaptions = showCaptions; }

HeadlessView::HeadlessView(std::FILE* out, HeadlessOptions options) : out_(out), options_(std::move(options)) {}

void HeadlessView::Line(int priority, const std::string& text) {
  if (options_.journal) std::fprintf(out_, "<%d>", priority);
  std::fprintf(out_, "%s\n", text.c_str());
}

void HeadlessView::SetCaption(const std::string& caption) {
  // A repeated caption sends neither a second status nor a second line.
  if (caption == caption_) return;
  caption_ = caption;
  if (options_.notifyStatus && options_.notify) options_.notify("STATUS=" + caption);
  if (!options_.showCaptions) return;
  Line(kPriorityDebug, caption);
  std::fflush(out_);
}

void HeadlessView::UpdateTaskRow(std::size_t, const TaskRow& row) {
  // A row whose bar is shown is the task that has just begun.
  if (!row.progressBar || row.name == task_) return;
  task_ = row.name;
  // Setting both times together makes a new task wait the full interval before its first progress
  // line.
  taskStartMs_ = lastLineMs_ = options_.clock();
}

void HeadlessView::ShowTransferProgress(int percent, std::int64_t doneBytes) {
  if (!options_.showCaptions || doneBytes < 0) return;
  const std::int64_t now = options_.clock();
  // The first test also keeps the divisor below at 5 seconds or more.
  if (now - taskStartMs_ < kProgressLineMs || now - lastLineMs_ < kProgressLineMs) return;
  lastLineMs_ = now;
  const double seconds = static_cast<double>(now - taskStartMs_) / 1000.0;
  // The average since the task began: 10240 bytes after 5 seconds give 2048 per second.
  const auto rate = static_cast<std::int64_t>(static_cast<double>(doneBytes) / seconds);
  Line(kPriorityDebug, task_ + ": передано " + ByteAmountText(doneBytes) + " (" + std::to_string(percent) +
                           " %), " + ByteAmountText(rate) + "/с");
  std::fflush(out_);
}

void HeadlessView::AddEventRow(const LogRow& row) {
  // The nothingToSend flag counts only on error rows, lowering them to a notice.
  const int priority = row.error     ? (row.nothingToSend ? kPriorityNotice : kPriorityError)
                       : row.warning ? kPriorityWarning
                                     : kPriorityInfo;
  Line(priority, row.stamp + " : " + row.text);
  if (!row.detail.empty()) Line(priority, "    " + row.detail);
  std::fflush(out_);
}

void HeadlessView::ShuttingDown() {
  // Sent whenever a sender is set, even with notifyStatus off.
  if (options_.notify) options_.notify("STOPPING=1");
}

}  // namespace tarnvik
