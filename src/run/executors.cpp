#include "run/executors.h"

#include "run/local_copy.h"

namespace tarnvik {

Executors DefaultExecutors() {
  Executors e;
  e.copyLocal = CopyLocalFile;
  return e;
}

}  // namespace tarnvik
