/*
 * Reads whole files and replaces them atomically on POSIX. read_whole_file opens without blocking,
 * requires a regular file under the limit, reads in 64 KiB chunks and records the state from
 * fstat. replace_file writes a hidden temporary beside the target, syncs it, checks the target
 * against the expected state, renames over it and syncs the folder. File closes its descriptor on
 * every return, and state_of builds the File_State that both paths compare.
 */
#include "pilko/platform/file_access.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz::pilko::platform {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// Owns one descriptor, with -1 meaning none. Copying is deleted so that no descriptor is closed
// twice.
struct File {
  int fd = -1;
  explicit File(int descriptor) : fd(descriptor) {}
  ~File() {
    if (fd >= 0) close(fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

File_State state_of(const struct stat& s) {
  File_State state;
  state.device = static_cast<uint64_t>(s.st_dev);
  state.index = static_cast<uint64_t>(s.st_ino);
  state.size = static_cast<uint64_t>(s.st_size);
  // Seconds and nanoseconds are combined into one count: 2 s plus 500 ns gives 2000000500.
  state.modified = static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  state.mode = static_cast<uint32_t>(s.st_mode);
  return state;
}

// Only ENOENT maps to not_found; every other errno is failed, with its text in *message when that
// is not null.
File_Status failure(int error, std::string* message) {
  if (message != nullptr) *message = error_text(error);
  return error == ENOENT ? File_Status::not_found : File_Status::failed;
}

bool write_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    // A write interrupted by a signal is retried. A zero-byte write counts as a failure, so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// mode is left out, so a change of permissions alone does not count as a change.
bool same_file_state(const File_State& a, const File_State& b) {
  return a.device == b.device && a.index == b.index && a.size == b.size && a.modified == b.modified;
}

File_Status read_whole_file(const std::string& path, size_t limit, std::string* bytes,
                            File_State* state, std::string* error) {
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  const File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return failure(errno, error);
  struct stat s {};
  if (fstat(file.fd, &s) != 0) return failure(errno, error);
  if (!S_ISREG(s.st_mode)) {
    if (error != nullptr) *error = S_ISDIR(s.st_mode) ? error_text(EISDIR) : "not a regular file";
    return File_Status::not_regular;
  }
  // Checked before reading, so an oversized file is never loaded. A size equal to limit is already
  // too large.
  if (static_cast<unsigned long long>(s.st_size) >= limit) return File_Status::too_large;
  bytes->clear();
  bytes->reserve(static_cast<size_t>(s.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno, error);
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (bytes->size() >= limit) return File_Status::too_large;
  }
  *state = state_of(s);
  // The stored state comes from the fstat taken before the read, not after it.
  return File_Status::ok;
}

File_Status file_state(const std::string& path, File_State* state, std::string* error) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return failure(errno, error);
  *state = state_of(s);
  return File_Status::ok;
}

std::string resolved_path(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath needs the path to exist; otherwise the path is returned as given.
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/etc" yields "/", "a/b" yields "a", and "b" yields ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

Replace_Status replace_file(const std::string& path, const std::string& bytes,
                            const File_State* expected, File_State* written, std::string* error) {
  const std::string folder = folder_of(path);
  // The hidden temporary sits in the same folder, so the final rename stays within one file
  // system. mkostemp replaces the six X's in place.
  std::string temporary = folder + "/." + file_name_of(path) + ".pilko-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot write in " + folder + ": " + error_text(errno);
    return Replace_Status::failed;
  }
  // Permission bits come from the expected state, with the file-type bits masked off by 07777. A
  // file with no expected state gets 0644.
  const mode_t mode =
      expected != nullptr ? static_cast<mode_t>(expected->mode & 07777) : static_cast<mode_t>(0644);
  bool ok = write_all(fd, bytes) && fsync(fd) == 0 && fchmod(fd, mode) == 0;
  // errno is captured here, before close can overwrite it.
  const int write_error = errno;
  // close runs even when writing failed, so the descriptor is not left open.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(temporary.c_str());
    if (error != nullptr) *error = "cannot write " + temporary + ": " + error_text(write_error);
    return Replace_Status::failed;
  }
  if (expected != nullptr) {
    File_State now;
    // The comparison is made just before the rename, and a file that has gone missing counts as
    // changed. The temporary is removed on every failure path.
    if (file_state(path, &now, nullptr) != File_Status::ok || !same_file_state(now, *expected)) {
      unlink(temporary.c_str());
      return Replace_Status::changed;
    }
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    unlink(temporary.c_str());
    if (error != nullptr) *error = "cannot replace " + path + ": " + error_text(rename_error);
    return Replace_Status::failed;
  }
  // The rename itself survives a crash only once the folder is synced.
  const File directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd >= 0) fsync(directory.fd);
  // A failed stat here leaves *written as it was.
  if (written != nullptr) file_state(path, written, nullptr);
  return Replace_Status::ok;
}

}  // namespace qz::pilko::platform
