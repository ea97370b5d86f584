#include "ui/tasks_page.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "model/url_parts.h"
#include "ui/ui_common.h"

namespace tarnvik::ui {

namespace {

const char* const kTypeNames[] = {"FTP <-> Файл", "Файл <-> Файл", "Файл -> E-mail"};

QWidget* WithBrowse(QWidget* parent, QLineEdit* edit, QPushButton* button) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  layout->addWidget(button);
  return row;
}

}  // namespace

QString ShownLocation(const std::string& location) {
  QString text = Q(location);
  // "scheme://user:password@host": only the password is hidden.
  static const QRegularExpression credentials(QStringLiteral("^([A-Za-z]+://[^/@:]*:)[^/@]*@"));
  text.replace(credentials, QStringLiteral("\\1***@"));
  return text;
}

int LeadingNumber(const QString& text) {
  long long value = 0;
  for (const QChar c : text.trimmed()) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    value = value * 10 + (c.unicode() - '0');
    if (value > 1000000) break;  // far beyond any port: the check refuses it anyway
  }
  return static_cast<int>(value);
}

TaskDialog::TaskDialog(QWidget* parent, const QString& caption, const CTask& v) : QDialog(parent) {
  setWindowTitle(caption);
  name = new QLineEdit(Q(v.Name), this);
  type = new QComboBox(this);
  for (const char* t : kTypeNames) type->addItem(QString::fromUtf8(t));
  const int kind = v.Type >= 0 && v.Type <= 2 ? v.Type : 0;
  type->setCurrentIndex(kind);
  from = new QLineEdit(Q(v.From), this);
  to = new QLineEdit(Q(v.To), this);
  login = new QLineEdit(Q(v.Login), this);
  password = new QLineEdit(Q(v.Password), this);
  password->setEchoMode(QLineEdit::Password);
  port_ = new QLineEdit(this);
  smtp = new QLineEdit(Q(v.SMTPserver), this);
  // The forms a location may take, TLS ones among them, where the operator types it.
  from->setPlaceholderText(QStringLiteral("путь, ftp://, ftpes://, ftps://, sftp://, http:// или https://"));
  to->setPlaceholderText(QStringLiteral("путь, ftp://, ftpes://, ftps:// или sftp://"));
  smtp->setPlaceholderText(QStringLiteral("сервер, smtps://сервер или starttls://сервер"));
  from->setToolTip(QStringLiteral("ftpes:// — FTP с AUTH TLS, ftps:// — FTP в TLS с первого байта (порт 990), "
                                  "sftp:// — передача по SSH (порт 22), https:// — HTTP в TLS"));
  to->setToolTip(from->toolTip());
  smtp->setToolTip(QStringLiteral("smtps:// — TLS с первого байта (порт 465), starttls:// — обязательный STARTTLS"));
  sender = new QLineEdit(Q(v.Email), this);
  recipient = new QLineEdit(Q(v.EmailRcpt), this);
  passive = new QCheckBox(QStringLiteral("Использовать пассивный режим"), this);
  keepSource = new QCheckBox(QStringLiteral("Не удалять исходный файл"), this);
  rewrite = new QCheckBox(QStringLiteral("Перезаписывать файл"), this);
  zip = new QCheckBox(QStringLiteral("Zip-архив"), this);
  wildcards = new QCheckBox(QStringLiteral("Включить подстановочные знаки"), this);
  passive->setChecked(v.Passive != 0);
  keepSource->setChecked(v.Copy != 0);
  rewrite->setChecked(v.Rewrite != 0);
  zip->setChecked(v.Compression != 0);
  wildcards->setChecked(v.Mask != 0);
  browseFrom = new QPushButton(QStringLiteral("..."), this);
  browseTo = new QPushButton(QStringLiteral("..."), this);
  for (QPushButton* b : {browseFrom, browseTo}) {
    b->setFixedWidth(std::max(DluX(this, 14), fontMetrics().horizontalAdvance(b->text()) + 16));
  }

  form_ = new QFormLayout;
  form_->addRow(QStringLiteral("Имя:"), name);
  form_->addRow(QStringLiteral("Тип задания:"), type);
  form_->addRow(QStringLiteral("Откуда:"), WithBrowse(this, from, browseFrom));
  form_->addRow(QStringLiteral("Куда:"), WithBrowse(this, to, browseTo));
  form_->addRow(QStringLiteral("Сервер SMTP:"), smtp);
  form_->addRow(QStringLiteral("Пользователь:"), login);
  form_->addRow(QStringLiteral("Пароль:"), password);
  form_->addRow(QStringLiteral("Порт:"), port_);
  form_->addRow(QStringLiteral("E-mail отправителя:"), sender);
  form_->addRow(QStringLiteral("E-mail получателя:"), recipient);
  for (QCheckBox* box : {passive, keepSource, rewrite, zip, wildcards}) form_->addRow(box);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("&ОК"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("&Отмена"), QDialogButtonBox::RejectRole);
  buttons->setCenterButtons(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form_);
  layout->addWidget(buttons);
  // The fields start at one x for every type, so the dialog keeps its width when the type
  // changes: every label is as wide as the widest, shown or not.
  int labelWidth = 0;
  for (QLabel* label : findChildren<QLabel*>()) labelWidth = std::max(labelWidth, label->sizeHint().width());
  for (QLabel* label : findChildren<QLabel*>()) label->setMinimumWidth(labelWidth);
  from->setMinimumWidth(DluX(this, 150));

  LayOut(kind);
  port_->setText(QString::number(v.Port));
  connect(type, &QComboBox::currentIndexChanged, this, [this](int t) {
    LayOut(t);
    port_->setText(t == 0 ? QStringLiteral("21") : t == 2 ? QStringLiteral("25") : QString());
  });
  connect(browseFrom, &QPushButton::clicked, this, [this] { Browse(from); });
  connect(browseTo, &QPushButton::clicked, this, [this] { Browse(to); });
}

