#include "app/headless_view.h"

namespace tarnvik {

void HeadlessView::SetCaption(const std::string& caption) {
  if (!showCaptions_ || caption == caption_) return;
  caption_ = caption;
  std::fprintf(out_, "%s\n", caption.c_str());
  std::fflush(out_);
}

void HeadlessView::AddEventRow(const LogRow& row) {
  std::fprintf(out_, "%s : %s\n", row.stamp.c_str(), row.text.c_str());
  if (!row.detail.empty()) std::fprintf(out_, "    %s\n", row.detail.c_str());
  std::fflush(out_);
}

}  // namespace tarnvik
