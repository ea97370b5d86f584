/*
 * Edits the run order in place, finding a task by a linear scan for its exact name. A refused edit
 * returns false and leaves the list as it was. Add and InsertUpdateTask turn away a name already
 * present, while AddAlways checks nothing. Moves swap two neighbours and keep an update task at
 * the front from losing its place.
 */
#include "model/task_list.h"

#include <algorithm>
#include <utility>

namespace tarnvik {

bool CTaskList::Add(const CTask& task) {
  if (task.Name == kUpdateTaskName) return false;
  for (const auto& t : tasks_) {
    if (t.Name == task.Name) return false;
  }
  tasks_.push_back(task);
  return true;
}

void CTaskList::AddAlways(const CTask& task) { tasks_.push_back(task); }

bool CTaskList::InsertUpdateTask(const CTask& task) {
  for (const auto& t : tasks_) {
    if (t.Name == task.Name) return false;
  }
  tasks_.insert(tasks_.begin(), task);
  return true;
}

// out receives a copy, and is left untouched when no name matches.
bool CTaskList::FindByName(const std::string& name, CTask& out) const {
  for (const auto& t : tasks_) {
    if (t.Name == name) {
      out = t;
      return true;
    }
  }
  return false;
}

bool CTaskList::Replace(const std::string& oldName, const CTask& edited) {
  for (const auto& t : tasks_) {
    // Runs over the whole list before anything is written; a task may keep its own name, but
    // renaming "a" to an existing "b" fails.
    if (t.Name == edited.Name && t.Name != oldName) return false;
  }
  for (auto& t : tasks_) {
    if (t.Name == oldName) {
      t = edited;
      return true;
    }
  }
  return false;
}

bool CTaskList::RemoveByName(const std::string& name) {
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const CTask& t) { return t.Name == name; });
  if (it == tasks_.end()) return false;
  tasks_.erase(it);
  return true;
}

bool CTaskList::RemoveAll() {
  tasks_.clear();
  return true;
}

bool CTaskList::MoveUp(const std::string& name) {
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const CTask& t) { return t.Name == name; });
  if (it == tasks_.end()) return false;
  const auto i = static_cast<std::size_t>(it - tasks_.begin());
  // Behind an update task at 0, the task at 1 is already as high as it may go; one at 2 may still
  // swap with 1.
  if (i == 0 || (i == 1 && tasks_[0].UpdateKind != UPDATE_NONE)) return false;
  std::swap(tasks_[i - 1], tasks_[i]);
  return true;
}

bool CTaskList::MoveDown(const std::string& name) {
  // The search passes over update tasks, so asking to move one down fails like an unknown name.
  auto it = std::find_if(tasks_.begin(), tasks_.end(),
                         [&](const CTask& t) { return t.Name == name && t.UpdateKind == UPDATE_NONE; });
  if (it == tasks_.end()) return false;
  const auto i = static_cast<std::size_t>(it - tasks_.begin());
  if (i + 1 >= tasks_.size()) return false;
  std::swap(tasks_[i], tasks_[i + 1]);
  return true;
}

void CTaskList::ResetDone() {
  for (auto& t : tasks_) t.Done = 0;
}

}  // namespace tarnvik
