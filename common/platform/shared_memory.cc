/*
 * Wraps a POSIX shared-memory object whose name is tied to the effective user. create or
 * open_existing obtains the descriptor, check_owner vets it, map sizes and maps a read-write view,
 * and unmap and close release these separately. Because the descriptor and the view are separate
 * state, closing never invalidates a mapped view; the destructor releases both.
 */
#include "common/platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz::common::platform {

Shared_Memory::~Shared_Memory() {
  unmap();
  close();
}

std::string Shared_Memory::object_name(const std::string& name) {
  // For the name shmX and effective uid 1000, this gives /shmX-1000, so each user gets a separate
  // object.
  return "/" + name + "-" + std::to_string(geteuid());
}

bool Shared_Memory::check_owner(int* error) {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *error = errno;
  } else if (st.st_uid != geteuid() ||
             (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0) {
    // Not the owner's alone: others could write it, or read the peer
    // identifier and the paths it holds.
    *error = EACCES;
  } else {
    return true;
  }
  ::close(fd_);
  fd_ = -1;
  return false;
}

bool Shared_Memory::open_existing(const std::string& name, int* error) {
  close();
  fd_ = shm_open(object_name(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = errno;
    return false;
  }
  return check_owner(error);
}

bool Shared_Memory::create(const std::string& name, size_t size, bool* created, int* error) {
  close();
  const std::string object = object_name(name);
  // Exclusive creation first, so exactly one process learns it created the
  // block; the others fall back to opening it.
  fd_ = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  *created = fd_ >= 0;
  // A process that loses the exclusive-creation race opens the existing object instead; any other
  // error is reported.
  if (fd_ < 0 && errno == EEXIST) {
    fd_ = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd_ < 0) {
    *error = errno;
    return false;
  }
  if (!check_owner(error)) return false;
  // Only the creator sizes the object. If resizing fails, the name is removed so that a
  // zero-length object is not left behind.
  if (*created && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    *error = errno;
    ::close(fd_);
    fd_ = -1;
    remove(name);
    return false;
  }
  return true;
}

void* Shared_Memory::map(size_t size, int* error) {
  unmap();
  if (fd_ < 0) {
    *error = EBADF;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *error = errno;
    return nullptr;
  }
  // The object is grown when it is short, but never shrunk.
  if (static_cast<size_t>(st.st_size) < size && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    *error = errno;
    return nullptr;
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) {
    *error = errno;
    return nullptr;
  }
  view_ = view;
  view_size_ = size;
  return view;
}

void Shared_Memory::unmap() {
  if (view_ != nullptr) munmap(view_, view_size_);
  view_ = nullptr;
  view_size_ = 0;
}

void Shared_Memory::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Shared_Memory::remove(const std::string& name) { shm_unlink(object_name(name).c_str()); }

}  // namespace qz::common::platform
