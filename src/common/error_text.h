#pragma once
#include <string>

namespace tarnvik {

// Fills text with the Russian detail of the calling thread's last error; leaves it unchanged
// when there is no text for the code.
void SystemErrorText(std::string& text);

}  // namespace tarnvik
