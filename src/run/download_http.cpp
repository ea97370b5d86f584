#include "run/download_http.h"

#include <algorithm>
#include <vector>

#include "common/paths.h"
#include "net/http_client.h"
#include "net/http_response.h"
#include "platform/files.h"
#include "run/local_pattern.h"
#include "run/local_side.h"
#include "run/reports.h"
#include "run/transfer.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"

namespace tarnvik {

namespace {

// A connect error names the host and port the URL leads to, or the URL itself when it cannot
// be split (the client's detail then says why).
std::string FailedConnect(const std::string& url, int rc) {
  HttpUrl parts;
  std::string ignored;
  if (SplitHttpUrl(url, parts, ignored)) return ConnectFailureText(parts.host, parts.port, rc);
  return Format("Не получилось подключится к %s. Ошибка %d", url.c_str(), rc);
}

struct Download {
  const std::string& target;
  bool rewrite;
  const RunContext& context;
  WindowHandle window;

  std::string Temp() const { return TempName(target); }

  // Fetches the URL through its redirects; true when the client stands at the body of a 200.
  bool Reach(CHttpClient& http, const std::string& url, long long& declared, std::string& body) const {
    int rc = http.Connect(url);
    if (rc != 0) {
      LogErrorDetail(window, FailedConnect(url, rc), http.LastError());
      return false;
    }
    for (int redirects = 0;; ++redirects) {
      std::string next;
      rc = http.ReceiveResponse(declared, body, next);
      if (rc == kHttpOk) return true;
      http.Disconnect();
      if (rc < 0) {
        LogErrorDetail(window, Format("Ошибка получения ответа от сервера %d", rc), http.LastError());
        return false;
      }
      if (redirects >= kMaxHttpRedirects) {
        LogError(window, "Ошибка: превышено максимальное количество перенаправлений");
        return false;
      }
      // A task that asked for TLS never goes on without it.
      HttpUrl target;
      std::string ignored;
      if (http.Secure() && (!SplitHttpUrl(next, target, ignored) || !target.secure)) {
        LogError(window, Format("Перенаправление с https на незащищённый адрес не выполняется: %s", next.c_str()));
        return false;
      }
      LogInfo(window, Format("Перенаправление на URL: %s", next.c_str()));
      rc = http.Connect(next);
      if (rc != 0) {
        LogErrorDetail(window, FailedConnect(next, rc), http.LastError());
        return false;
      }
    }
  }

