#pragma once
// Whole-file rewrites that a kill cannot leave half done: the bytes go to a temporary name
// beside the file, are synced to the disk, and replace the file by one rename. A reader sees
// the old file or the new one, never an empty or partial one.
#include <string>
#include <sys/types.h>

namespace tarnvik {

// Replaces (or creates) path with bytes. The new file keeps the mode of the old one, less
// the rights of group and others that newMode does not give; a new file gets newMode. False,
// with the last error set and the old file untouched, on failure. A success also removes the
// temporaries that killed writers of the same file left. The bytes go through temporary (a
// name of the process's own when empty, always in path's folder); a caller that must find
// what a kill left behind names it. The temporary is always created new, relative to the
// open folder: whatever has its name already (a leftover, a planted link) is removed first,
// never written through.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode = 0600,
                         const std::string& temporary = {});

// Removes the temporaries of path that writers now gone left (the ones named after their
// process, as WriteFileAtomically names its own); the next start calls it for files a kill
// may have caught mid-write, so nothing of the kill is left for good.
void RemoveStaleTemporariesOf(const std::string& path);

}  // namespace tarnvik
