// Whole-file reads and replacements for the component's own files (DXF
// drawings, the settings and registration files of the Linux build).
//
// Paths are UTF-8. A replacement is written beside the target and renamed
// over it once complete, so a reader sees the old file or the new one,
// never a mix; that is the only place such a write is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::pilko::platform {

// What a file was when it was read or written: a file that no longer
// matches was changed by someone else in between.
struct File_State {
  uint64_t device = 0;
  uint64_t index = 0;  // inode or file index
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds (POSIX) or 100-ns ticks (Windows)
  uint32_t mode = 0;     // permission bits kept by a replacement (POSIX)
};

bool same_file_state(const File_State& a, const File_State& b);

enum class File_Status {
  ok,
  not_found,
  not_regular,  // a folder, device, FIFO, ...
  too_large,    // `limit` bytes or more
  failed,       // anything else; the message says what
};

// Reads the whole regular file `path`, which must be smaller than `limit`
// bytes. On failure *error holds the system's text for it.
File_Status read_whole_file(const std::string& path, size_t limit, std::string* bytes,
                            File_State* state, std::string* error);

// The current state of `path`.
File_Status file_state(const std::string& path, File_State* state, std::string* error);

// `path` with links resolved (the file a replacement must replace); `path`
// itself when it cannot be resolved.
std::string resolved_path(const std::string& path);

// The last component of `path`, and the folder that holds it ("." when
// there is none).
std::string file_name_of(const std::string& path);
std::string folder_of(const std::string& path);

enum class Replace_Status {
  ok,
  changed,  // the file no longer matched `expected`: left alone
  failed,   // *error says what; the file is unchanged
};

// Replaces `path` with `bytes` through a temporary file in the same folder.
// With `expected`, the file must still match it just before the rename (and
// the new file keeps its permissions); without it the file may be missing.
// On success *written (when not null) is the new file's state.
Replace_Status replace_file(const std::string& path, const std::string& bytes,
                            const File_State* expected, File_State* written, std::string* error);

}  // namespace qz::pilko::platform
