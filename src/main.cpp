#include <clocale>
#include <string>
#include <vector>

#include "app/tarnvik_app.h"
#include "app/window_module.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Init.txt and the registry bring passwords into memory; a crash must not write them out.
  tarnvik::DisableCoreDumps();
  // Only the character type: the ANSI code page follows the locale's codeset, while numbers
  // in Init.txt keep their decimal point whatever the locale says.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  tarnvik::CTarnvikApp app;
#ifdef TARNVIK_WITH_UI
  // The window's module is opened only when the window is asked for.
  app.loadWindow = [&argc, argv](std::string& why) { return tarnvik::LoadWindowHost(argc, argv, why); };
#endif
  return app.Run(args);
}
