#pragma once
// What every executor shares: the names a file takes while it travels, the unit in which it
// moves, and how often a transfer is tried within one run.
#include <cstddef>
#include <string>

#include "common/text_format.h"
#include "model/task.h"
#include "net/socket_primitives.h"
#include "platform/url.h"

namespace tarnvik {

// A packed file travels as its name with this suffix (one entry inside).
inline const std::string kZipSuffix = ".zip";

// The name of a file in transfer (TEMP_SUFFIX appended), on the device and on the server.
inline std::string TempName(const std::string& path) { return path + TEMP_SUFFIX; }
// The name under which a file travels packed.
inline std::string PackedName(const std::string& path) { return path + kZipSuffix; }
// True when name ends with suffix and has something before it.
inline bool HasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// The name without the suffix it ends with (HasSuffix must hold).
inline std::string WithoutSuffix(const std::string& name, const std::string& suffix) {
  return name.substr(0, name.size() - suffix.size());
}

// The record that ties a file in transfer to its source (run/transfer_record.h) is named
// after the file with this suffix.
inline const std::string kRecordSuffix = ".tarnvik-rec";
// A record is written through its own name with this suffix.
inline const std::string kRecordTemporarySuffix = ".new";

// A name only this program makes: a file in transfer, or a transfer's record (and the
// temporary a record is written through). Such a name is never a file of the user's.
inline bool IsAgentName(const std::string& name) {
  return HasSuffix(name, TEMP_SUFFIX) || name.find(kRecordSuffix) != std::string::npos;
}

// A file under its name in transfer that no record of this task names is another task's,
// another terminal's or an older version's: it is left alone, and where it holds the name a
// task needs, the task waits for the transfer that owns it to free the name.
inline const char* const kForeignLeftoverNote = "Временный файл %s не из этого задания и оставлен как есть";
inline const char* const kForeignLeftoverHoldsName =
    "Файл %s не передан: его временное имя %s занято другой передачей";

// A mail whose end went out and whose answer never came is sent again, under its Message-ID.
inline const char* const kMaybeSentBefore =
    "Сообщение с файлом %s могло уже дойти до сервера: оно отправляется ещё раз с тем же Message-ID";

// An upload to a server that does not implement SIZE is judged by its final reply alone.
inline const char* const kSizeNotChecked = "Размер файла %s на сервере не проверен: сервер не поддерживает команду SIZE";

// A file whose name cannot travel under the names the agent gives it: a mask passes over it,
// so the others still go; a task that names it fails with the line.
inline const char* const kNameHasSeparator =
    "Файл %s не передан: символ \\ в его имени программа читает как разделитель папок";
inline const char* const kNameTooLong =
    "Файл %s не передан: имя длиннее %d байт, и временное имя к нему не добавить";

// A connection that could not be made names the server and the port it was tried on.
inline std::string ConnectFailureText(const std::string& host, const std::string& port, int rc) {
  return Format("Не получилось подключится к %s:%s. Ошибка %d", UrlHostText(host).c_str(), port.c_str(), rc);
}

// A file's target that is a folder.
inline const char* const kTargetIsFolder = "Не получилось записать файл %s: на его месте папка";

// How long a part on the server must keep its size before it is resumed: a session of a
// run that was killed may still be draining its socket into it.
constexpr int kPartSettleMs = 1000;

// The unit in which executors move a file: the stop request is looked at and progress is
// reported once per block. 64 KiB keeps the system calls per byte low enough to move files
// as fast as other clients do; on a slow dial-up link a stop then waits for the current block.
constexpr std::size_t kTransferBlockSize = 64 * 1024;

// What one receive of a download may take. A receive returns what has arrived, so on a slow
// link it stays small and the stop request is looked at as often; on a fast one a larger
// buffer drains the socket in a quarter of the calls (the kernel's copying is then all the
// cost, as it is for other clients).
constexpr std::size_t kReceiveBufferSize = 4 * kTransferBlockSize;

// A leftover of an earlier run first, then at most the file under its own name.
constexpr int kMaxPasses = 2;

// What a download may grow to (build settings): an update package at all, and any file
// (whatever its server says of its size).
#ifndef TARNVIK_UPDATE_MAX_BYTES
#define TARNVIK_UPDATE_MAX_BYTES (64LL << 20)
#endif
constexpr long long kMaxUpdatePackageBytes = TARNVIK_UPDATE_MAX_BYTES;
constexpr long long kMaxUnsizedDownloadBytes = kMaxDownloadBytes;

}  // namespace tarnvik
