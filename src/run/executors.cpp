#include "run/executors.h"

#include "run/download_ftp.h"
#include "run/local_copy.h"
#include "run/upload_ftp.h"

namespace tarnvik {

Executors DefaultExecutors() {
  Executors e;
  e.copyLocal = CopyLocalFile;
  e.uploadFtp = UploadFtp;
  e.downloadFtp = DownloadFtp;
  return e;
}

}  // namespace tarnvik
