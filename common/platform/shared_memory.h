// A named block of memory shared between the processes of one user: a named
// file mapping in the session's "Local\" namespace on Windows, a POSIX
// shared-memory object on Linux. Objects of other users are never opened,
// and the objects created here are readable and writable by their owner only
// (on Windows they also carry the low-integrity label, so the owner's
// low-integrity processes reach them too).
//
// Errors are reported as positive system error numbers (errno values on
// Linux, Windows error codes on Windows) so callers can fold them into their
// own result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::common::platform {

class Shared_Memory {
 public:
  Shared_Memory() = default;
  ~Shared_Memory();
  Shared_Memory(const Shared_Memory&) = delete;
  Shared_Memory& operator=(const Shared_Memory&) = delete;

  // The system-wide object name for `name` and the current user,
  // e.g. "/shmRedazPeer-1000" (Linux) or "Local\shmRedazPeer" (Windows).
  static std::string object_name(const std::string& name);

  // Opens an existing object for reading and writing. False with *error set
  // when there is none, or when it belongs to another user or (Linux) others
  // may write it (EACCES, ERROR_ACCESS_DENIED): such an object could steer
  // this user's processes. On Windows the object is first given the
  // low-integrity label, as every process of the client does.
  bool open_existing(const std::string& name, int* error);
  // Creates the object with `size` bytes, or opens it when another process
  // created it first. *created tells which. False with *error set.
  bool create(const std::string& name, size_t size, bool* created, int* error);
  // Maps `size` bytes for reading and writing. An object still shorter than
  // that (its creator has not sized it yet) is extended first, so the view
  // never reaches past the object. Null with *error set on failure.
  void* map(size_t size, int* error);
  // Unmaps the view, if any.
  void unmap();
  // Closes the object; the view, if any, stays valid until unmap.
  void close();
  // Removes the name (the memory lives on while mapped). For tests and
  // tools; the service never removes the block. Windows removes the name
  // with the last handle, so this does nothing there.
  static void remove(const std::string& name);

  bool is_open() const { return fd_ >= 0; }
  void* view() const { return view_; }

 private:
  bool check_owner(int* error);

  // A descriptor (Linux) or a mapping handle (Windows); -1 when closed.
  intptr_t fd_ = -1;
  void* view_ = nullptr;
  size_t view_size_ = 0;
};

}  // namespace qz::common::platform
