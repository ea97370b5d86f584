/*
 * Builds the settings page and its dialogs and moves values between the controls and the settings,
 * which the page holds by reference. ShowValues fills the controls; TakeOverValues reads them
 * back, all or nothing, on box clicks and whenever a caller asks. The timetable dialog writes
 * accepted changes straight into the timetable and keeps its sorted list in step, whereas the log
 * and update dialogs only display values and the page stores what was accepted. Switching the log
 * or the link watch, and leaving the log dialog, also posts an event to the window handle given at
 * construction.
 */
#include "ui/settings_page.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

#include "common/messages.h"
#include "ui/ui_common.h"

namespace tarnvik::ui {

namespace {

// The roles, not the texts, decide the outcome: AcceptRole ends in accept() and RejectRole in
// reject(), which is the result the callers of ExecDialog compare. The box is a child of the
// dialog and goes with it.
QDialogButtonBox* OkCancel(QDialog* dialog, const char* ok, const char* cancel) {
  auto* box = new QDialogButtonBox(dialog);
  box->addButton(QString::fromUtf8(ok), QDialogButtonBox::AcceptRole);
  box->addButton(QString::fromUtf8(cancel), QDialogButtonBox::RejectRole);
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

QLineEdit* NumberEdit(QWidget* parent, int dluWidth) {
  auto* edit = new QLineEdit(parent);
  edit->setMaximumWidth(DluX(parent, dluWidth) + 12);
  edit->setAlignment(Qt::AlignRight);
  return edit;
}

// The whole number of a field, as the dialog framework takes it over; a refusal shows the
// framework's message and puts the focus on the field.
bool TakeNumber(QWidget* page, QLineEdit* edit, bool allowNegative, int& out) {
  bool ok = false;
  const QString text = edit->text().trimmed();
  const long long value = text.toLongLong(&ok);
  // Parsing in 64 bits lets the range be tested before the cast: 3000000000 parses but is refused,
  // and so are an empty field and "12a". -5 passes only with allowNegative. out is written on
  // success alone.
  if (!ok || (!allowNegative && value < 0) || value > 2147483647LL || value < -2147483648LL) {
    ShowError(page, QStringLiteral("Введите целое число."));
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

}  // namespace

// 7 and 5 give "07:05". The fixed two digits make text order equal time order, and they let Change
// and Remove read the numbers back from the first and last two characters.
QString TimeText(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2d:%.2d", hour, minute);
  return QString::fromLatin1(text);
}

TimeDialog::TimeDialog(QWidget* parent, QTime preset) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Время"));
  picker_ = new QTimeEdit(preset, this);
  picker_->setDisplayFormat(QStringLiteral("HH:mm"));
  setMinimumWidth(DluX(this, 100));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(picker_);
  layout->addWidget(OkCancel(this, "&ОК", "&Отмена"));
}

// The timetable is edited through the reference, while the list holds only texts. The two are
// matched by time and not by position, so each edit has to update both.
TimetableDialog::TimetableDialog(QWidget* parent, CTimetable& timetable, std::function<QTime()> now)
    : QDialog(parent), timetable_(timetable), now_(std::move(now)) {
  setWindowTitle(QStringLiteral("Расписание"));
  list_ = new QListWidget(this);
  // Rows stand in text order and the timetable in its own order, so a row number is no index into
  // the timetable.
  list_->setSortingEnabled(true);
  for (std::size_t i = 0; i < timetable_.Count(); ++i) {
    list_->addItem(TimeText(timetable_.At(i).Hour, timetable_.At(i).Minute));
  }
  add_ = new QPushButton(QStringLiteral("&Добавить"), this);
  change_ = new QPushButton(QStringLiteral("&Изменить"), this);
  remove_ = new QPushButton(QStringLiteral("&Удалить"), this);
  EnableEditing(false);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add_);
  buttons->addWidget(change_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addWidget(list_, 1);
  row->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Синхронизировать ежедневно в"), this));
  layout->addLayout(row);
  setMinimumSize(DluX(this, 127), DluY(this, 121));
  connect(add_, &QPushButton::clicked, this, &TimetableDialog::Add);
  connect(change_, &QPushButton::clicked, this, &TimetableDialog::Change);
  connect(remove_, &QPushButton::clicked, this, &TimetableDialog::Remove);
  // Change and Remove work on the selected row, so their buttons follow the selection.
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { EnableEditing(!list_->selectedItems().isEmpty()); });
}

// Compares whole texts, which is enough to find duplicates because TimeText writes a given time in
// one way only.
bool TimetableDialog::Holds(const QString& text) const {
  return !list_->findItems(text, Qt::MatchExactly).isEmpty();
}

void TimetableDialog::EnableEditing(bool on) {
  change_->setEnabled(on);
  remove_->setEnabled(on);
}

// Takes out the first match and returns at once, since the indexes after it have shifted. Without
// a match nothing happens.
void TimetableDialog::RemoveEntry(int hour, int minute) {
  for (std::size_t i = 0; i < timetable_.Count(); ++i) {
    if (timetable_.At(i).Hour == hour && timetable_.At(i).Minute == minute) {
      timetable_.RemoveAt(i);
      return;
    }
  }
}

void TimetableDialog::Add() {
  // The clock is read at each opening, so the picker starts at the current time.
  TimeDialog time(this, now_());
  if (ExecDialog(time) != QDialog::Accepted) return;
  const QTime t = time.Picker()->time();
  const QString text = TimeText(t.hour(), t.minute());
  // Checked before either side is touched, so a duplicate changes neither the timetable nor the
  // list.
  if (Holds(text)) {
    ShowError(this, QStringLiteral("Указанное время уже существует"));
    return;
  }
  timetable_.Append({t.hour(), t.minute()});
  list_->addItem(text);
}

// Replaces the entry instead of editing it: the old time leaves the timetable and the list, and
// the new one is appended to one and sorted into the other.
void TimetableDialog::Change() {
  QListWidgetItem* item = list_->currentItem();
  // A list can have a current item that is not selected, as after clearSelection(), so both are
  // tested.
  if (item == nullptr || !item->isSelected()) return;
  const QString old = item->text();
  // "07:05" gives 7 and 5.
  const int oldHour = old.left(2).toInt();
  const int oldMinute = old.right(2).toInt();
  // The remainder keeps the preset's minute in range: an entry shown as "07:75" opens the picker
  // at 07:15, while RemoveEntry still looks for 75.
  TimeDialog time(this, QTime(oldHour, oldMinute % 60, 0));
  if (ExecDialog(time) != QDialog::Accepted) return;
  const QTime t = time.Picker()->time();
  const QString text = TimeText(t.hour(), t.minute());
  // Accepting the old time unchanged is no duplicate, although Holds finds it in the list.
  if (Holds(text) && text != old) {
    ShowError(this, QStringLiteral("Указанное время уже существует"));
    return;
  }
  RemoveEntry(oldHour, oldMinute);
  timetable_.Append({t.hour(), t.minute()});
  // Deleting an item also takes it out of its list widget.
  delete item;
  list_->addItem(text);
  // The view may move its selection to a neighbour of the deleted row; clearing it keeps the next
  // click on a button from hitting an entry the user did not choose.
  list_->clearSelection();
  EnableEditing(false);
}

void TimetableDialog::Remove() {
  QListWidgetItem* item = list_->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  // The time is read from the item's text, so this must come before the delete.
  RemoveEntry(item->text().left(2).toInt(), item->text().right(2).toInt());
  delete item;
  list_->clearSelection();
  EnableEditing(false);
}

// Reads the settings but never writes them; OpenLogSettings fetches the texts through Path() and
// Size().
LogDialog::LogDialog(QWidget* parent, const CSettings& settings) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Журнал"));
  path_ = new QLineEdit(Q(settings.LogPath), this);
  path_->setMinimumWidth(DluX(this, 160));
  char size[64];
  // Two decimals: 1.5 opens as "1.50". Accepting stores the number as displayed, so 1.234 becomes
  // 1.23.
  std::snprintf(size, sizeof size, "%.2f", settings.LogMaxSize);
  size_ = new QLineEdit(QString::fromLatin1(size), this);
  size_->setFixedWidth(DluX(this, 40));
  size_->setAlignment(Qt::AlignRight);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(size_);
  sizeRow->addWidget(new QLabel(QStringLiteral("Мбайт"), this));
  sizeRow->addStretch(1);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Файл журнала:"), path_);
  form->addRow(QStringLiteral("Максимальный размер файла:"), sizeRow);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this, "OK", "Отмена"));
}

