// What the program looks up in the window module when it opens it.
#include "app/window_module.h"
#include "ui/window_host.h"

extern "C" __attribute__((visibility("default"))) const char* TarnvikWindowStamp() { return TARNVIK_BUILD_STAMP; }

extern "C" __attribute__((visibility("default"))) tarnvik::WindowHost* TarnvikWindowHost(int* argc, char** argv) {
  return new tarnvik::ui::QtWindowHost(*argc, argv);
}
