// tarnvik-sign: makes the maker's key pair and signed update packages.
//   tarnvik-sign keygen DIR
//   tarnvik-sign pack --key DIR/update.key --program FILE --updater FILE --out PKG.zip
#include <cstdio>
#include <string>
#include <vector>

#include "app/update_manifest.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/signing.h"
#include "run/archive.h"

using namespace tarnvik;

namespace {

// Returns the exit code itself, so callers can write return Usage(). Code 2 means a bad command
// line; KeyGen and Pack return 1 when the work fails.
int Usage() {
  std::fprintf(stderr,
               "usage: tarnvik-sign keygen DIR\n"
               "       tarnvik-sign pack --key DIR/update.key --program FILE --updater FILE --out PKG.zip\n");
  return 2;
}

// Leaves text untouched when the file cannot be opened; after that the old content is replaced
// block by block.
bool ReadText(const std::string& path, std::string& text) {
  File file;
  if (!file.Open(path, FileMode::Read, false)) return false;
  text.clear();
  char block[4096];
  for (std::int64_t n; (n = file.Read(block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  return true;
}

int KeyGen(const std::string& folder) {
  std::string secret, pub;
  if (!MakeSigningKeys(secret, pub)) return 1;
  const std::string base = folder.back() == '/' ? folder : folder + "/";
  // Checked before anything is written, so a second keygen in the same folder keeps the old
  // secret. Only update.key is checked, not update.pub.
  if (FileExists(base + "update.key")) {
    std::fprintf(stderr, "tarnvik-sign: %supdate.key exists; not replaced\n", base.c_str());
    return 1;
  }
  // The secret is readable by its owner only, the public half by everyone. If the secret cannot be
  // written, the public key is not attempted.
  if (!WriteFileAtomically(base + "update.key", ToHex(secret) + "\n", 0600) ||
      !WriteFileAtomically(base + "update.pub", ToHex(pub) + "\n", 0644)) {
    std::fprintf(stderr, "tarnvik-sign: cannot write the keys into %s\n", base.c_str());
    return 1;
  }
  std::printf("%s\n", ToHex(pub).c_str());
  return 0;
}

int Pack(const std::string& keyPath, const std::string& program, const std::string& updater, const std::string& out) {
  std::string keyHex, secret;
  if (!ReadText(keyPath, keyHex)) {
    std::fprintf(stderr, "tarnvik-sign: cannot read %s\n", keyPath.c_str());
    return 1;
  }
  while (!keyHex.empty() && (keyHex.back() == '\n' || keyHex.back() == '\r')) keyHex.pop_back();
  // The line end that KeyGen adds is already stripped here. 64 bytes means 128 hex digits in the
  // file.
  if (!FromHex(keyHex, secret) || secret.size() != 64) {
    std::fprintf(stderr, "tarnvik-sign: %s is not a signing key\n", keyPath.c_str());
    return 1;
  }
  UpdateManifest manifest;
  // The version comes from the program file itself, so there is no option for it that could
  // disagree with the binary.
  if (!ReadVersionMarker(program, manifest.version)) {
    std::fprintf(stderr, "tarnvik-sign: %s carries no program version\n", program.c_str());
    return 1;
  }
  // Entries carry the fixed archive names, not the caller's paths; AddFile below must use the same
  // names.
  for (const auto& [name, path] : {std::pair{kNewProgramFile, program}, {kUpdaterFile, updater}}) {
    ManifestEntry entry;
    entry.name = name;
    if (!HashFile(path, entry.sha256, entry.size)) {
      std::fprintf(stderr, "tarnvik-sign: cannot read %s\n", path.c_str());
      return 1;
    }
    manifest.files.push_back(entry);
  }
  // This one string is both written and signed, so the signature covers the exact bytes of the
  // packed manifest.
  const std::string text = FormatManifest(manifest);
  // AddFile takes paths, so the generated parts need real files: PKG.zip gets PKG.zip.parts beside
  // it, removed below on success and failure alike.
  const std::string folder = out + ".parts";
  CreateDirectoryAt(folder);
  const std::string manifestPath = folder + "/" + kManifestFile;
  const std::string signaturePath = folder + "/" + kManifestSignatureFile;
  bool ok = WriteFileAtomically(manifestPath, text, 0644) &&
            WriteFileAtomically(signaturePath, ToHex(SignMessage(text, secret)) + "\n", 0644);
  ArchiveHandle archive = ok ? CreateArchive(out) : nullptr;
  ok = archive != nullptr && AddFile(archive, kNewProgramFile, program) == ARCHIVE_OK &&
       AddFile(archive, kUpdaterFile, updater) == ARCHIVE_OK && AddFile(archive, kManifestFile, manifestPath) == ARCHIVE_OK &&
       AddFile(archive, kManifestSignatureFile, signaturePath) == ARCHIVE_OK;
  // An opened archive is closed even after a failed add, and a failed close also fails the pack.
  if (archive != nullptr && CloseArchive(archive) != ARCHIVE_OK) ok = false;
  RemoveDirectoryTree(folder);
  if (!ok) {
    std::fprintf(stderr, "tarnvik-sign: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: version %d.%d.%d.%d\n", out.c_str(), manifest.version[0], manifest.version[1], manifest.version[2],
              manifest.version[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return KeyGen(args[1]);
  if (args.empty() || args[0] != "pack") return Usage();
  std::string key, program, updater, out;
  // Options sit at 1, 3, 5 and 7, each followed by its value; a repeated option keeps the last
  // one.
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--key") key = args[i + 1];
    else if (args[i] == "--program") program = args[i + 1];
    else if (args[i] == "--updater") updater = args[i + 1];
    else if (args[i] == "--out") out = args[i + 1];
    else return Usage();
  }
  // A full command has 9 words, pack and four pairs. With 10 the loop stops before the unpaired
  // last word, and the even count rejects it.
  if (key.empty() || program.empty() || updater.empty() || out.empty() || args.size() % 2 == 0) return Usage();
  return Pack(key, program, updater, out);
}
