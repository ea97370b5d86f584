#pragma once
// The ordered task list; the order is the run order. The editing operations keep names
// unique, keep the reserved update-task name for the update task, and keep the update task
// first. Names compare exactly (case-sensitive).
#include <string>
#include <vector>

#include "model/task.h"

namespace tarnvik {

class CTaskList {
 public:
  bool Add(const CTask& task);
  void AddAlways(const CTask& task);
  bool InsertUpdateTask(const CTask& task);
  bool FindByName(const std::string& name, CTask& out) const;
  bool Replace(const std::string& oldName, const CTask& edited);
  bool RemoveByName(const std::string& name);
  bool RemoveAll();
  bool MoveUp(const std::string& name);
  bool MoveDown(const std::string& name);
  void ResetDone();

  std::size_t Count() const { return tasks_.size(); }
  const CTask& At(std::size_t index) const { return tasks_[index]; }
  CTask& At(std::size_t index) { return tasks_[index]; }
  bool operator==(const CTaskList&) const = default;

 private:
  std::vector<CTask> tasks_;
};

}  // namespace tarnvik
