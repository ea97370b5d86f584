#pragma once
// A fresh folder per test, removed afterwards, and small file helpers for fixtures.
#include <cstdint>
#include <string>

namespace tarnvik::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, with a trailing '/'.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The permission bits of the name itself (a link is not followed); 0 when it is missing.
unsigned ModeOf(const std::string& path);
// A file of `size` bytes that holds `bytes` at `offset` and holes elsewhere, so a test can have
// files beyond 4 GiB without writing them.
void WriteSparseFile(const std::string& path, std::int64_t size, std::int64_t offset, const std::string& bytes);
// Up to `length` bytes from `offset`.
std::string ReadFileAt(const std::string& path, std::int64_t offset, std::size_t length);
// Deterministic pseudo-random bytes, so a corrupted transfer cannot pass by chance.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

}  // namespace tarnvik::test
