// Opens and unpacks an arbitrary (usually damaged) archive into a fresh folder. Besides not
// crashing, hanging or leaking, the unpack must leave nothing beside its target folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run/archive_pack.h"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, removed when the fuzzer exits.
struct Workspace {
  Workspace() {
    std::string tmpl = (fs::temp_directory_path() / "tarnvik-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

const fs::path& Base() {
  static const Workspace workspace;
  return workspace.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = Base() / "in.zip";
  const fs::path target = Base() / "out";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Both kinds of run: replacing files and refusing to.
  tarnvik::UnpackArchive({}, archive.string(), target.string() + "/", size % 2 == 0);

  for (const auto& entry : fs::directory_iterator(Base())) {
    if (entry.path() != archive && entry.path() != target) {
      std::fprintf(stderr, "written outside the target folder: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::remove(archive, ec);
  return 0;
}
