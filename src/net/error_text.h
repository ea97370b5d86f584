#pragma once
// The clients' Russian last-error texts carry at most one number, given by "%d".
#include <string>

namespace tarnvik {

std::string WithCode(const char* text, long long code);

}  // namespace tarnvik
