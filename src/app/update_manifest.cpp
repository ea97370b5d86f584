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
  for (std::size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1) {
    out.push_back(line.substr(start, blank - start));
  }
  out.push_back(line.substr(start));
  return out;
}

bool ReadSmallFile(const std::string& path, std::string& bytes) {
  File file;
  if (!file.Open(path, FileMode::Read, false)) return false;
  bytes.assign(kMaxManifestBytes + 1, '\0');
  std::size_t got = 0;
  for (std::int64_t n; got < bytes.size() && (n = file.Read(bytes.data() + got, bytes.size() - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return got <= kMaxManifestBytes;
}

}  // namespace

bool ParseManifest(const std::string& text, UpdateManifest& manifest) {
  if (text.size() > kMaxManifestBytes || text.empty() || text.back() != '\n') return false;
  UpdateManifest out;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto words = Split(text.substr(start, end - start));
    if (first) {
      if (words.size() != 2 || words[0] != "version" || !ParseVersion(words[1], out.version)) return false;
      first = false;
      continue;
    }
    ManifestEntry entry;
    std::string digest;
    if (words.size() != 3 || words[0].size() != 64 || !FromHex(words[0], digest) ||
        !ParseNumber(words[1], INT64_MAX / 10, entry.size)) {
      return false;
    }
    entry.sha256 = ToHex(digest);
    entry.name = words[2];
    if (entry.name != kNewProgramFile && entry.name != kUpdaterFile) return false;
    for (const auto& seen : out.files) {
      if (seen.name == entry.name) return false;
    }
    out.files.push_back(std::move(entry));
  }
  if (first || start != text.size()) return false;
  manifest = std::move(out);
  return true;
}

std::string FormatManifest(const UpdateManifest& manifest) {
  std::string out = "version " + VersionText(manifest.version) + "\n";
  for (const auto& f : manifest.files) out += f.sha256 + " " + std::to_string(f.size) + " " + f.name + "\n";
  return out;
}

PackageVerdict VerifyUpdateFolder(const std::string& folder, const std::string& publicKeyHex, const Version& running,
                                  const Version& highestInstalled) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::string key;
  if (publicKeyHex.empty() || !FromHex(publicKeyHex, key)) return {false, "no trusted update key in this build"};
  std::string text, signatureHex, signature;
  if (!ReadSmallFile(base + kManifestFile, text)) return {false, "manifest missing"};
  if (!ReadSmallFile(base + kManifestSignatureFile, signatureHex)) return {false, "signature missing"};
  while (!signatureHex.empty() && (signatureHex.back() == '\n' || signatureHex.back() == '\r')) signatureHex.pop_back();
  if (!FromHex(signatureHex, signature) || !VerifyMessage(text, signature, key)) return {false, "signature not valid"};
  UpdateManifest manifest;
  if (!ParseManifest(text, manifest)) return {false, "manifest not valid"};
  for (const auto& name : {kNewProgramFile, kUpdaterFile}) {
    const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [&](const ManifestEntry& e) { return e.name == name; });
    if (entry == manifest.files.end()) return {false, name + " not in the manifest"};
    std::string digest;
    std::int64_t size = 0;
    if (!HashFile(base + name, digest, size)) return {false, name + " missing"};
    if (size != entry->size || digest != entry->sha256) return {false, name + " does not match the manifest"};
  }
  if (CompareVersions(manifest.version, running) <= 0) return {false, "version " + VersionText(manifest.version) + " not newer"};
  if (CompareVersions(manifest.version, highestInstalled) < 0) {
    return {false, "version " + VersionText(manifest.version) + " older than one installed before"};
  }
  return {true, {}};
}

std::string TrustedUpdateKey() { return TARNVIK_UPDATE_PUBKEY; }

}  // namespace tarnvik
