#pragma once
// The Settings page and the dialogs that hang off it: the timetable with its time picker,
// the log file and the update settings. The page edits the controller's settings in place;
// they reach the stores at the next save.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QWidget>

#include "model/settings.h"
#include "platform/message_loop.h"

namespace tarnvik::ui {

// "%.2d:%.2d", as the timetable list shows and sorts entries.
QString TimeText(int hour, int minute);

// Dialog 149: one time of day.
class TimeDialog : public QDialog {
  Q_OBJECT
 public:
  TimeDialog(QWidget* parent, QTime preset);
  QTimeEdit* Picker() const { return picker_; }

 private:
  QTimeEdit* picker_;
};

// Dialog 134: the daily start times; every change reaches the timetable at once.
class TimetableDialog : public QDialog {
  Q_OBJECT
 public:
  TimetableDialog(QWidget* parent, CTimetable& timetable, std::function<QTime()> now);
  QListWidget* List() const { return list_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* ChangeButton() const { return change_; }
  QPushButton* RemoveButton() const { return remove_; }
  void Add();
  void Change();
  void Remove();

 private:
  bool Holds(const QString& text) const;
  void EnableEditing(bool on);
  void RemoveEntry(int hour, int minute);

  CTimetable& timetable_;
  std::function<QTime()> now_;
  QListWidget* list_;
  QPushButton* add_;
  QPushButton* change_;
  QPushButton* remove_;
};

// Dialog 154: the log file's path and size.
class LogDialog : public QDialog {
  Q_OBJECT
 public:
  LogDialog(QWidget* parent, const CSettings& settings);
  QLineEdit* Path() const { return path_; }
  QLineEdit* Size() const { return size_; }

 private:
  QLineEdit* path_;
  QLineEdit* size_;
};

// Dialog 151: where updates come from and how they are applied.
class UpdateDialog : public QDialog {
  Q_OBJECT
 public:
  UpdateDialog(QWidget* parent, const CSettings& settings);
  QLineEdit* Path() const { return path_; }
  QCheckBox* Remove() const { return remove_; }
  QCheckBox* Urgent() const { return urgent_; }

 private:
  QLineEdit* path_;
  QCheckBox* remove_;
  QCheckBox* urgent_;
};

class COptions : public QWidget {
  Q_OBJECT
 public:
  COptions(QWidget* parent, CSettings& settings, CTimetable& timetable, WindowHandle window);

  // Controls to members; false (the field focused, a message shown) when a number field
  // holds no valid number.
  bool TakeOverValues();
  // Members to controls.
  void ShowValues();

  QCheckBox* Periodic() const { return periodic_; }
  QCheckBox* ByTimetable() const { return byTimetable_; }
  QLineEdit* PeriodEdit() const { return period_; }
  QLineEdit* RateLimitEdit() const { return rateLimit_; }
  QPushButton* TimetableButton() const { return timetableButton_; }
  QCheckBox* LogFileBox() const { return logFile_; }
  QPushButton* LogButton() const { return logButton_; }
  QCheckBox* UpdatesBox() const { return updates_; }
  QPushButton* UpdateButton() const { return updateButton_; }
  QCheckBox* WatchBox() const { return watch_; }

  void OpenTimetable();
  void OpenLogSettings();
  void OpenUpdateSettings();
  // The clock of the timetable dialog's "Добавить" (tests set it).
  std::function<QTime()> now = [] { return QTime::currentTime(); };

 private:
  void SyncBoxesChanged();
  void ApplySyncEnabling();

  CSettings& settings_;
  CTimetable& timetable_;
  WindowHandle window_;
  QCheckBox* periodic_;
  QLineEdit* period_;
  QCheckBox* byTimetable_;
  QPushButton* timetableButton_;
  QCheckBox* autoStart_;
  QCheckBox* connect_;
  QLineEdit* attempts_;
  QCheckBox* disconnect_;
  QCheckBox* repair_;
  QCheckBox* watch_;
  QLineEdit* watchPeriod_;
  QLineEdit* rateLimit_;
  QCheckBox* updates_;
  QPushButton* updateButton_;
  QCheckBox* logFile_;
  QPushButton* logButton_;
};

}  // namespace tarnvik::ui
