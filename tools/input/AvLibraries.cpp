// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/input/AvLibraries.h"

#ifdef KELM_DECODE_AV_RUNTIME
#include <dlfcn.h>
#endif

namespace kelm::tools {

namespace {

#ifdef KELM_DECODE_AV_RUNTIME
// The major versions these headers describe: a library of another major
// version has another ABI.
constexpr const char* kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// The constructor does all the loading and returns at the first failure, so ok turns true only
// once every function is found; before that, table may be partly filled.
struct Loaded {
  AvLibraries table;
  bool ok = false;
  std::string why;

  Loaded() {
    void* handles[3] = {};
    for (int i = 0; i < 3; ++i) {
      // Kept loaded until the process ends.
      handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
      if (!handles[i]) {
        const char* text = dlerror();
        // dlerror may return null, from which no std::string can be built, so the library's name
        // stands in.
        why = text ? text : std::string(kLibraries[i]) + " cannot be loaded";
        return;
      }
    }
    // Takes the symbol from the first library that has it, so the function list need not say which
    // library each one belongs to.
    auto find = [&](auto* pointer, const char* name) {
      for (void* handle : handles) {
        if (void* symbol = dlsym(handle, name)) {
          *pointer = reinterpret_cast<std::remove_pointer_t<decltype(pointer)>>(symbol);
          return true;
        }
      }
      why = std::string("the libraries have no ") + name;
      return false;
    };
#define KELM_AV_FIND(name) \
  if (!find(&table.name, #name)) return;
    KELM_AV_FUNCTIONS(KELM_AV_FIND)
#undef KELM_AV_FIND
    ok = true;
  }
};
#else
// With linked libraries a missing function already fails the link, so ok starts true and why stays
// empty.
struct Loaded {
  AvLibraries table;
  bool ok = true;
  std::string why;

  Loaded() {
#define KELM_AV_LINK(name) table.name = &::name;
    KELM_AV_FUNCTIONS(KELM_AV_LINK)
#undef KELM_AV_LINK
  }
};
#endif

const Loaded& Libraries() {
  // Initialised once, even when first calls run concurrently; a failed load is remembered too and
  // not tried again.
  static const Loaded loaded;
  return loaded;
}

}  // namespace

const AvLibraries* LoadAvLibraries(std::string* why) {
  const Loaded& loaded = Libraries();
  if (!loaded.ok) {
    *why = loaded.why;
    return nullptr;
  }
  return &loaded.table;
}

std::string ContainerSupportText() {
#ifdef KELM_DECODE_AV_RUNTIME
  std::string why;
  // Asking for the text performs the real load, so the answer holds for this machine and not just
  // for the build.
  if (!LoadAvLibraries(&why)) return "container input: not available (" + why + ")";
  return std::string("container input: available, through ") + kLibraries[2] + ", " +
         kLibraries[1] + " and " + kLibraries[0] + " (loaded when an input needs them)";
#else
  return "container input: built in (libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) "." AV_STRINGIFY(
      LIBAVFORMAT_VERSION_MINOR) "." AV_STRINGIFY(LIBAVFORMAT_VERSION_MICRO) ")";
#endif
}

}  // namespace kelm::tools