// Here too the settings are only read; a cancelled dialog therefore needs no undo. Flags count as
// set when they are not zero.
UpdateDialog::UpdateDialog(QWidget* parent, const CSettings& settings) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Настройка"));
  path_ = new QLineEdit(Q(settings.UpdatePath), this);
  path_->setMinimumWidth(DluX(this, 210));
  remove_ = new QCheckBox(QStringLiteral("Удалять файл обновлений"), this);
  remove_->setChecked(settings.RemoveUpdate != 0);
  urgent_ = new QCheckBox(QStringLiteral("Настойчивое обновление (не рекомендуется)"), this);
  urgent_->setChecked(settings.UrgentUpdate != 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Полный путь к файлу обновлений"), this));
  layout->addWidget(path_);
  layout->addWidget(remove_);
  layout->addWidget(urgent_);
  layout->addWidget(OkCancel(this, "OK", "Отмена"));
}

// Settings and timetable are kept by reference and must outlive the page. The controls are created
// first, then laid out, connected and finally filled.
COptions::COptions(QWidget* parent, CSettings& settings, CTimetable& timetable, WindowHandle window)
    : QWidget(parent), settings_(settings), timetable_(timetable), window_(window) {
  periodic_ = new QCheckBox(QStringLiteral("Периодически"), this);
  period_ = NumberEdit(this, 24);
  byTimetable_ = new QCheckBox(QStringLiteral("По расписанию"), this);
  timetableButton_ = new QPushButton(QStringLiteral("..."), this);
  // At least 14 DLU, or the text plus 16 pixels if that is more: dots 9 pixels wide ask for 25.
  timetableButton_->setFixedWidth(std::max(DluX(this, 14), fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16));
  autoStart_ = new QCheckBox(QStringLiteral("Запускать при входе в систему"), this);
  connect_ = new QCheckBox(QStringLiteral("Уст. соединение"), this);
  attempts_ = NumberEdit(this, 20);
  disconnect_ = new QCheckBox(QStringLiteral("Разр. соединение"), this);
  repair_ = new QCheckBox(QStringLiteral("Восст. соединение"), this);
  watch_ = new QCheckBox(QStringLiteral("Поддерживать соединение, период"), this);
  watchPeriod_ = NumberEdit(this, 20);
  rateLimit_ = NumberEdit(this, 28);
  rateLimit_->setObjectName(QStringLiteral("rateLimit"));
  rateLimit_->setToolTip(QStringLiteral("Наибольшая скорость передачи файлов в каждую сторону; 0 — без ограничения"));
  updates_ = new QCheckBox(QStringLiteral("Автоматические обновления"), this);
  updateButton_ = new QPushButton(QStringLiteral("Настройка..."), this);
  logFile_ = new QCheckBox(QStringLiteral("Вести журнал"), this);
  logButton_ = new QPushButton(QStringLiteral("Настройка..."), this);

  auto* sync = new QGroupBox(QStringLiteral("Синхронизация"), this);
  auto* syncGrid = new QGridLayout(sync);
  syncGrid->addWidget(periodic_, 0, 0, 1, 4);
  syncGrid->addWidget(new QLabel(QStringLiteral("Каждые"), sync), 1, 0);
  syncGrid->addWidget(period_, 1, 1);
  syncGrid->addWidget(new QLabel(QStringLiteral("мин"), sync), 1, 2);
  syncGrid->addWidget(byTimetable_, 2, 0, 1, 3);
  syncGrid->addWidget(timetableButton_, 2, 3, Qt::AlignRight);
  syncGrid->addWidget(autoStart_, 3, 0, 1, 4);
  // The spare width goes to the column after the number field, so the field keeps its place beside
  // its label.
  syncGrid->setColumnStretch(2, 1);

  auto* links = new QGroupBox(QStringLiteral("Соединения"), this);
  auto* linkGrid = new QGridLayout(links);
  linkGrid->addWidget(connect_, 0, 0);
  linkGrid->addWidget(new QLabel(QStringLiteral("Количество попыток"), links), 0, 1);
  linkGrid->addWidget(attempts_, 0, 2);
  linkGrid->addWidget(disconnect_, 1, 0);
  linkGrid->addWidget(repair_, 1, 1, 1, 2);
  linkGrid->addWidget(watch_, 2, 0, 1, 2);
  // Field and unit share one grid cell, which keeps the unit next to its number however wide the
  // column gets.
  auto* watchRow = new QHBoxLayout;
  watchRow->addWidget(watchPeriod_);
  watchRow->addWidget(new QLabel(QStringLiteral("мин"), links));
  linkGrid->addLayout(watchRow, 2, 2);
  linkGrid->addWidget(updates_, 3, 0, 1, 2);
  linkGrid->addWidget(updateButton_, 3, 2, Qt::AlignRight);
  linkGrid->addWidget(new QLabel(QStringLiteral("Ограничение скорости (0 — нет)"), links), 4, 0, 1, 2);
  auto* rateRow = new QHBoxLayout;
  rateRow->addWidget(rateLimit_);
  rateRow->addWidget(new QLabel(QStringLiteral("КБ/с"), links));
  linkGrid->addLayout(rateRow, 4, 2);

  auto* log = new QGroupBox(QStringLiteral("Журнал"), this);
  auto* logRow = new QHBoxLayout(log);
  logRow->addWidget(logFile_, 1);
  logRow->addWidget(logButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sync);
  layout->addWidget(links);
  layout->addWidget(log);
  layout->addStretch(1);

  // The boxes are bound to clicked, which setChecked() does not emit. With toggled, filling the
  // page would start TakeOverValues halfway and write boxes not yet refreshed back into the
  // settings.
  connect(periodic_, &QCheckBox::clicked, this, &COptions::SyncBoxesChanged);
  connect(byTimetable_, &QCheckBox::clicked, this, &COptions::SyncBoxesChanged);
  connect(timetableButton_, &QPushButton::clicked, this, &COptions::OpenTimetable);
  connect(watch_, &QCheckBox::clicked, this, [this] {
    TakeOverValues();
    // The event carries the stored setting, not the state of the box, so the take-over has to come
    // first.
    PostEvent(window_, LinkWatchSwitch{settings_.WatchConnection != 0});
  });
  connect(logFile_, &QCheckBox::clicked, this, [this] {
    TakeOverValues();
    // Follows the stored setting as well, so button and event agree.
    logButton_->setEnabled(settings_.LogFile != 0);
    PostEvent(window_, LogFileSwitch{settings_.LogFile != 0});
  });
  connect(updates_, &QCheckBox::clicked, this, [this] {
    TakeOverValues();
    updateButton_->setEnabled(settings_.Updates != 0);
  });
  connect(logButton_, &QPushButton::clicked, this, &COptions::OpenLogSettings);
  connect(updateButton_, &QPushButton::clicked, this, &COptions::OpenUpdateSettings);
  // These boxes have no dependent control and no event; storing the values is all they need.
  for (QCheckBox* box : {autoStart_, connect_, disconnect_, repair_}) {
    connect(box, &QCheckBox::clicked, this, [this] { TakeOverValues(); });
  }

  // One value holds both boxes: SYNC_BOTH ticks the two, SYNC_PERIODIC only this one, SYNC_NONE
  // neither.
  periodic_->setChecked(settings_.SyncType == SYNC_PERIODIC || settings_.SyncType == SYNC_BOTH);
  byTimetable_->setChecked(settings_.SyncType == SYNC_TIMETABLE || settings_.SyncType == SYNC_BOTH);
  // Called by hand after the boxes are set, since setChecked() does not lead to SyncBoxesChanged.
  ApplySyncEnabling();
  updateButton_->setEnabled(settings_.Updates != 0);
  logButton_->setEnabled(settings_.LogFile != 0);
  ShowValues();
}

