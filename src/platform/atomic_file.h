#pragma once
// Whole-file rewrites that a kill cannot leave half done: the bytes go to a temporary name
// beside the file, are synced to the disk, and replace the file by one rename. A reader sees
// the old file or the new one, never an empty or partial one.
#include <string>
#include <sys/types.h>

namespace tarnvik {

// Replaces (or creates) path with bytes. The new file keeps the mode of the old one; a new
// file gets newMode. False, with the last error set and the old file untouched, on failure.
// A success also removes the temporaries that killed writers of the same file left. The
// bytes go through temporary (a name of the process's own when empty); a caller that must
// find what a kill left behind names it.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode = 0600,
                         const std::string& temporary = {});

}  // namespace tarnvik
