#pragma once
#include <string>

namespace tarnvik {

// printf-style formatting of the program's "%s"/"%d" texts.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarnvik
