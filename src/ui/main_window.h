#pragma once
// The program's window: the page selector on the left (Status, Settings, Tasks), the page
// to its right, the Save button for the two editing pages, and the tray icon. It is the
// controller's view; commands go to the controller through its window on the message loop.
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>

#include <functional>

#include "app/main_view.h"

namespace tarnvik {
class CMainDlg;
}

namespace tarnvik::ui {

class CState;
class COptions;
class CTasks;

// The notification-area icon: icon 147 while the program runs with its window hidden, 153
// while it shuts down, none while the window is shown.
class CTrayIcon : public QObject {
  Q_OBJECT
 public:
  explicit CTrayIcon(QObject* parent = nullptr);
  // Icon 0 removes it.
  void SetIcon(int resource, const QString& tip);
  bool Shown() const { return tray_.isVisible(); }
  int Icon() const { return icon_; }
  QSystemTrayIcon& Tray() { return tray_; }
  QMenu& Menu() { return menu_; }

 signals:
  void Restore();
  void StartRequested();
  void StopRequested();
  void ExitRequested();

 private:
  QSystemTrayIcon tray_;
  QMenu menu_;
  int icon_ = 0;
};

class MainWindow : public QDialog, public IMainView {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  // Builds the pages on the controller's configuration and binds the commands.
  void Attach(CMainDlg& dlg);
  // The window starts in the tray; without a notification area it starts shown.
  void StartInTray();

  // IMainView
  void SetCaption(const std::string& caption) override;
  void ResetTaskRows(const std::vector<TaskRow>& rows) override;
  void UpdateTaskRow(std::size_t index, const TaskRow& row) override;
  void SetProgress(int percent) override;
  void AddEventRow(const LogRow& row) override;
  void RemoveFirstEventRow() override;
  void EnableStart(bool on) override;
  void EnableStop(bool on) override;
  void SetWaitCursor(bool on) override;
  void ShuttingDown() override;

  void SelectPage(int page);
  int CurrentPage() const { return currentPage_; }
  void HideToTray();
  void RestoreWindow();
  void Save();
  // The exit sequence, as the close box, Escape and the tray's "Выход" start it.
  void Exit();
  bool Minimized() const { return minimized_; }

  QListWidget* Selector() const { return selector_; }
  QPushButton* SaveButton() const { return save_; }
  CState* StatusPage() const { return status_; }
  COptions* SettingsPage() const { return options_; }
  CTasks* TasksPage() const { return tasks_; }
  CTrayIcon& TrayIcon() { return tray_; }

  // Whether the desktop has a notification area (tests set it).
  std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

 protected:
  void accept() override { HideToTray(); }
  void reject() override { Exit(); }
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // False when the Settings page refused a number (its message shown).
  bool TakeOverPageValues();

  CMainDlg* dlg_ = nullptr;
  QListWidget* selector_;
  QStackedWidget* pages_;
  QPushButton* save_;
  CState* status_ = nullptr;
  COptions* options_ = nullptr;
  CTasks* tasks_ = nullptr;
  CTrayIcon tray_;
  int currentPage_ = 0;
  bool minimized_ = false;
  bool exiting_ = false;
};

}  // namespace tarnvik::ui
