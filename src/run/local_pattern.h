#pragma once
// Which local file a wildcard pattern stands for this run. Leftovers of an earlier run come
// first: with packing a packed file in transfer ("x.zip.tarnvik", also where a stopped packed
// transfer is parked), then a file in transfer ("x.tarnvik"); then the first plain match that
// is not a name this program makes. Only one file is taken per run.
//
// A leftover counts only when the task's record claims it (`ours`, asked with the file's own
// path); any other is another transfer's and is passed over, and so is a plain file whose
// name in transfer such a file holds. What was passed over is listed in `foreign`. A name
// that cannot travel (NameRefusal) is passed over too, and its error line is listed in
// `unusable`.
//
// A parked archive of an older version ("x.zip") is never looked for here: under a broad
// mask it cannot be told from the user's own archive. UploadSource still takes it up for a
// task that names the file itself.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"  // kMaxFileNameBytes
#include "platform/message_loop.h"

namespace tarnvik {

// Whether the leftovers of the file with this own path are the asking task's.
using LeftoverOwner = std::function<bool(const std::string& own)>;

// The file's own path (without a leftover's suffix), or the pattern when nothing matches.
std::string ResolveLocalPattern(const std::string& pattern, bool compression, const LeftoverOwner& ours,
                                std::vector<std::string>* foreign = nullptr,
                                std::vector<std::string>* unusable = nullptr);

// The longest name, in bytes, a file may have so that every name the agent gives it beside
// it fits on the disk: its name in transfer (packed too) and its record's temporary.
std::size_t LongestTravellingName();

// Why the file at path, whose bare name is given, cannot travel, as the error line naming
// it: a `\` in its name (which this platform's paths take for a separator), or a name past
// LongestTravellingName. Empty when it can.
std::string NameRefusal(const std::string& path, const std::string& bareName);

// The same for a file a task names itself: its bare name follows the last separator, and a
// `\` counts when the path as written (each `\` a character of a name) is a file.
std::string NamedFileRefusal(const std::string& path);

// The local file a sending task takes this run: under a mask the one ResolveLocalPattern
// picks (what it passed over is logged), else the file the task names. Empty after logging
// why the named file cannot travel.
std::string PickLocalFile(WindowHandle window, const std::string& path, bool mask, bool compression,
                          const LeftoverOwner& ours);

}  // namespace tarnvik
