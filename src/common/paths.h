#pragma once
#include <string>

namespace tarnvik {

// Creates every folder along the path; the last component (the file name) is not created.
// Errors (the folder exists, no rights) are ignored.
void CreatePathDirectories(const std::string& path);
// The text after the last '\' or '/'; the whole text when it holds neither.
std::string FileNameOf(const std::string& path);
// The text up to and including the last '\' or '/'; empty when it holds neither.
std::string FolderOf(const std::string& path);

}  // namespace tarnvik
