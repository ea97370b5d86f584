#pragma once
// What every page and dialog of the window shares: icons by their resource number, dialog
// units scaled to the desktop font, and the program's message boxes.
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tarnvik::ui {

QIcon ResourceIcon(int id);
QString Q(const std::string& text);
std::string S(const QString& text);

// Dialog units of the layouts the program was drawn in, in pixels of this desktop's font.
int DluX(const QWidget* widget, int units);
int DluY(const QWidget* widget, int units);

// The column widths of a list were drawn for a small screen; here they keep those
// proportions of whatever width the list gets, none narrower than its minimum (pixels; 0 or
// missing: none), and the last column takes what is left.
void KeepColumnProportions(QTreeView* list, std::vector<int> widths, std::vector<int> minimums = {});

// Message boxes as the program shows them: "Ошибка" with the error icon, "Подтверждение"
// with the question icon and Yes/No (true for Yes).
void ShowError(QWidget* parent, const QString& text);
bool Confirm(QWidget* parent, const QString& text);
void ShowInformation(QWidget* parent, const QString& title, const QString& text);

// Every modal box and dialog goes through these, so tests can answer them without a user.
// A message hook gets the title and the text and returns true for Yes/OK.
using MessageHook = std::function<bool(const QString& title, const QString& text)>;
void SetMessageHook(MessageHook hook);
using DialogHook = std::function<int(QDialog& dialog)>;
void SetDialogHook(DialogHook hook);
int ExecDialog(QDialog& dialog);

}  // namespace tarnvik::ui
