#pragma once
// The Tasks page and the task dialog: the list of tasks, add, edit, delete, delete all, up
// and down, and one dialog whose fields show by task type. Changes go to the controller's
// task list at once and reach the stores at the next save.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "model/task_list.h"

namespace tarnvik::ui {

// A location as the list shows it: a password inside it becomes "***".
QString ShownLocation(const std::string& location);
// The port text as the task takes it: its leading decimal digits, 0 without any.
int LeadingNumber(const QString& text);

class TaskDialog : public QDialog {
  Q_OBJECT
 public:
  TaskDialog(QWidget* parent, const QString& caption, const CTask& values);
  // The dialog's values over base: every field of the dialog replaces the task's.
  CTask Values(const CTask& base) const;
  QString PortText() const { return port_->text(); }

  QLineEdit* name;
  QComboBox* type;
  QLineEdit* from;
  QLineEdit* to;
  QLineEdit* login;
  QLineEdit* password;
  QLineEdit* port_;
  QLineEdit* smtp;
  QLineEdit* sender;
  QLineEdit* recipient;
  QCheckBox* passive;
  QCheckBox* keepSource;
  QCheckBox* rewrite;
  QCheckBox* zip;
  QCheckBox* wildcards;
  QPushButton* browseFrom;
  QPushButton* browseTo;

  // Which fields the type shows (the layout of the type).
  void LayOut(int type);

 private:
  void Browse(QLineEdit* edit);
  QFormLayout* form_;
};

class CTasks : public QWidget {
  Q_OBJECT
 public:
  CTasks(QWidget* parent, CTaskList& tasks);
  void FillList();

  QTreeWidget* List() const { return list_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* DeleteButton() const { return delete_; }
  QPushButton* DeleteAllButton() const { return deleteAll_; }
  QPushButton* UpButton() const { return up_; }
  QPushButton* DownButton() const { return down_; }

  void Add();
  void Edit();
  void Delete();
  void DeleteAll();
  void MoveUp();
  void MoveDown();

 private:
  void ShowRow(QTreeWidgetItem* item, const CTask& task);
  void SelectionChanged();
  // Runs the dialog until its values pass the checks; false when it was cancelled.
  bool RunDialog(TaskDialog& dialog, const CTask& base, const char* reservedText,
                 const std::function<bool(const CTask&)>& store);

  CTaskList& tasks_;
  int counter_ = 1;
  QTreeWidget* list_;
  QPushButton* add_;
  QPushButton* edit_;
  QPushButton* delete_;
  QPushButton* deleteAll_;
  QPushButton* up_;
  QPushButton* down_;
};

}  // namespace tarnvik::ui
