/*
 * Finds the window module on disk, loads it and obtains the window host from it. LoadWindowHost
 * takes the first existing candidate, then opens it, looks up both exports and compares build
 * stamps before it calls the maker. Each of these failures leaves its reason in why and returns
 * nullptr.
 */
#include "app/window_module.h"

#include "platform/files.h"
#include "platform/loadable_module.h"
#include "platform/module.h"

#ifndef TARNVIK_BUILD_STAMP
#define TARNVIK_BUILD_STAMP "unstamped"
#endif
#ifndef TARNVIK_WINDOW_MODULE_DIR
#define TARNVIK_WINDOW_MODULE_DIR ""
#endif

namespace tarnvik {

const char* BuildStamp() { return TARNVIK_BUILD_STAMP; }

std::vector<std::string> WindowModuleCandidates() {
  std::vector<std::string> out;
  const std::string exe = ModuleFileName();
  // The slash is kept: "/opt/t/tarnvik" gives "/opt/t/tarnvik-window.so". Without a slash, rfind's
  // npos plus one wraps to 0 and the bare module name remains.
  if (!exe.empty()) out.push_back(exe.substr(0, exe.rfind('/') + 1) + kWindowModuleFile);
  const std::string installed = TARNVIK_WINDOW_MODULE_DIR;
  if (!installed.empty()) out.push_back(installed + "/" + kWindowModuleFile);
  return out;
}

std::string FindWindowModule() {
  for (const auto& path : WindowModuleCandidates()) {
    if (PathExists(path)) return path;
  }
  return {};
}

std::unique_ptr<WindowHost> LoadWindowHost(int& argc, char** argv, std::string& why) {
  const std::string path = FindWindowModule();
  if (path.empty()) {
    std::string tried;
    for (const auto& c : WindowModuleCandidates()) tried += (tried.empty() ? "" : ", ") + c;
    why = "the window module is not installed (looked for " + tried + ")";
    return nullptr;
  }
  // Never closed: the toolkit's exit handlers run after main returns.
  static LoadableModule module;
  std::string reason;
  if (!module.Open(path, reason)) {
    why = "the window module " + path + " cannot be loaded (" + reason + ")";
    return nullptr;
  }
  const auto stamp = reinterpret_cast<WindowStampFn>(module.Symbol(kWindowStampSymbol));
  const auto make = reinterpret_cast<WindowHostFn>(module.Symbol(kWindowHostSymbol));
  if (stamp == nullptr || make == nullptr) {
    why = "the window module " + path + " is not a window module of this program";
    return nullptr;
  }
  // Compared as text, since the two stamps are separate strings at different addresses. This must
  // come before make, so a module of another build never gets to create a host.
  if (std::string(stamp()) != BuildStamp()) {
    why = "the window module " + path + " belongs to another build (" + stamp() + ", this program is " +
          BuildStamp() + ")";
    return nullptr;
  }
  // The caller owns the host from here; argc goes by address, so the module can change the
  // caller's count.
  return std::unique_ptr<WindowHost>(make(&argc, argv));
}

}  // namespace tarnvik