void TaskDialog::LayOut(int t) {
  auto show = [this](QWidget* w, bool on) {
    form_->setRowVisible(w, on);
  };
  show(to->parentWidget(), t != 2);
  show(smtp, t == 2);
  show(login, t != 1);
  show(password, t != 1);
  show(port_, t != 1);
  show(sender, t == 2);
  show(recipient, t == 2);
  show(passive, t == 0);
  show(keepSource, true);
  show(rewrite, t != 2);
  show(zip, t != 1);
  show(wildcards, true);
  adjustSize();
}

void TaskDialog::Browse(QLineEdit* edit) {
  UrlParts parts;
  const std::string text = S(edit->text());
  const bool valid = CrackTaskUrl(NormalizeLocation(text), parts);
  if (valid && parts.scheme != INTERNET_SCHEME_FILE) return;  // ftp:, sftp: and http: are typed, not browsed
  const QString start = valid ? Q(parts.path) : QString();
  const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Обзор..."), start);
  if (!chosen.isEmpty()) edit->setText(chosen);
}

CTask TaskDialog::Values(const CTask& base) const {
  CTask t = base;
  t.Name = S(name->text());
  t.Type = type->currentIndex();
  t.From = NormalizeLocation(S(from->text()));
  t.To = NormalizeLocation(S(to->text()));
  t.Login = S(login->text());
  t.Password = S(password->text());
  t.Port = LeadingNumber(port_->text());
  t.SMTPserver = S(smtp->text());
  t.Email = S(sender->text());
  t.EmailRcpt = S(recipient->text());
  t.Passive = passive->isChecked();
  t.Copy = keepSource->isChecked();
  t.Rewrite = rewrite->isChecked();
  t.Compression = zip->isChecked();
  t.Mask = wildcards->isChecked();
  return t;
}

CTasks::CTasks(QWidget* parent, CTaskList& tasks) : QWidget(parent), tasks_(tasks) {
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("tasks1031"));
  list_->setHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Откуда"), QStringLiteral("Куда")});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setSectionsClickable(false);
  KeepColumnProportions(list_, {64, 95, 95});
  add_ = new QPushButton(QStringLiteral("&Добавить"), this);
  edit_ = new QPushButton(QStringLiteral("&Изменить"), this);
  delete_ = new QPushButton(QStringLiteral("&Удалить"), this);
  deleteAll_ = new QPushButton(QStringLiteral("У&далить все"), this);
  up_ = new QPushButton(QStringLiteral("&Вверх"), this);
  down_ = new QPushButton(QStringLiteral("В&низ"), this);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {add_, edit_, delete_, deleteAll_, up_, down_}) buttons->addWidget(b);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  connect(add_, &QPushButton::clicked, this, &CTasks::Add);
  connect(edit_, &QPushButton::clicked, this, &CTasks::Edit);
  connect(delete_, &QPushButton::clicked, this, &CTasks::Delete);
  connect(deleteAll_, &QPushButton::clicked, this, &CTasks::DeleteAll);
  connect(up_, &QPushButton::clicked, this, &CTasks::MoveUp);
  connect(down_, &QPushButton::clicked, this, &CTasks::MoveDown);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CTasks::SelectionChanged);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &CTasks::Edit);
  FillList();
}

