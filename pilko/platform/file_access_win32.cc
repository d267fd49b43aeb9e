/*
 * Reads, inspects and replaces files through the Win32 API, with UTF-8 paths widened for each call
 * and every handle closed by the Handle guard on all return paths. A File_State taken by
 * read_whole_file or file_state can be passed later to replace_file as the expected state, so a
 * write is refused when the file changed in between. replace_file writes a temporary file beside
 * the target, flushes it, and renames it over the target.
 */
#include "pilko/platform/file_access.h"

#include <windows.h>

#include <atomic>

#include "pilko/platform/wide_text.h"

namespace qz::pilko::platform {
namespace {

// Limit of one WriteFile call.
constexpr DWORD k_write_chunk = 1u << 20;

// Owns one Win32 handle and closes it on destruction; copying is deleted so no handle is closed
// twice, and an early close() leaves nothing for the destructor.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() { close(); }
  void close() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

// Maps both not-found codes to not_found, so a missing file or missing folder is told apart from
// other failures.
File_Status failure(DWORD code, std::string* message) {
  if (message != nullptr) *message = system_error_text(code);
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? File_Status::not_found
                                                                      : File_Status::failed;
}

// Each 64-bit value joins its high and low 32-bit halves; the last-write time stays as raw
// FILETIME ticks. On failure GetLastError still holds the cause for the caller.
bool state_of(HANDLE file, File_State* state) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  state->device = info.dwVolumeSerialNumber;
  state->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  state->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state->modified =
      static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime);
  state->mode = info.dwFileAttributes;
  return true;
}

HANDLE open_for_reading(const std::string& path) {
  // Others may keep reading and writing: a file changed meanwhile is found
  // by its state, not prevented by a lock.
  return CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Attributes in mode are not compared, so a change of attributes alone does not count as a change.
bool same_file_state(const File_State& a, const File_State& b) {
  return a.device == b.device && a.index == b.index && a.size == b.size && a.modified == b.modified;
}

File_Status read_whole_file(const std::string& path, size_t limit, std::string* bytes,
                            File_State* state, std::string* error) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (error != nullptr) *error = "is a directory";
    return File_Status::not_regular;
  }
  const Handle file(open_for_reading(path));
  if (file.h == INVALID_HANDLE_VALUE) return failure(GetLastError(), error);
  if (GetFileType(file.h) != FILE_TYPE_DISK) {
    if (error != nullptr) *error = "not a regular file";
    return File_Status::not_regular;
  }
  File_State s;
  if (!state_of(file.h, &s)) return failure(GetLastError(), error);
  // The limit is exclusive: with limit 100, a 100-byte file is already too_large. No error text is
  // set for this status.
  if (s.size >= limit) return File_Status::too_large;
  bytes->clear();
  bytes->reserve(static_cast<size_t>(s.size));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) {
      return failure(GetLastError(), error);
    }
    if (n == 0) break;
    bytes->append(buffer, n);
    // Checked again while reading, because the file may have grown after its size was taken.
    if (bytes->size() >= limit) return File_Status::too_large;
  }
  *state = s;
  return File_Status::ok;
}

File_Status file_state(const std::string& path, File_State* state, std::string* error) {
  const Handle file(open_for_reading(path));
  if (file.h == INVALID_HANDLE_VALUE) return failure(GetLastError(), error);
  if (!state_of(file.h, state)) return failure(GetLastError(), error);
  return File_Status::ok;
}

// Returns the final normalized path of an openable file, or `path` unchanged when it cannot be
// opened or the result does not fit the buffer.
std::string resolved_path(const std::string& path) {
  const Handle file(open_for_reading(path));
  if (file.h == INVALID_HANDLE_VALUE) return path;
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(file.h, buffer, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH * 4) return path;
  std::wstring resolved(buffer, n);
  // "\\?\C:\..." for plain drive paths; UNC paths keep the prefix.
  if (resolved.rfind(L"\\\\?\\", 0) == 0 && resolved.size() > 6 && resolved[5] == L':') {
    resolved.erase(0, 4);
  }
  return to_utf8(resolved);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = last_separator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the separator for a root: "\x" gives "\", "C:\x" gives "C:\", "a\b" gives "a", and a bare
// name gives ".".
std::string folder_of(const std::string& path) {
  const size_t slash = last_separator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// The temporary sits in the target's folder so the rename stays on one volume; for C:\d\a.txt it
// is C:\d\.a.txt.pilko-1234-0, from process id and a per-process counter, and CREATE_NEW refuses
// an existing name.
Replace_Status replace_file(const std::string& path, const std::string& bytes,
                            const File_State* expected, File_State* written, std::string* error) {
  static std::atomic<unsigned> counter{0};
  std::string folder = folder_of(path);
  const std::string prefix = folder + (is_separator(folder.back()) ? "" : "\\");
  const std::string temporary = prefix + "." + file_name_of(path) + ".pilko-" +
                                std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(counter++);
  const std::wstring wide_temporary = to_wide(temporary);
  {
    Handle file(CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
      if (error != nullptr)
        *error = "cannot write in " + folder + ": " + system_error_text(GetLastError());
      return Replace_Status::failed;
    }
    size_t at = 0;
    bool ok = true;
    // At most 1 MiB per call; a call that writes nothing ends the loop as a failure instead of
    // spinning.
    while (ok && at < bytes.size()) {
      const DWORD chunk =
          static_cast<DWORD>(bytes.size() - at < k_write_chunk ? bytes.size() - at : k_write_chunk);
      DWORD n = 0;
      ok = WriteFile(file.h, bytes.data() + at, chunk, &n, nullptr) && n > 0;
      at += n;
    }
    ok = ok && FlushFileBuffers(file.h);
    if (!ok) {
      const DWORD code = GetLastError();
      file.close();
      DeleteFileW(wide_temporary.c_str());
      if (error != nullptr) *error = "cannot write " + temporary + ": " + system_error_text(code);
      return Replace_Status::failed;
    }
  }
  // With an expected state, a target that is missing or unreadable also counts as changed. The
  // temporary is deleted on every failing path.
  if (expected != nullptr) {
    File_State now;
    if (file_state(path, &now, nullptr) != File_Status::ok || !same_file_state(now, *expected)) {
      DeleteFileW(wide_temporary.c_str());
      return Replace_Status::changed;
    }
  }
  if (!MoveFileExW(wide_temporary.c_str(), to_wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(wide_temporary.c_str());
    if (error != nullptr) *error = "cannot replace " + path + ": " + system_error_text(code);
    return Replace_Status::failed;
  }
  // A failure to read the new state is ignored; the result is still ok.
  if (written != nullptr) file_state(path, written, nullptr);
  return Replace_Status::ok;
}

}  // namespace qz::pilko::platform
