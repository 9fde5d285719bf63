// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/SameFile.h"

#include <filesystem>
#include <vector>

namespace kelm::tools {

namespace {

namespace fs = std::filesystem;

struct Named {
  std::string what;  // "the input", "--timings", ...
  std::string path;
};

enum class Kind { kNone, kExisting, kNotYetMade };

// A path whose status cannot be read also counts as not yet made, and is then compared by name.
Kind KindOf(const std::string& path) {
  if (path == "-") return Kind::kNone;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (fs::exists(status)) return fs::is_regular_file(status) ? Kind::kExisting : Kind::kNone;
  return Kind::kNotYetMade;
}

bool Same(const std::string& a, const std::string& b) {
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  // An existing file and one not yet made cannot be the same, so only equal kinds go on.
  if (ka == Kind::kNone || ka != kb) return false;
  std::error_code ec;
  if (ka == Kind::kExisting) return fs::equivalent(a, b, ec);
  // Resolves links in the part of the path that exists and tidies the rest as text, so
  // out/../a.yuv and a.yuv match when `out` is a real folder. On an error the comparison uses the
  // absolute path, tidied as text only.
  fs::path pa = fs::weakly_canonical(a, ec);
  if (ec) pa = fs::absolute(a, ec).lexically_normal();
  fs::path pb = fs::weakly_canonical(b, ec);
  if (ec) pb = fs::absolute(b, ec).lexically_normal();
  return pa == pb;
}

}  // namespace

std::string FindSameFile(const Options& options) {
  std::vector<Named> outputs;
  for (const std::string& o : options.outputs) outputs.push_back({"-o", o});
  if (!options.frameMd5.empty()) outputs.push_back({"--framemd5", options.frameMd5});
  if (!options.timings.empty()) outputs.push_back({"--timings", options.timings});
  for (const std::string& s : options.snapshots) {
    // Only the first colon splits, so "12:C:/a.png" gives "C:/a.png". Without a colon, npos + 1
    // wraps to 0 and the whole text is the path.
    outputs.push_back({"--snapshot", s.substr(s.find(':') + 1)});
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (Same(outputs[i].path, options.input)) {
      return outputs[i].what + " " + outputs[i].path + " is the input: it would be overwritten";
    }
    for (size_t j = 0; j < i; ++j) {
      if (Same(outputs[i].path, outputs[j].path)) {
        return outputs[j].what + " and " + outputs[i].what + " both write " + outputs[i].path;
      }
    }
  }
  return {};
}

}  // namespace kelm::tools
