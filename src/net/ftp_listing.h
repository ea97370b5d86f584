#pragma once
// The Unix long listing a LIST returns, and the wildcard masks that pick names from it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

// Past these a listing counts as ended, so a hostile server cannot exhaust memory.
constexpr std::size_t kMaxListingBytes = 64u << 20;
constexpr std::size_t kMaxListingNames = 1000000;
// No file system the agent meets names a file past this; a longer "name" only costs memory.
constexpr std::size_t kMaxListingNameBytes = 4096;

// The names of the regular files ("-" lines) of a listing, in order, converted from the ANSI
// code page. Lines end at CR LF; a last piece without it is ignored. The name is what follows
// the first "hh:mm " of the line, or, in entries of older files, what follows the year of
// "Mon dd  yyyy ". At most maxNames names.
// A name the agent would not take as a bare file name is left out, and the lines after it
// still count: ".", "..", one holding '/' or '\' (it would reach another folder), one holding
// a control character (NUL, CR, LF, ESC, ...), one longer than kMaxListingNameBytes, and one
// not valid in the code page.
std::vector<std::string> ParseListing(std::string_view listing, std::size_t maxNames = kMaxListingNames);

// A name a server's folder gives that the agent takes as a bare file name: not empty, not
// "." or "..", without '/', '\\' or a control character.
bool IsBareName(std::string_view name);

// The text before the last "/" of a path; without "/", before the last "\"; else the path.
std::string DirectoryPart(const std::string& path);

}  // namespace tarnvik
