#pragma once
// The executors the runner dispatches to. Each returns nonzero for success and reports its
// own progress and errors to the window. A slot left empty means this build does not carry
// that kind of transfer; the runner then refuses the task with a clear error.
#include <atomic>
#include <functional>
#include <string>

#include "model/url_parts.h"
#include "platform/message_loop.h"

namespace tarnvik {

using StopFlag = std::atomic<int>;

struct Executors {
  std::function<int(const UrlParts& from, const UrlParts& to, int copy, int rewrite, int mask, WindowHandle window,
                    StopFlag* stop)>
      copyLocal;
  std::function<int(const UrlParts& from, const UrlParts& to, int copy, int passive, int rewrite, int compression,
                    int mask, WindowHandle window, StopFlag* stop, int port)>
      uploadFtp;
  std::function<int(const UrlParts& from, const UrlParts& to, int copy, int passive, int rewrite, int compression,
                    int mask, int updateKind, WindowHandle window, StopFlag* stop, bool* nothingToUpdate, int port)>
      downloadFtp;
  std::function<int(const UrlParts& from, const UrlParts& to, int rewrite, int compression, int updateKind,
                    WindowHandle window, StopFlag* stop, bool* nothingToUpdate)>
      downloadHttp;
  std::function<int(const UrlParts& from, const std::string& smtpServer, const std::string& login,
                    const std::string& password, const std::string& email, const std::string& emailRcpt, int copy,
                    int compression, int mask, WindowHandle window, StopFlag* stop, int port)>
      sendByEmail;
};

// The executors of this build.
Executors DefaultExecutors();

}  // namespace tarnvik
