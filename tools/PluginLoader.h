// SPDX-License-Identifier: GPL-2.0-or-later
// Loads the plug-in module and finds its one export. Both platform branches
// (dlopen on POSIX systems, LoadLibrary on Windows) live in PluginLoader.cpp.
#ifndef KELM_TOOLS_PLUGINLOADER_H
#define KELM_TOOLS_PLUGINLOADER_H

#include <string>

#include "host/HostRecords.h"

namespace kelm::tools {

class PluginLoader {
 public:
  PluginLoader() = default;
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;
  // Unloads the module. Every decoder instance made through it must already
  // be destroyed.
  ~PluginLoader();

  // The module file beside the running executable: kelmMpeg.so, or
  // kelmMpeg.dll on Windows. On Linux, when there is none beside it, the
  // installed module (lib/kelmMpeg/kelmMpeg.so beside the executable's bin/
  // folder) if that exists. Falls back to the bare file name (searched by
  // the system loader) when the executable's own path cannot be found.
  static std::string DefaultPath();

  // Loads the module at `path` and calls its GetDecoderInfoArray. On
  // failure returns false and says why in *error: the module cannot be
  // loaded, it has no GetDecoderInfoArray, or that returns null.
  bool Load(const std::string& path, std::string* error);

  // The registry table; null until Load succeeds. It ends with an entry
  // whose bytes are all zero.
  const DecoderInfo* Table() const { return table; }

  // The entry for `fourCC`, or null when the table has none.
  const DecoderInfo* Find(uint32_t fourCC) const;

 private:
  void* handle = nullptr;
  const DecoderInfo* table = nullptr;
};

// True for the all-zero entry that ends the registry table.
bool IsEndOfTable(const DecoderInfo& entry);

// The entry's UTF-16 name as UTF-8.
std::string DecoderName(const DecoderInfo& entry);

// "MP2V" for KELM_FOURCC('M', 'P', '2', 'V'); characters outside printable
// ASCII show as '.'.
std::string FourCCString(uint32_t fourCC);

}  // namespace kelm::tools

#endif  // KELM_TOOLS_PLUGINLOADER_H
