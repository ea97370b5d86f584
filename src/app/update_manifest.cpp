/*
 * Decides whether an update package may be used. StageUpdatePackage copies the package and hands
 * the copies to VerifyUpdateFolder, which has ReadVerifiedManifest check signature, layout and
 * versions before it hashes the program files against the entries. The first failed check ends the
 * work with its reason. The order matters: sizes and hashes mean something only once the signature
 * over the manifest's bytes has held.
 */
#include "app/update_manifest.h"

#include <algorithm>
#include <cstdio>

#include "common/versions.h"
#include "platform/files.h"
#include "platform/signing.h"

#ifndef TARNVIK_UPDATE_PUBKEY
#define TARNVIK_UPDATE_PUBKEY ""
#endif

namespace tarnvik {

namespace {

bool ParseNumber(const std::string& text, std::int64_t limit, std::int64_t& value) {
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
    if (value > limit) return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Every single blank separates, so two in a row give an empty word: "a  b" becomes "a", "", "b".
  // The word counts in ParseManifest then refuse sloppy spacing instead of forgiving it.
  for (std::size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1) {
    out.push_back(line.substr(start, blank - start));
  }
  out.push_back(line.substr(start));
  return out;
}

bool ReadSmallFile(const std::string& path, std::string& bytes) {
  File file;
  if (!file.Open(path, FileMode::Read, false)) return false;
  // Room for one byte above the limit tells a full file from an oversized one: 4096 bytes pass,
  // while a longer file fills all 4097 and is refused without reading the rest.
  bytes.assign(kMaxManifestBytes + 1, '\0');
  std::size_t got = 0;
  for (std::int64_t n; got < bytes.size() && (n = file.Read(bytes.data() + got, bytes.size() - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return got <= kMaxManifestBytes;
}

std::string FolderPath(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The result points into the manifest's own list, so it holds only while that manifest lives and
// its files stay unchanged.
const ManifestEntry* EntryOf(const UpdateManifest& manifest, const std::string& name) {
  const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                  [&](const ManifestEntry& e) { return e.name == name; });
  return entry == manifest.files.end() ? nullptr : &*entry;
}

}  // namespace

bool ParseManifest(const std::string& text, UpdateManifest& manifest) {
  // The last byte must be a line feed, because the loop below takes only lines that end in one; an
  // unfinished last line would otherwise be left over.
  if (text.size() > kMaxManifestBytes || text.empty() || text.back() != '\n') return false;
  UpdateManifest out;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto words = Split(text.substr(start, end - start));
    if (first) {
      // The version must be the first line and appear only there: a later version line has two
      // words and fails the three-word check below.
      if (words.size() != 2 || words[0] != "version" || !ParseVersion(words[1], out.version)) return false;
      first = false;
      continue;
    }
    ManifestEntry entry;
    std::string digest;
    // A SHA-256 digest is 32 bytes, hence exactly 64 hex digits.
    if (words.size() != 3 || words[0].size() != 64 || !FromHex(words[0], digest) ||
        !ParseNumber(words[1], INT64_MAX / 10, entry.size)) {
      return false;
    }
    // Going through the bytes and back gives the digest one spelling whatever case the manifest
    // used; FileMatches compares digests as text and needs that.
    entry.sha256 = ToHex(digest);
    entry.name = words[2];
    // Only the two known names pass, so a name such as "../tvupd.exe" can never be joined to a
    // folder path.
    if (entry.name != kNewProgramFile && entry.name != kUpdaterFile) return false;
    // A name listed twice is refused, so EntryOf has no second entry with another hash to choose
    // from.
    for (const auto& seen : out.files) {
      if (seen.name == entry.name) return false;
    }
    out.files.push_back(std::move(entry));
  }
  if (first || start != text.size()) return false;
  // The caller's manifest is replaced only after the whole text has passed; on false it is as it
  // was.
  manifest = std::move(out);
  return true;
}

// Writes the layout ParseManifest reads, with the same word order, single blanks and a line feed
// after every line. The signature covers these exact bytes, so a change of format here must be
// matched there.
std::string FormatManifest(const UpdateManifest& manifest) {
  std::string out = "version " + VersionText(manifest.version) + "\n";
  for (const auto& f : manifest.files) out += f.sha256 + " " + std::to_string(f.size) + " " + f.name + "\n";
  return out;
}

PackageVerdict ReadVerifiedManifest(const std::string& folder, const std::string& publicKeyHex, const Version& running,
                                    const Version& highestInstalled, UpdateManifest& manifest) {
  const std::string base = FolderPath(folder);
  std::string key;
  if (publicKeyHex.empty() || !FromHex(publicKeyHex, key)) return {false, "no trusted update key in this build"};
  std::string text, signatureHex, signature;
  if (!ReadSmallFile(base + kManifestFile, text)) return {false, "manifest missing"};
  if (!ReadSmallFile(base + kManifestSignatureFile, signatureHex)) return {false, "signature missing"};
  while (!signatureHex.empty() && (signatureHex.back() == '\n' || signatureHex.back() == '\r')) signatureHex.pop_back();
  // The signature is checked over the bytes as read, before they are parsed, so ParseManifest
  // works only on text the key has signed.
  if (!FromHex(signatureHex, signature) || !VerifyMessage(text, signature, key)) return {false, "signature not valid"};
  UpdateManifest parsed;
  if (!ParseManifest(text, parsed)) return {false, "manifest not valid"};
  for (const auto& name : {kNewProgramFile, kUpdaterFile}) {
    if (EntryOf(parsed, name) == nullptr) return {false, name + " not in the manifest"};
  }
  if (CompareVersions(parsed.version, running) <= 0) return {false, "version " + VersionText(parsed.version) + " not newer"};
  if (CompareVersions(parsed.version, highestInstalled) < 0) {
    return {false, "version " + VersionText(parsed.version) + " older than one installed before"};
  }
  manifest = std::move(parsed);
  return {true, {}};
}

bool FileMatches(File& file, const ManifestEntry& entry) {
  std::string digest;
  std::int64_t size = 0;
  // A file of another length is refused before it is read: it may be endless.
  return file.Length() == entry.size && file.Seek(0) && HashOpenFile(file, digest, size) && size == entry.size &&
         digest == entry.sha256;
}

PackageVerdict VerifyUpdateFolder(const std::string& folder, const std::string& publicKeyHex, const Version& running,
                                  const Version& highestInstalled) {
  UpdateManifest manifest;
  PackageVerdict verdict = ReadVerifiedManifest(folder, publicKeyHex, running, highestInstalled, manifest);
  if (!verdict.ok) return verdict;
  for (const auto& name : {kNewProgramFile, kUpdaterFile}) {
    File file;
    if (!file.Open(FolderPath(folder) + name, FileMode::Read, false)) return {false, name + " missing"};
    // The entry can be dereferenced unchecked because ReadVerifiedManifest has already refused a
    // manifest that lacks either name.
    if (!FileMatches(file, *EntryOf(manifest, name))) return {false, name + " does not match the manifest"};
  }
  return {true, {}};
}

PackageVerdict StageUpdatePackage(const std::string& from, const std::string& stage, const std::string& publicKeyHex,
                                  const Version& running, const Version& highestInstalled,
                                  const std::function<void()>& afterVerify) {
  CreateFoldersTo(FolderPath(stage) + kManifestFile);  // the stage and the folders above it; a failure shows below
  if (!IsPrivateFolder(stage)) return {false, "the private copy of the package cannot be made in " + stage};
  const std::string source = FolderPath(from);
  const std::string target = FolderPath(stage);
  std::vector<char> buffer;
  for (const auto& name : kPackageFiles) {
    // What an earlier attempt left under this name goes first, so the copy starts afresh.
    DeleteFileAt(target + name);
    File in, out;
    if (!in.Open(source + name, FileMode::Read, false)) return {false, name + " missing"};
    const std::int64_t length = in.Length();
    // No manifest has been verified yet, so the fixed limit alone bounds how much is copied.
    if (length < 0 || length > kMaxPackageFileBytes) return {false, name + " does not match the manifest"};
    // The copy must be as long as the source was when measured and must be synced; a source that
    // shrinks meanwhile fails here.
    if (!out.Open(target + name, FileMode::WriteTruncate, false) ||
        CopyBytes(in, out, static_cast<std::size_t>(length), buffer) != length || !out.Sync()) {
      return {false, name + " cannot be copied to " + stage};
    }
  }
  // Only the copies count from here: nobody else can change them.
  const PackageVerdict verdict = VerifyUpdateFolder(stage, publicKeyHex, running, highestInstalled);
  // Runs only for a package that passed, and nothing is checked again after it.
  if (verdict.ok && afterVerify) afterVerify();
  return verdict;
}

std::string TrustedUpdateKey() { return TARNVIK_UPDATE_PUBKEY; }

}  // namespace tarnvik