  // Writes the body to the temporary name; Done when every byte is there.
  Outcome Store(CHttpClient& http, long long declared, const std::string& first) const {
    CreatePathDirectories(Temp());
    LocalSide disk;
    if (!disk.OpenWrite(Temp(), 0, declared)) {
      LogSystemError(window, Format("Не получилось открыть файл %s", target.c_str()));
      return Outcome::Failed;
    }
    // Each GET starts the body afresh, so no part is ever kept for a resume.
    auto fail = [&](Outcome outcome = Outcome::Failed) {
      disk.Abandon();
      disk.Remove(Temp());
      return outcome;
    };
    // The body begins with what came with the header. Then a block is filled before it is
    // written, so a fast server costs one write per block, and a body of a declared length
    // ends at it; the client reads the framing and holds the body to the download cap.
    long long stored = 0;
    bool headerBytes = !first.empty();
    bool ended = false;
    int rc = 0;
    std::vector<char> block(kTransferBlockSize);
    const BlockStep step = [&](std::size_t most) -> std::int64_t {
      const char* data = block.data();
      std::size_t filled = 0;
      if (headerBytes) {
        headerBytes = false;
        data = first.data();
        filled = first.size();
      } else {
        if (ended || (declared >= 0 && stored >= declared)) return 0;
        const std::size_t want =
            declared < 0 ? most : static_cast<std::size_t>(std::min<long long>(static_cast<long long>(most), declared - stored));
        while (filled < want) {
          // A slow server fills a block slowly; the stop need not wait for all of it.
          if (filled > 0 && context.StopRequested()) break;
          std::size_t got = 0;
          rc = http.ReceiveBody(block.data() + filled, want - filled, got);
          if (rc != 0) return kStepReadFailed;
          if (got == 0) {
            ended = true;
            break;
          }
          filled += got;
        }
        if (filled == 0) return 0;
      }
      if (!disk.Write(data, filled)) return kStepWriteFailed;
      stored += static_cast<long long>(filled);
      return static_cast<std::int64_t>(filled);
    };
    switch (MoveBlocks(BlockSpan{true, declared, declared, 0}, step, context)) {
      case BlockEnd::Moved:
        break;
      case BlockEnd::Stopped:
        return fail(Outcome::Stopped);
      case BlockEnd::ReadFailed:
        LogErrorDetail(window, Format("Ошибка получения ответа от сервера %d", rc), http.LastError());
        return fail(rc == kHttpTooLarge ? Outcome::Failed : Outcome::LinkBroken);
      case BlockEnd::WriteFailed:
        LogSystemError(window, Format("Ошибка при записи в %s", target.c_str()));
        return fail();
    }
    if (declared >= 0 && stored < declared) {
      // The server closed before the length it declared: a cut file must not take the name.
      LogErrorDetail(window, Format("Ошибка получения ответа от сервера %d", kHttpFailed),
                     "Ошибка чтения данных от сервера");
      return fail(Outcome::LinkBroken);
    }
    disk.Close();
    if (Prove(disk, Temp(), stored) != Proof::Whole) {
      LogError(window, Format("Ошибка при записи в %s", target.c_str()));
      return fail();
    }
    return Outcome::Done;
  }

  // Gives the complete file the target's name.
  bool Settle() const {
    LocalSide disk;
    // Without Rewrite a target that appeared while the body came is not ours to replace.
    if (disk.Rename(Temp(), target, rewrite)) return true;
    LogSystemError(window, Format("Ошибка при записи в %s", target.c_str()));
    disk.Remove(Temp());
    return false;
  }
};

}  // namespace

std::string RequestUrlOf(const UrlParts& from) {
  std::string url = from.schemeName;
  url += "://";
  url += UrlHostText(from.host);
  if (from.port != 0) {
    url += ':';
    url += std::to_string(from.port);
  }
  url += EscapeRequestPath(from.path.empty() ? "/" : from.path, true);
  return url;
}

Outcome DownloadHttp(const TransferRequest& request, const RunContext& context) {
  const std::string& target = request.to.path;
  if (const std::string refusal = NamedFileRefusal(target); !refusal.empty()) {
    LogError(context.window, refusal);
    return Outcome::Failed;
  }
  if (TargetNameHeldAsSource(target)) {
    LogError(context.window, Format(kForeignLeftoverHoldsName, target.c_str(), TempName(target).c_str()));
    return Outcome::Failed;
  }
  // A part left by a run that died cannot be continued (each GET starts the body afresh);
  // left lying, it would stay for ever whenever this run fails before its own part.
  DeleteFileAt(TempName(target));
  if (!request.rewrite && FileExists(target)) {
    LogError(context.window, Format("Файл %s уже существует", target.c_str()));
    return Outcome::Failed;
  }
  Download download{target, request.rewrite, context, context.window};
  NetLimits limits = context.limits;
  limits.maxDownloadBytes = std::min(limits.maxDownloadBytes, context.maxUnsizedBytes);
  CHttpClient http(limits, context.trust);
  long long declared = -1;
  std::string body;
  if (!download.Reach(http, RequestUrlOf(request.from), declared, body)) {
    http.Disconnect();
    return Outcome::Failed;
  }
  const Outcome stored = download.Store(http, declared, body);
  http.Disconnect();
  if (!Arrived(stored)) return stored;
  return download.Settle() ? Outcome::Done : Outcome::Failed;
}

}  // namespace tarnvik
