#pragma once
// File-to-file tasks: copy or move one file through temporary names. The source in transfer
// is renamed S.tarnvik and the target is written as T.tarnvik, so an interrupted transfer
// leaves recognisable pieces, which the next run finishes first (a part is continued only
// when the record beside the target ties it to the source).
#include "run/executors.h"

namespace tarnvik {

Outcome CopyLocalFile(const TransferRequest& request, const RunContext& context);

}  // namespace tarnvik
