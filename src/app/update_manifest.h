#pragma once
// What an update package must prove before anything in it is started. The package holds the
// program, the updater, manifest.txt and manifest.sig. manifest.txt is text lines ending in LF:
//   version 1.2.0.7
//   <sha256 hex> <size> Tarnvik.exe
//   <sha256 hex> <size> tvupd.exe
// manifest.sig is the hex Ed25519 signature of manifest.txt's bytes by the maker's key.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/version_marker.h"

namespace tarnvik {

// Held by the instance that hands over to the updater until it has ended; the updater and
// the restarted program wait for it.
inline const std::string kHandOverMutexName = "4C736DFA-312B-4944-A020-09F04C4EF343";

inline const std::string kNewProgramFile = "Tarnvik.exe";
inline const std::string kUpdaterFile = "tvupd.exe";
inline const std::string kManifestFile = "manifest.txt";
inline const std::string kManifestSignatureFile = "manifest.sig";

// A manifest larger than this is no manifest (it names two files).
constexpr std::size_t kMaxManifestBytes = 4096;
// No program of this kind comes near this; a package file above it is refused unread.
constexpr std::int64_t kMaxPackageFileBytes = 256LL << 20;

// What a package holds, and so all the agent ever puts in the update folder besides its download.
inline const std::string kPackageFiles[] = {kNewProgramFile, kUpdaterFile, kManifestFile, kManifestSignatureFile};

struct ManifestEntry {
  std::string sha256;  // lower-case hex
  std::int64_t size = 0;
  std::string name;
};

struct UpdateManifest {
  Version version{};
  std::vector<ManifestEntry> files;
};

// Bounded and strict: false for anything but the layout above, names with a path in them
// included.
bool ParseManifest(const std::string& text, UpdateManifest& manifest);
std::string FormatManifest(const UpdateManifest& manifest);

// Why a package folder was refused; empty when it passed.
struct PackageVerdict {
  bool ok = false;
  std::string reason;
};

// Checks the folder's signature against publicKeyHex, every listed file's hash and size,
// that both program files are listed, and that the version is above running and not below
// highestInstalled (a device never goes back to a version it has left).
PackageVerdict VerifyUpdateFolder(const std::string& folder, const std::string& publicKeyHex, const Version& running,
                                  const Version& highestInstalled);

// The manifest of the folder, its bytes read once and checked as VerifyUpdateFolder does
// (signature, layout, both program files listed, version), without looking at the files.
PackageVerdict ReadVerifiedManifest(const std::string& folder, const std::string& publicKeyHex, const Version& running,
                                    const Version& highestInstalled, UpdateManifest& manifest);
// Whether the open file, read from its start, has the hash and size the entry lists.
bool FileMatches(File& file, const ManifestEntry& entry);

// A path is checked, and then someone swaps the file before it is used: what is executed and
// installed is therefore a copy in a folder only this user can write. Copies the package's
// files from `from` into the private folder `stage` (made 0700; refused when it is a link,
// someone else's or open to others), then verifies the copies. afterVerify, when given, runs
// right after the verification (a test swaps the originals there).
PackageVerdict StageUpdatePackage(const std::string& from, const std::string& stage, const std::string& publicKeyHex,
                                  const Version& running, const Version& highestInstalled,
                                  const std::function<void()>& afterVerify = {});

// The key the program trusts, compiled in; empty when the build has none (no update is then
// ever started).
std::string TrustedUpdateKey();

}  // namespace tarnvik
