#pragma once
// The window is a module of its own, loaded in window mode only, so a headless run never
// maps the toolkit. The module exports two C functions: its build stamp, which must equal
// the program's (the module binds to the program's own code, so one from another build does
// not fit), and the maker of its window host.
#include <memory>
#include <string>
#include <vector>

#include "app/tarnvik_app.h"

namespace tarnvik {

inline constexpr const char* kWindowModuleFile = "tarnvik-window.so";
inline constexpr const char* kWindowStampSymbol = "TarnvikWindowStamp";
inline constexpr const char* kWindowHostSymbol = "TarnvikWindowHost";
using WindowStampFn = const char* (*)();
using WindowHostFn = WindowHost* (*)(int* argc, char** argv);

// The stamp both the program and its window module carry.
const char* BuildStamp();

// Where the module is looked for, in order: beside the running program, then the folder it
// was installed to.
std::vector<std::string> WindowModuleCandidates();
// The first candidate that exists, or empty.
std::string FindWindowModule();

// The window host, or nullptr with the reason (no module, a module of another build).
std::unique_ptr<WindowHost> LoadWindowHost(int& argc, char** argv, std::string& why);

}  // namespace tarnvik
