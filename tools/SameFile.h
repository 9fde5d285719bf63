// SPDX-License-Identifier: GPL-2.0-or-later
// Refuses a command line whose outputs would overwrite the input or each
// other, before anything is opened.
#ifndef KELM_TOOLS_SAMEFILE_H
#define KELM_TOOLS_SAMEFILE_H

#include <string>

#include "tools/Options.h"

namespace kelm::tools {

// A message naming the first output that is the same file as the input or
// as an earlier output, or empty when there is none. Two paths name the
// same file when they reach one existing regular file (same device and
// inode, through any links), or, for files not made yet, when they resolve
// to the same path. Standard input and output ("-") and existing files that
// are not regular (devices such as /dev/null, FIFOs) are never the same.
std::string FindSameFile(const Options& options);

}  // namespace kelm::tools

#endif  // KELM_TOOLS_SAMEFILE_H
