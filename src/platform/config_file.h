#pragma once
// Reading a configuration file that a person may have prepared (Init.txt, a hive, the
// phonebook): only a regular file is read, the open never waits (a FIFO or a device at the
// path is refused, not read), and the read stops at a cap instead of taking whatever is there.
#include <cstdint>
#include <string>

namespace tarnvik {

struct ConfigFileRead {
  enum class Status { Read, Absent, NotRegular, TooLarge, Failed };
  Status status = Status::Absent;
  std::string bytes;           // the whole file when Read
  std::int64_t size = -1;      // its length when examined
  std::int64_t mtimeNs = 0;    // its modification time, in nanoseconds since 1970
  std::string sha256;          // of bytes, hex, when Read
  int error = 0;               // the errno of a failure
};

// The whole file when it is a regular file of at most maxBytes bytes (with cutAtMax, a longer
// one gives its first maxBytes bytes instead of TooLarge). ownerOnly takes every right of
// group and others away from a regular file found there (it holds passwords).
ConfigFileRead ReadConfigFile(const std::string& path, std::size_t maxBytes, bool ownerOnly = false,
                              bool cutAtMax = false);

// A text for the log on why a read did not give the file (empty for Read and Absent).
std::string ConfigFileProblem(const ConfigFileRead& read, std::size_t maxBytes);

}  // namespace tarnvik
