#pragma once
// Which local file a wildcard pattern stands for this run. Leftovers of an earlier run come
// first: with packing a packed file in transfer ("x.zip.tarnvik", also where a stopped packed
// transfer is parked), then a file in transfer ("x.tarnvik"); then the first plain match that
// is not a name this program makes. Only one file is taken per run.
//
// A leftover counts only when the task's record claims it (`ours`, asked with the file's own
// path); any other is another transfer's and is passed over, and so is a plain file whose
// name in transfer such a file holds. What was passed over is listed in `foreign`. A name
// that cannot travel (a `\`, which this platform's paths take for a separator, or one too
// long to take its name in transfer) is passed over too, and listed in `unusable`.
//
// A parked archive of an older version ("x.zip") is never looked for here: under a broad
// mask it cannot be told from the user's own archive. UploadSource still takes it up for a
// task that names the file itself.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarnvik {

// Whether the leftovers of the file with this own path are the asking task's.
using LeftoverOwner = std::function<bool(const std::string& own)>;

// The file's own path (without a leftover's suffix), or the pattern when nothing matches.
std::string ResolveLocalPattern(const std::string& pattern, bool compression, const LeftoverOwner& ours,
                                std::vector<std::string>* foreign = nullptr,
                                std::vector<std::string>* unusable = nullptr);

// The longest name a file may have on the disk (NAME_MAX of the file systems in use).
constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace tarnvik
