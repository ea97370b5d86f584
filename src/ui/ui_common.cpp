#include "ui/ui_common.h"

#include <QFontMetrics>
#include <QMessageBox>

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
MessageHook messageHook;
DialogHook dialogHook;
}  // namespace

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
  return QMessageBox::question(parent, QStringLiteral("Подтверждение"), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void ShowInformation(QWidget* parent, const QString& title, const QString& text) {
  if (messageHook) {
    messageHook(title, text);
    return;
  }
  QMessageBox::information(parent, title, text);
}

}  // namespace tarnvik::ui
