#include "ui/status_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/event_log.h"
#include "common/messages.h"
#include "ui/ui_common.h"

namespace tarnvik::ui {

namespace {

constexpr int kDetailRole = Qt::UserRole + 1;

void ListStyles(QTreeWidget* list, const QStringList& columns) {
  list->setHeaderLabels(columns);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSortingEnabled(false);
  list->header()->setSectionsClickable(false);
  list->header()->setSectionsMovable(false);
}

// The width a column needs for the widest of its texts, with the cell's padding.
int TextColumn(const QWidget* list, std::initializer_list<QString> texts, int extra = 0) {
  int widest = 0;
  for (const QString& t : texts) widest = std::max(widest, list->fontMetrics().horizontalAdvance(t));
  return widest + extra + 16;
}

}  // namespace

CStateList::CStateList(QWidget* parent) : QTreeWidget(parent) {}

void CStateList::ShowProgress(int row, int column) {
  RemoveProgress();
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr) return;
  // The bar lives in a frame 2 pixels inside the cell, so the cell's border stays visible;
  // the list keeps the frame in its cell while it scrolls or a column changes width.
  auto* frame = new QWidget;
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(2, 2, 2, 2);
  bar_ = new QProgressBar(frame);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setObjectName(QStringLiteral("progress123"));
  layout->addWidget(bar_);
  setItemWidget(item, column, frame);
  row_ = row;
  column_ = column;
}

void CStateList::SetProgress(int percent) {
  if (bar_ != nullptr) bar_->setValue(std::clamp(percent, 0, 100));
}

void CStateList::RemoveProgress() {
  if (row_ >= 0) {
    if (QTreeWidgetItem* item = topLevelItem(row_)) {
      // The list deletes the frame later; until then it must not stay on screen.
      if (QWidget* frame = itemWidget(item, column_)) frame->hide();
      removeItemWidget(item, column_);
    }
  }
  bar_ = nullptr;
  row_ = column_ = -1;
}

CState::CState(QWidget* parent) : QWidget(parent) {
  tasks_ = new CStateList(this);
  tasks_->setObjectName(QStringLiteral("taskStates1036"));
  ListStyles(tasks_, {QStringLiteral("Задание"), QStringLiteral("Состояние"), QStringLiteral("Информация")});
  // The user cannot drag the columns; they keep their proportions as the window resizes.
  tasks_->header()->setSectionResizeMode(QHeaderView::Fixed);
  // Every row as tall as an event row, so the running one with its bar is no taller than
  // the others and the bar has room to be seen.
  tasks_->setUniformRowHeights(true);
  KeepColumnProportions(tasks_, {115, 90, 143},
                        {0, TextColumn(tasks_, {QStringLiteral("Состояние"), QStringLiteral("Обработка"),
                                                QStringLiteral("Завершено"), QStringLiteral("Ожидание")})});
  events_ = new QTreeWidget(this);
  events_->setObjectName(QStringLiteral("events1037"));
  ListStyles(events_, {QStringLiteral("Время/Дата"), QStringLiteral("Информация")});
  events_->setIconSize(QSize(16, 16));
  // The time stamp fits beside its icon and needs no more however wide the window; the
  // text takes the rest.
  const QString stamp = Q(FormatLogStamp({2028, 12, 28, 23, 58, 58}));
  events_->header()->setStretchLastSection(true);
  events_->setColumnWidth(0, TextColumn(events_, {stamp}, 16 + 6));
  events_->setTextElideMode(Qt::ElideRight);

  details_ = new QPushButton(QStringLiteral("&Подробно"), this);
  clear_ = new QPushButton(QStringLiteral("&Очистить"), this);
  start_ = new QPushButton(QStringLiteral("&Старт"), this);
  stop_ = new QPushButton(QStringLiteral("С&топ"), this);
  details_->setEnabled(false);
  stop_->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(details_);
  buttons->addWidget(clear_);
  buttons->addStretch(1);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tasks_, 67);
  layout->addWidget(events_, 72);
  layout->addLayout(buttons);

  connect(start_, &QPushButton::clicked, this, [this] { PostEvent(window_, StartCommand{}); });
  connect(stop_, &QPushButton::clicked, this, [this] { PostEvent(window_, StopCommand{}); });
  connect(details_, &QPushButton::clicked, this, &CState::OnDetails);
  connect(clear_, &QPushButton::clicked, this, [this] {
    events_->clear();
    details_->setEnabled(false);
  });
  connect(events_, &QTreeWidget::currentItemChanged, this, &CState::OnEventRowChanged);
}

void CState::ResetTaskRows(const std::vector<TaskRow>& rows) {
  tasks_->RemoveProgress();
  tasks_->clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* item = new QTreeWidgetItem(tasks_);
    item->setSizeHint(0, QSize(1, std::max(tasks_->fontMetrics().height(), 16) + 6));
    item->setText(0, Q(rows[i].name));
    UpdateTaskRow(i, rows[i]);
  }
}

void CState::UpdateTaskRow(std::size_t index, const TaskRow& row) {
  QTreeWidgetItem* item = tasks_->topLevelItem(static_cast<int>(index));
  if (item == nullptr) return;
  item->setText(0, Q(row.name));
  item->setText(1, Q(row.state));
  item->setText(2, row.progressBar ? QString() : Q(row.info));
  const bool hasBar = tasks_->ProgressRow() == static_cast<int>(index);
  if (row.progressBar && !hasBar) tasks_->ShowProgress(static_cast<int>(index), 2);
  if (!row.progressBar && hasBar) tasks_->RemoveProgress();
}

void CState::AddEventRow(const LogRow& row) {
  auto* item = new QTreeWidgetItem(events_);
  item->setIcon(0, ResourceIcon(row.error ? 138 : 137));
  item->setText(0, Q(row.stamp));
  item->setText(1, Q(row.text));
  item->setToolTip(1, Q(row.text));
  if (!row.detail.empty()) item->setData(0, kDetailRole, Q(row.detail));
  events_->scrollToItem(item);
}

void CState::RemoveFirstEventRow() { delete events_->takeTopLevelItem(0); }

QString CState::CurrentDetail() const {
  const QTreeWidgetItem* item = events_->currentItem();
  return item == nullptr ? QString() : item->data(0, kDetailRole).toString();
}

void CState::OnEventRowChanged() { details_->setEnabled(!CurrentDetail().isEmpty()); }

void CState::OnDetails() {
  const QString detail = CurrentDetail();
  if (detail.isEmpty()) return;
  ShowInformation(this, QStringLiteral("Дополнительная информация"), detail);
}

}  // namespace tarnvik::ui
