#pragma once
// Whether a task's source is simply not there this run: a local source (an upload, a copy,
// a mail) whose folder exists and holds no file of its name, no match of its mask, and no
// file of it in transfer. That is an outbox with nothing to send, told apart from a failure;
// a missing folder stays a failure, as does every remote source: a server's refusal of a
// missing file reads the same as a refusal of access.
#include "model/task.h"

namespace tarnvik {

bool SourceAbsent(const CTask& task);

}  // namespace tarnvik
