// SPDX-License-Identifier: GPL-2.0-or-later
// Sends whatever is written to standard output in one scope to the null
// device. The module's probe prints diagnostic lines there, which must not
// end up in a picture stream written to standard output. Works at the file
// descriptor level, so it also catches a module that prints through the C
// runtime it shares with the tool; both are flushed on either side.
#ifndef KELM_TOOLS_QUIETSTDOUT_H
#define KELM_TOOLS_QUIETSTDOUT_H

namespace kelm::tools {

class QuietStdout {
 public:
  QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  ~QuietStdout();

 private:
  int saved = -1;
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_QUIETSTDOUT_H
