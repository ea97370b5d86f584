#include "ui/ui_common.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>

#include <numeric>

namespace tarnvik::ui {

QIcon ResourceIcon(int id) { return QIcon(QStringLiteral(":/icons/%1").arg(id)); }

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

int DluX(const QWidget* widget, int units) {
  const QFontMetrics metrics(widget->font());
  return (units * metrics.averageCharWidth() + 2) / 4;
}

int DluY(const QWidget* widget, int units) {
  const QFontMetrics metrics(widget->font());
  return (units * metrics.height() + 4) / 8;
}

namespace {

class ColumnKeeper : public QObject {
 public:
  ColumnKeeper(QTreeView* list, std::vector<int> widths, std::vector<int> minimums)
      : QObject(list), list_(list), viewport_(list->viewport()), widths_(std::move(widths)),
        minimums_(std::move(minimums)) {
    minimums_.resize(widths_.size(), 0);
    list_->header()->setStretchLastSection(true);
    viewport_->installEventFilter(this);
    Apply();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the viewport's own pointer is compared: while the list is being destroyed its
    // scroll-area part is already gone.
    if (event->type() == QEvent::Resize && watched == viewport_) Apply();
    return false;
  }

 private:
  void Apply() {
    const int sum = std::accumulate(widths_.begin(), widths_.end(), 0);
    const int total = viewport_->width();
    if (sum <= 0 || total <= 0) return;
    for (std::size_t i = 0; i + 1 < widths_.size(); ++i) {
      list_->setColumnWidth(static_cast<int>(i), std::max(minimums_[i], total * widths_[i] / sum));
    }
  }

  QTreeView* list_;
  QWidget* viewport_;
  std::vector<int> widths_;
  std::vector<int> minimums_;
};

MessageHook messageHook;
DialogHook dialogHook;
}  // namespace

void KeepColumnProportions(QTreeView* list, std::vector<int> widths, std::vector<int> minimums) {
  new ColumnKeeper(list, std::move(widths), std::move(minimums));
}

void SetMessageHook(MessageHook hook) { messageHook = std::move(hook); }
void SetDialogHook(DialogHook hook) { dialogHook = std::move(hook); }
int ExecDialog(QDialog& dialog) { return dialogHook ? dialogHook(dialog) : dialog.exec(); }

void ShowError(QWidget* parent, const QString& text) {
  if (messageHook) {
    messageHook(QStringLiteral("Ошибка"), text);
    return;
  }
  QMessageBox::critical(parent, QStringLiteral("Ошибка"), text);
}

bool Confirm(QWidget* parent, const QString& text) {
  if (messageHook) return messageHook(QStringLiteral("Подтверждение"), text);
  // Qt's own buttons would say "Yes" and "No" without a translation installed.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), text, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
  box.setDefaultButton(box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole));
  box.exec();
  return box.clickedButton() == yes;
}

void ShowInformation(QWidget* parent, const QString& title, const QString& text) {
  if (messageHook) {
    messageHook(title, text);
    return;
  }
  QMessageBox::information(parent, title, text);
}

}  // namespace tarnvik::ui
