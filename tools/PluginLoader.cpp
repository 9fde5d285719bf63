// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/PluginLoader.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace kelm::tools {

namespace {

constexpr char kExportName[] = "GetDecoderInfoArray";

#ifdef _WIN32
constexpr char kModuleFile[] = "kelmMpeg.dll";

std::wstring Widen(const std::string& utf8) {
  // With length -1 the count n includes the terminator: "ab" gives 3, and the resize below cuts
  // the string back to 2. A failed conversion leaves n at 0 and the result empty.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(strlen(utf8.c_str()));
  return utf8;
}

// Reads the thread's last error, so call it right after the failed system call, before another
// call can replace the code.
std::string LastErrorText() {
  char* text = nullptr;
  DWORD code = GetLastError();
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // With ALLOCATE_BUFFER the system allocates the text, and LocalFree must release it. The pointer
  // stays null when the code has no message; then the number is shown.
  std::string message = text ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

std::string ExecutablePath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The call returns 0 on failure and the full buffer size when the path was cut off. Both give an
  // empty string, which DefaultPath takes as "unknown".
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return Narrow(path);
}

void* OpenModule(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryW(Widen(path).c_str());
  if (!module) *error = LastErrorText();
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
constexpr char kModuleFile[] = "kelmMpeg.so";

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

void* OpenModule(const std::string& path, std::string* error) {
  // A bare name would make dlopen search the library path instead of the
  // current directory, which is not what a user typing a file name means.
  std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves the module's functions here, so a missing one fails the load instead of a
  // later call. RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) *error = dlerror();
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseModule(void* handle) { dlclose(handle); }
#endif

}  // namespace

PluginLoader::~PluginLoader() {
  if (handle) CloseModule(handle);
}

std::string PluginLoader::DefaultPath() {
  std::string exe = ExecutablePath();
  size_t slash = exe.find_last_of("/\\");
  // An empty executable path has no slash either, so it ends here too.
  if (slash == std::string::npos) return kModuleFile;
  std::string dir = exe.substr(0, slash + 1);
  std::string beside = dir + kModuleFile;
#if defined(KELM_INSTALLED_PLUGIN_DIR) && !defined(_WIN32)
  // Installed, the module has a folder of its own (bin/../lib/kelmMpeg/);
  // in a build tree it lies beside the executable.
  if (access(beside.c_str(), F_OK) != 0) {
    // The relative path begins with "../" steps; each takes off one folder
    // of `dir`, so that the path reads /usr/lib/..., not /usr/bin/../lib/...
    std::string base = dir;
    std::string relative = KELM_INSTALLED_PLUGIN_DIR "/";
    // With `dir` /usr/bin/ and a relative path ../lib/kelmMpeg/, one step leaves /usr/ and
    // lib/kelmMpeg/. The size test stops at the root folder, which has no parent to cut off.
    while (relative.compare(0, 3, "../") == 0 && base.size() > 1) {
      size_t cut = base.find_last_of('/', base.size() - 2);
      if (cut == std::string::npos) break;
      base.erase(cut + 1);
      relative.erase(0, 3);
    }
    std::string installed = base + relative + kModuleFile;
    if (access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  // Also the answer when neither file exists, so that the load error names the path beside the
  // executable.
  return beside;
}

// Members change only once the new module has passed every check; a failed call closes what it
// opened and leaves an earlier module and its table in use.
bool PluginLoader::Load(const std::string& path, std::string* error) {
  std::string why;
  void* opened = OpenModule(path, &why);
  if (!opened) {
    *error = "cannot load the module " + path + ": " + why;
    return false;
  }
  void* symbol = FindSymbol(opened, kExportName);
  if (!symbol) {
    CloseModule(opened);
    *error = "the module " + path + " has no " + kExportName;
    return false;
  }
  GetDecoderInfoArrayFn get = nullptr;
  static_assert(sizeof get == sizeof symbol, "a function pointer fits a data pointer");
  // Copying the bytes avoids a direct cast from data pointer to function pointer, which C++
  // supports only conditionally.
  std::memcpy(&get, &symbol, sizeof get);
  const DecoderInfo* loaded = get();
  if (!loaded) {
    CloseModule(opened);
    *error = std::string("the module ") + path + ": " + kExportName + " returned null";
    return false;
  }
  // The table lies in the old module, so pointers from earlier Table or Find calls end here.
  // Opening before closing keeps a module that is loaded twice in memory, since the system counts
  // its references.
  if (handle) CloseModule(handle);
  handle = opened;
  table = loaded;
  return true;
}

// The first match wins if a code occurs twice. The result points into the table and is valid only
// while the module stays loaded.
const DecoderInfo* PluginLoader::Find(uint32_t fourCC) const {
  if (!table) return nullptr;
  for (const DecoderInfo* entry = table; !IsEndOfTable(*entry); ++entry) {
    if (entry->fourCC == fourCC) return entry;
  }
  return nullptr;
}

// Compares the raw bytes, padding included, so a single nonzero byte anywhere makes it a real
// entry.
bool IsEndOfTable(const DecoderInfo& entry) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&entry);
  for (size_t i = 0; i < sizeof entry; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::string DecoderName(const DecoderInfo& entry) {
  std::string out;
  constexpr size_t kUnits = sizeof entry.name / sizeof entry.name[0];
  // The name may fill the whole array without a terminator, so the array size bounds the loop as
  // well.
  for (size_t i = 0; i < kUnits && entry.name[i] != 0; ++i) {
    uint32_t c = entry.name[i];
    // Surrogate pairs: combine; a lone surrogate becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < kUnits && entry.name[i + 1] >= 0xDC00 &&
        entry.name[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, written below as F0 9F 98 80. The
      // extra ++i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (entry.name[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The first character is in the lowest byte: 0x5632504D reads 4D 50 32 56, "MP2V".
std::string FourCCString(uint32_t fourCC) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}

}  // namespace kelm::tools
