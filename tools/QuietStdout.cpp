// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/QuietStdout.h"

#include <fcntl.h>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define KELM_DUP _dup
#define KELM_DUP2 _dup2
#define KELM_CLOSE _close
#define KELM_OPEN _open
constexpr char kNullDevice[] = "NUL";
constexpr int kWriteOnly = _O_WRONLY;
#else
#include <unistd.h>
#define KELM_DUP dup
#define KELM_DUP2 dup2
#define KELM_CLOSE close
#define KELM_OPEN open
constexpr char kNullDevice[] = "/dev/null";
constexpr int kWriteOnly = O_WRONLY;
#endif

namespace kelm::tools {

QuietStdout::QuietStdout() {
  // Text buffered before this scope must reach the real standard output, so it is written out
  // before descriptor 1 changes.
  fflush(stdout);
  int null = KELM_OPEN(kNullDevice, kWriteOnly);
  if (null < 0) return;
  saved = KELM_DUP(1);
  // If either step fails, `saved` is -1: output stays unredirected and the destructor restores
  // nothing.
  if (saved >= 0 && KELM_DUP2(null, 1) < 0) {
    KELM_CLOSE(saved);
    saved = -1;
  }
  KELM_CLOSE(null);
}

QuietStdout::~QuietStdout() {
  // Flushes while descriptor 1 is still the null device; later, the buffered text would reach the
  // real output.
  fflush(stdout);
  if (saved < 0) return;
  KELM_DUP2(saved, 1);
  KELM_CLOSE(saved);
}

}  // namespace kelm::tools
