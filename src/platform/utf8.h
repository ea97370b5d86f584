#pragma once
// UTF-8 as the program counts it: one character is one valid sequence, and each byte that
// does not start one counts as a character of its own, so broken text is still walked
// forward and never read past its end. Pure functions on bytes; nothing is copied.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// Bytes of the valid sequence starting at text[at] (1 to 4), or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at);

// Bytes from text[at] to the next character: the valid sequence, or one invalid byte.
std::size_t Utf8Step(std::string_view text, std::size_t at);

// Number of characters of a text.
std::size_t Utf8Length(std::string_view text);

// The first `limit` characters of a text.
std::string FirstCharacters(std::string_view text, std::size_t limit);

// The longest start of a text that has at most maxBytes bytes and does not split a character.
std::string_view Utf8CutBytes(std::string_view text, std::size_t maxBytes);

}  // namespace tarnvik
