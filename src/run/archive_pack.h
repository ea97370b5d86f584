#pragma once
// The two ways the executors use archives, with their reports. Every failure is logged
// at the error level through WM_LOG_TEXT and makes the call return false.
#include <string>

#include "platform/message_loop.h"

namespace tarnvik {

// Packs one file into a new archive at archivePath (replacing one there), as its single
// item named after the file: the bare name, without the ".tarnvik" of a leftover.
bool PackFileToArchive(WindowHandle window, const std::string& archivePath, const std::string& sourcePath);

// Unpacks every item of the archive below targetFolder (with or without its trailing
// separator), replacing existing files only with overwrite (the task's Rewrite). A failed
// item is reported and the others are still unpacked.
bool UnpackArchive(WindowHandle window, const std::string& archivePath, const std::string& targetFolder,
                   bool overwrite);

}  // namespace tarnvik
