#pragma once
// The running program's file and its folder. The folder is where Init.txt, the default log
// file and the update folder live; --home replaces it for the whole process.
#include <string>

namespace tarnvik {

std::string ModuleFileName();
// The folder with its trailing separator.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);

}  // namespace tarnvik
