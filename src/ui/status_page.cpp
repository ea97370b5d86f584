#include "ui/status_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QVBoxLayout>

#include "run/reports.h"
#include "ui/ui_common.h"

namespace tarnvik::ui {

namespace {

constexpr int kDetailRole = Qt::UserRole + 1;

void FixedColumns(QTreeWidget* list, std::initializer_list<std::pair<const char*, int>> columns) {
  QStringList names;
  for (const auto& c : columns) names << QString::fromUtf8(c.first);
  list->setHeaderLabels(names);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSortingEnabled(false);
  list->header()->setSectionsClickable(false);
  list->header()->setSectionsMovable(false);
  list->header()->setStretchLastSection(true);
  int i = 0;
  // Column widths were given in pixels of a small screen; they grow with the font.
  const double scale = std::max(1.0, list->fontMetrics().averageCharWidth() / 6.0);
  for (const auto& c : columns) list->setColumnWidth(i++, static_cast<int>(c.second * scale));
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
    if (QTreeWidgetItem* item = topLevelItem(row_)) removeItemWidget(item, column_);
  }
  bar_ = nullptr;
  row_ = column_ = -1;
}

CState::CState(QWidget* parent) : QWidget(parent) {
  tasks_ = new CStateList(this);
  tasks_->setObjectName(QStringLiteral("taskStates1036"));
  FixedColumns(tasks_, {{"Задание", 115}, {"Состояние", 90}, {"Информация", 143}});
  // The columns keep their widths, so the progress bar never has to chase a border.
  tasks_->header()->setSectionResizeMode(QHeaderView::Fixed);
  events_ = new QTreeWidget(this);
  events_->setObjectName(QStringLiteral("events1037"));
  FixedColumns(events_, {{"Время/Дата", 87}, {"Информация", 245}});
  events_->setIconSize(QSize(16, 16));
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

  connect(start_, &QPushButton::clicked, this, [this] { PostTo(window_, {WM_APPLY_SCHEDULE, 0, 0, {}, {}}); });
  connect(stop_, &QPushButton::clicked, this, [this] { PostTo(window_, {WM_STOP_ALL, 0, 0, {}, {}}); });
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