void CTasks::ShowRow(QTreeWidgetItem* item, const CTask& t) {
  item->setText(0, Q(t.Name));
  item->setText(1, ShownLocation(t.From));
  item->setText(2, ShownLocation(t.Type == TASK_FILE_EMAIL ? t.EmailRcpt : t.To));
}

void CTasks::FillList() {
  list_->clear();
  for (std::size_t i = 0; i < tasks_.Count(); ++i) {
    if (tasks_.At(i).UpdateKind == UPDATE_NONE) ShowRow(new QTreeWidgetItem(list_), tasks_.At(i));
  }
  SelectionChanged();
}

void CTasks::SelectionChanged() {
  const bool selected = !list_->selectedItems().isEmpty();
  for (QPushButton* b : {edit_, delete_, up_, down_}) b->setEnabled(selected);
  deleteAll_->setEnabled(tasks_.Count() > 0);
}

bool CTasks::RunDialog(TaskDialog& dialog, const CTask& base, const char* reservedText,
                       const std::function<bool(const CTask&)>& store) {
  for (;;) {
    if (ExecDialog(dialog) != QDialog::Accepted) return false;
    const CTask task = dialog.Values(base);
    if (task.Name == kUpdateTaskName) {
      ShowError(this, QString::fromUtf8(reservedText));
      continue;
    }
    const int port = LeadingNumber(dialog.PortText());
    if (task.Type != TASK_FILE_FILE && (port < 1 || port > 65535)) {
      ShowError(this, QStringLiteral("Выбранный номер порта не корректен, задайте другое значение"));
      continue;
    }
    if (!store(task)) {
      ShowError(this, QStringLiteral("Задание с таким именем уже существует"));
      continue;
    }
    return true;
  }
}

void CTasks::Add() {
  CTask preset;
  preset.Name = S(QStringLiteral("Задание%1").arg(counter_));
  preset.Port = 21;
  TaskDialog dialog(this, QStringLiteral("Новое задание"), preset);
  CTask added;
  const bool ok = RunDialog(dialog, CTask{}, "Выбранное имя задание зарезервировано, задайте любое другое имя",
                            [&](const CTask& t) {
                              added = t;
                              return tasks_.Add(t);
                            });
  if (!ok) return;
  ShowRow(new QTreeWidgetItem(list_), added);
  ++counter_;
  SelectionChanged();
}

void CTasks::Edit() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  CTask found;
  if (!tasks_.FindByName(S(item->text(0)), found)) return;
  TaskDialog dialog(this, QStringLiteral("Изменить задание"), found);
  CTask edited;
  const bool ok = RunDialog(dialog, found, "Выбранное имя задания зарезервировано, задайте любое другое имя",
                            [&](const CTask& t) {
                              edited = t;
                              return tasks_.Replace(found.Name, t);
                            });
  if (ok) ShowRow(item, edited);
}

void CTasks::Delete() {
  if (!Confirm(this, QStringLiteral("Вы уверены, что хотите удалить это задание?"))) return;
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return;
  if (tasks_.RemoveByName(S(item->text(0)))) delete item;
  SelectionChanged();
  // With its last row gone the page offers nothing to delete, even while the hidden update
  // task is still in the list.
  if (list_->topLevelItemCount() == 0) deleteAll_->setEnabled(false);
}

void CTasks::DeleteAll() {
  if (!Confirm(this, QStringLiteral("Вы уверены, что хотите удалить все задания?"))) return;
  tasks_.RemoveAll();
  list_->clear();
  SelectionChanged();
}

void CTasks::MoveUp() {
  QTreeWidgetItem* item = list_->currentItem();
  const int row = item == nullptr ? -1 : list_->indexOfTopLevelItem(item);
  if (row < 1 || !tasks_.MoveUp(S(item->text(0)))) return;
  QTreeWidgetItem* above = list_->topLevelItem(row - 1);
  CTask moved, other;
  tasks_.FindByName(S(item->text(0)), moved);
  tasks_.FindByName(S(above->text(0)), other);
  ShowRow(above, moved);
  ShowRow(item, other);
  list_->setCurrentItem(above);
}

void CTasks::MoveDown() {
  QTreeWidgetItem* item = list_->currentItem();
  const int row = item == nullptr ? -1 : list_->indexOfTopLevelItem(item);
  if (row < 0 || row + 1 >= list_->topLevelItemCount() || !tasks_.MoveDown(S(item->text(0)))) return;
  QTreeWidgetItem* below = list_->topLevelItem(row + 1);
  CTask moved, other;
  tasks_.FindByName(S(item->text(0)), moved);
  tasks_.FindByName(S(below->text(0)), other);
  ShowRow(below, moved);
  ShowRow(item, other);
  list_->setCurrentItem(below);
}

}  // namespace tarnvik::ui
