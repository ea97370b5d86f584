#pragma once
// A shared object opened at run time (the window), and what it exports. It stays loaded for
// the life of the process: a toolkit's threads and exit handlers may still point into it.
#include <string>

namespace tarnvik {

class LoadableModule {
 public:
  // False, with the loader's reason, when the file is missing or cannot be loaded.
  bool Open(const std::string& path, std::string& why);
  // The address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace tarnvik