// Looks at the boxes, not at the settings. A disabled period field keeps its text, and
// TakeOverValues goes on reading it.
void COptions::ApplySyncEnabling() {
  period_->setEnabled(periodic_->isChecked());
  timetableButton_->setEnabled(byTimetable_->isChecked());
}

// The enabling follows the boxes even when a number was refused and nothing was stored.
void COptions::SyncBoxesChanged() {
  TakeOverValues();
  ApplySyncEnabling();
}

// Works on a copy that replaces the settings only at the end, so a refused field leaves them
// wholly unchanged. The copy starts from the current settings and so carries along what the page
// has no control for, such as the log path.
bool COptions::TakeOverValues() {
  CSettings s = settings_;
  // The chain stops at the first refused field, so the user sees one message at a time. Only the
  // number of attempts may be negative.
  if (!TakeNumber(this, period_, false, s.Period) || !TakeNumber(this, attempts_, true, s.Attempts) ||
      !TakeNumber(this, watchPeriod_, false, s.WatchPeriod) || !TakeNumber(this, rateLimit_, false, s.RateLimit)) {
    return false;
  }
  const bool p = periodic_->isChecked();
  const bool t = byTimetable_->isChecked();
  // Both ticked give SYNC_BOTH, the timetable alone SYNC_TIMETABLE, none SYNC_NONE; the
  // constructor maps the value back.
  s.SyncType = p && t ? SYNC_BOTH : p ? SYNC_PERIODIC : t ? SYNC_TIMETABLE : SYNC_NONE;
  s.AutoStart = autoStart_->isChecked();
  s.MakeConnect = connect_->isChecked();
  s.MakeDisconnect = disconnect_->isChecked();
  s.Repair = repair_->isChecked();
  s.WatchConnection = watch_->isChecked();
  s.Updates = updates_->isChecked();
  s.LogFile = logFile_->isChecked();
  settings_ = s;
  return true;
}

