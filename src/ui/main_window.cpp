/*
 * Turns clicks in the selector, the tray menu and the Save button, and the window's keys, into
 * page switches, hiding or controller calls. Attach has to run first: until then dlg_ and the page
 * pointers are null and the handlers skip the part that needs them. Text typed on the settings
 * page is taken over before a page switch, a save, a start or an exit, so the controller works on
 * current values. HideToTray and RestoreWindow also write the minimized state to the
 * configuration. Calls from the controller go the other way, mostly straight through to the status
 * page.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/controller.h"
#include "common/messages.h"
#include "ui/settings_page.h"
#include "ui/status_page.h"
#include "ui/tasks_page.h"
#include "ui/ui_common.h"

namespace tarnvik::ui {

CTrayIcon::CTrayIcon(QObject* parent) : QObject(parent) {
  // Some trays never deliver a double-click: the menu keeps the window reachable.
  QAction* restore = menu_.addAction(QStringLiteral("Tarnvik 1.0"));
  QAction* start = menu_.addAction(QStringLiteral("Старт"));
  QAction* stop = menu_.addAction(QStringLiteral("Стоп"));
  menu_.addSeparator();
  QAction* exit = menu_.addAction(QStringLiteral("Выход"));
  // The menu actions are chained signal to signal, so this class decides nothing itself;
  // MainWindow gives the signals their meaning.
  connect(restore, &QAction::triggered, this, &CTrayIcon::Restore);
  connect(start, &QAction::triggered, this, &CTrayIcon::StartRequested);
  connect(stop, &QAction::triggered, this, &CTrayIcon::StopRequested);
  connect(exit, &QAction::triggered, this, &CTrayIcon::ExitRequested);
  tray_.setContextMenu(&menu_);
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) emit Restore();
  });
}

// An empty tip leaves the previous tooltip in place. The icon is set before show(), because Qt has
// nothing to display for a tray entry without one.
void CTrayIcon::SetIcon(int resource, const QString& tip) {
  if (resource == 0) {
    tray_.hide();
    icon_ = 0;
    return;
  }
  tray_.setIcon(ResourceIcon(resource));
  if (!tip.isEmpty()) tray_.setToolTip(tip.left(63));
  tray_.show();
  icon_ = resource;
}

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Tarnvik"));
  setWindowIcon(ResourceIcon(147));
  selector_ = new QListWidget(this);
  selector_->setViewMode(QListView::IconMode);
  selector_->setIconSize(QSize(32, 32));
  selector_->setMovement(QListView::Static);
  selector_->setFlow(QListView::TopToBottom);
  selector_->setWrapping(false);
  selector_->setSpacing(4);
  selector_->setSelectionMode(QAbstractItemView::SingleSelection);
  selector_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const struct {
    const char* text;
    int icon;
  } items[] = {{"Состояние", 141}, {"Настройки", 143}, {"Задания", 144}};
  // Every item as wide as the widest text needs, and the selector just wide enough for them.
  int itemWidth = DluX(this, 48);
  // The DLU width is only the lower bound: a widest text of 70 pixels asks for 70 + 16 = 86 and
  // wins if 48 DLU come to less.
  for (const auto& i : items) {
    itemWidth = std::max(itemWidth, fontMetrics().horizontalAdvance(QString::fromUtf8(i.text)) + 16);
  }
  for (const auto& i : items) {
    auto* item = new QListWidgetItem(ResourceIcon(i.icon), QString::fromUtf8(i.text), selector_);
    item->setTextAlignment(Qt::AlignHCenter);
    // Icon height, one line of text below it and 16 pixels of air: a 16-pixel font gives 32 + 16 +
    // 16 = 64.
    item->setSizeHint(QSize(itemWidth, 32 + fontMetrics().height() + 16));
  }
  // With items 86 wide, spacing 4 and a frame of 1 this is 86 + 8 + 2 + 4 = 100 pixels. The
  // horizontal scroll bar is off, so a narrower selector would cut the items.
  selector_->setFixedWidth(itemWidth + 2 * selector_->spacing() + 2 * selector_->frameWidth() + 4);
  save_ = new QPushButton(QStringLiteral("&Сохранить"), this);
  save_->setAutoDefault(false);
  save_->hide();
  pages_ = new QStackedWidget(this);
  auto* left = new QVBoxLayout;
  left->addWidget(selector_, 1);
  left->addWidget(save_);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addWidget(pages_, 1);
  resize(DluX(this, 259) * 2, DluY(this, 145) * 2);

  connect(selector_, &QListWidget::currentRowChanged, this, &MainWindow::SelectPage);
  connect(save_, &QPushButton::clicked, this, &MainWindow::Save);
  connect(&tray_, &CTrayIcon::Restore, this, &MainWindow::RestoreWindow);
  connect(&tray_, &CTrayIcon::ExitRequested, this, &MainWindow::Exit);
}

MainWindow::~MainWindow() = default;

// Runs once, since a second call would add three more pages and connect the commands again. The
// settings page keeps references into the configuration of dlg, so dlg must outlive it.
void MainWindow::Attach(CMainDlg& dlg) {
  dlg_ = &dlg;
  const WindowHandle window = dlg.Window();
  status_ = new CState(pages_);
  status_->SetMainWindow(window);
  options_ = new COptions(pages_, dlg.Config().settings, dlg.Config().timetable, window);
  tasks_ = new CTasks(pages_, dlg.Config().tasks);
  // The order must match the selector's rows, because SelectPage uses the row number as the stack
  // index.
  pages_->addWidget(status_);
  pages_->addWidget(options_);
  pages_->addWidget(tasks_);
  // The row goes from none to 0 and reaches SelectPage, which finds page 0 already current and
  // leaves the Save button hidden.
  selector_->setCurrentRow(0);
  // The tray's Start is the Status page's: the values typed on the Settings page count.
  connect(&tray_, &CTrayIcon::StartRequested, this, [this, window] {
    TakeOverPageValues();
    PostEvent(window, StartCommand{});
  });
  connect(&tray_, &CTrayIcon::StopRequested, this, [window] { PostEvent(window, StopCommand{}); });
  // The controller reads the settings when a run starts: the page's typed values count.
  connect(status_->StartButton(), &QPushButton::pressed, this, &MainWindow::TakeOverPageValues);
  // No page button may take the Enter key: it belongs to the window.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

// Refills the pages first, so they show the configuration as it is now and not as it was in
// Attach. The tray is tested here because the fallback inside HideToTray would minimize the window
// where this start has to show it.
void MainWindow::StartInTray() {
  if (tasks_ != nullptr) tasks_->FillList();
  if (options_ != nullptr) options_->ShowValues();
  if (trayAvailable()) {
    HideToTray();
  } else {
    show();
  }
}

// Without a settings page there is nothing to refuse, so callers may go on.
bool MainWindow::TakeOverPageValues() { return options_ == nullptr || options_->TakeOverValues(); }

// Reached from the selector and callable directly. Setting the selector's row emits
// currentRowChanged and re-enters this method; the test against currentPage_ ends that second
// pass.
void MainWindow::SelectPage(int page) {
  // The selector reports -1 when it has no current row, and before Attach there is no page to
  // show.
  if (page < 0 || page > 2 || pages_->count() == 0) return;
  if (page == currentPage_) {
    selector_->setCurrentRow(page);
    return;
  }
  // A number the Settings page refuses keeps the user there, its field focused.
  if (!TakeOverPageValues()) {
    // Moves the highlight back to the page still shown; the nested call sees page == currentPage_
    // and returns.
    selector_->setCurrentRow(currentPage_);
    return;
  }
  pages_->setCurrentIndex(page);
  save_->setVisible(page != 0);
  // Must precede setCurrentRow, or a direct call would re-enter with the old page number and run
  // the whole switch again.
  currentPage_ = page;
  selector_->setCurrentRow(page);
}

// Without a notification area the window is minimized instead of hidden, as a hidden one would
// leave the user nothing to click. Both ways record the same state.
void MainWindow::HideToTray() {
  if (!trayAvailable()) {
    showMinimized();
    minimized_ = true;
    if (dlg_ != nullptr) dlg_->Config().minimized = 1;
    return;
  }
  hide();
  tray_.SetIcon(147, QStringLiteral("Tarnvik"));
  minimized_ = true;
  if (dlg_ != nullptr) dlg_->Config().minimized = 1;
}

// showNormal() undoes hiding as well as minimizing; raise() and activateWindow() are needed to
// bring the window in front of others and give it the focus.
void MainWindow::RestoreWindow() {
  tray_.SetIcon(0, {});
  showNormal();
  raise();
  activateWindow();
  minimized_ = false;
  if (dlg_ != nullptr) dlg_->Config().minimized = 0;
}

void MainWindow::Save() {
  // A refused number stops the save before anything is written.
  if (!TakeOverPageValues()) return;
  SetWaitCursor(true);
  if (dlg_ != nullptr) dlg_->SaveAll();
  SetWaitCursor(false);
}

// exiting_ is set in ShuttingDown, and from then on repeated requests do nothing. The result of
// the take-over is not consulted: a refused number leaves the settings as last accepted and the
// exit goes on.
void MainWindow::Exit() {
  if (exiting_ || dlg_ == nullptr) return;
  TakeOverPageValues();
  dlg_->ExitSequence();
}

void MainWindow::ShuttingDown() {
  exiting_ = true;
  hide();
  // Resets the icon and its number first, so that without a notification area Icon() ends at 0 and
  // not at 147.
  tray_.SetIcon(0, {});
  if (trayAvailable()) tray_.SetIcon(153, QStringLiteral("Tarnvik"));
}

// Enter hides the window to the tray and Escape ends the program, whichever control has the
// focus, as the dialog the window once was did.
void MainWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: accept(); return;
    case Qt::Key_Escape: reject(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window by itself; the exit sequence decides when
  // it goes.
  event->ignore();
  Exit();
}

void MainWindow::SetCaption(const std::string& caption) {
  setWindowTitle(Q(caption));
  if (tray_.Shown()) tray_.Tray().setToolTip(Q(caption).left(63));
}

// This and the other calls that pass through to the status page are dropped while status_ is null,
// that is, before Attach.
void MainWindow::ResetTaskRows(const std::vector<TaskRow>& rows) {
  if (status_ != nullptr) status_->ResetTaskRows(rows);
}
void MainWindow::UpdateTaskRow(std::size_t index, const TaskRow& row) {
  if (status_ != nullptr) status_->UpdateTaskRow(index, row);
}
void MainWindow::SetProgress(int percent) {
  if (status_ != nullptr) status_->SetProgress(percent);
}
void MainWindow::AddEventRow(const LogRow& row) {
  if (status_ != nullptr) status_->AddEventRow(row);
}
void MainWindow::RemoveFirstEventRow() {
  if (status_ != nullptr) status_->RemoveFirstEventRow();
}
void MainWindow::EnableStart(bool on) {
  if (status_ != nullptr) status_->StartButton()->setEnabled(on);
}
void MainWindow::EnableStop(bool on) {
  if (status_ != nullptr) status_->StopButton()->setEnabled(on);
}
// Qt stacks override cursors, so each call with true needs one with false, as in Save.
void MainWindow::SetWaitCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace tarnvik::ui
