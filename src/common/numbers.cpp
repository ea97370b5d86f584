/*
 * Converts between numbers and their decimal text, with a lenient integer reader that yields a
 * value for any input and strict readers that take the whole text or refuse it. The strict readers
 * write their out parameter only on success. FormatDecimal checks its own output through
 * ParsePositiveDouble, so the range that reader accepts also decides which form is written.
 */
#include "common/numbers.h"

#include <charconv>
#include <climits>
#include <cstdio>

namespace tarnvik {

long long ParseLeadingInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping to one above INT_MAX at each digit keeps long input from overflowing and still lets
    // -2147483648 through; an unsigned 2147483648 is cut to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

bool ParseWholeInteger(std::string_view text, long long min, long long max, long long& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  // Past 18 digits the value could not be held; leading zeros do not count.
  while (i + 1 < text.size() && text[i] == '0') ++i;
  if (text.size() - i > 18) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParsePositiveDouble(const std::string& text, double& out) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;  // strtod takes a plus sign; from_chars does not
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data() + i, end, value, std::chars_format::fixed);
  // The negated comparisons also refuse a NaN, which from_chars can read from text.
  if (result.ec != std::errc() || result.ptr != end || !(value > 0) || !(value <= kMaxStoredDecimal)) return false;
  out = value;
  return true;
}

std::string FormatDecimal(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%.2f", value);
  // Stays 0 when the printed text is refused: 0.001 prints as 0.00, differs from 0 and gets the
  // exact form, while 0 itself matches and stays 0.00.
  double back = 0;
  ParsePositiveDouble(text, back);
  if (back == value) return text;
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(text, result.ptr);
}

}  // namespace tarnvik