// Overwrites whatever was typed and not yet taken over. The two synchronization boxes and the
// enabled states are not touched here.
void COptions::ShowValues() {
  period_->setText(QString::number(settings_.Period));
  attempts_->setText(QString::number(settings_.Attempts));
  watchPeriod_->setText(QString::number(settings_.WatchPeriod));
  rateLimit_->setText(QString::number(settings_.RateLimit));
  autoStart_->setChecked(settings_.AutoStart != 0);
  connect_->setChecked(settings_.MakeConnect != 0);
  disconnect_->setChecked(settings_.MakeDisconnect != 0);
  repair_->setChecked(settings_.Repair != 0);
  watch_->setChecked(settings_.WatchConnection != 0);
  updates_->setChecked(settings_.Updates != 0);
  logFile_->setChecked(settings_.LogFile != 0);
}

void COptions::OpenTimetable() {
  // The dialog gets the timetable itself, so its result is of no interest: the edits are already
  // in place when it closes.
  TimetableDialog dialog(this, timetable_, now);
  ExecDialog(dialog);
}

void COptions::OpenLogSettings() {
  LogDialog dialog(this, settings_);
  // The same dialog object is opened again after a bad size, so the user finds the typed texts
  // still there. The loop ends with a valid size or a cancel.
  while (ExecDialog(dialog) == QDialog::Accepted) {
    // Stored at each acceptance, before the size is checked, so the path stays even if the user
    // cancels the next round.
    settings_.LogPath = S(dialog.Path()->text());
    bool ok = false;
    const double size = dialog.Size()->text().trimmed().toDouble(&ok);
    // "1.50" is stored and ends the loop; "0", "-1" and "abc" bring the dialog back with the old
    // size kept.
    if (ok && size > 0) {
      settings_.LogMaxSize = size;
      break;
    }
  }
  // Posted after a cancel too, because an earlier round may already have stored a new path.
  PostEvent(window_, LogFileSwitch{settings_.LogFile != 0});
}

// The three values are stored together after an acceptance, the path as typed and without a check;
// a cancel changes nothing.
void COptions::OpenUpdateSettings() {
  UpdateDialog dialog(this, settings_);
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  settings_.UpdatePath = S(dialog.Path()->text());
  settings_.RemoveUpdate = dialog.Remove()->isChecked();
  settings_.UrgentUpdate = dialog.Urgent()->isChecked();
}

}  // namespace tarnvik::ui
