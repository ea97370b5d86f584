#pragma once
// The task list as one stored text: per task 15 fields separated by U+0001 and ended by
// U+0002. Passwords are stored sealed for this user ("protected:" and the hex of the sealed
// bytes), and so is a location (From, To) that holds a password ("ftp://user:pw@host/..."),
// whole; a field without that prefix is an older store's plain one.
#include <string>

#include "model/task_list.h"

namespace tarnvik {

constexpr char TASK_FIELD_SEP = '\x01';
constexpr char TASK_RECORD_SEP = '\x02';
inline const std::string kProtectedPrefix = "protected:";

// Tasks with an UpdateKind other than 0 are left out. U+0001, U+0002 and NUL are removed
// from the texts, so no task can break the stored form of the others.
// A password stored in previous (the text this one replaces) keeps its sealed form, so an
// unchanged list is stored as the same text.
std::string EncodeTaskList(const CTaskList& tasks, const std::string& previous = {});
// A malformed text gives an empty list. A password that cannot be unsealed (another user's
// key, a damaged field) loads empty; the rest of its task is kept.
CTaskList DecodeTaskList(const std::string& text);

}  // namespace tarnvik
