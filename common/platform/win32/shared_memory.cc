#include "common/platform/shared_memory.h"

#include <windows.h>
// windows.h first: these rely on its types.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "common/platform/utf16.h"

namespace qz::common::platform {
namespace {

// The mandatory label that lets low-integrity processes write the object.
constexpr wchar_t k_low_integrity_label[] = L"S:(ML;;NW;;;LW)";

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

HANDLE handle_of(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

struct Local_Free {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using Local_Descriptor = std::unique_ptr<void, Local_Free>;

// A SID of this process's token as a string ("S-1-5-21-..."): the user
// (TokenUser), or the default owner of new objects (TokenOwner, the
// Administrators group for an elevated process). Empty on failure.
std::wstring token_sid(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  ::GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring result;
  if (size != 0 && ::GetTokenInformation(token, which, buffer.data(), size, &size)) {
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text)) {
      result = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return result;
}

std::wstring current_user_sid() { return token_sid(TokenUser); }

// Gives the named object the low-integrity label. Failures are ignored: the
// object may not exist yet, or the caller may not own it.
void label_low_integrity(const std::wstring& object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          k_low_integrity_label, SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  Local_Descriptor hold(descriptor);
  PACL label = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorSacl(descriptor, &present, &label, &defaulted) && present) {
    std::wstring name = object;
    ::SetNamedSecurityInfoW(name.data(), SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, label);
  }
}

// True when the object behind `handle` belongs to the current user: its
// owner is the user, or the owner this user's processes give their objects.
bool owned_by_current_user(HANDLE handle, int* error) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    *error = static_cast<int>(result);
    return false;
  }
  Local_Descriptor hold(descriptor);
  const std::wstring user = current_user_sid();
  wchar_t* text = nullptr;
  bool same = false;
  if (owner != nullptr && ::ConvertSidToStringSidW(owner, &text)) {
    same = (!user.empty() && user == text) || token_sid(TokenOwner) == text;
    ::LocalFree(text);
  }
  if (!same) *error = ERROR_ACCESS_DENIED;
  return same;
}

}  // namespace

Shared_Memory::~Shared_Memory() {
  unmap();
  close();
}

std::string Shared_Memory::object_name(const std::string& name) { return "Local\\" + name; }

bool Shared_Memory::open_existing(const std::string& name, int* error) {
  close();
  const std::wstring object = wide(object_name(name));
  label_low_integrity(object);
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object.c_str());
  if (mapping == nullptr) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  if (!owned_by_current_user(mapping, error)) {
    ::CloseHandle(mapping);
    return false;
  }
  fd_ = reinterpret_cast<intptr_t>(mapping);
  return true;
}

bool Shared_Memory::create(const std::string& name, size_t size, bool* created, int* error) {
  close();
  *created = false;
  const std::wstring object = wide(object_name(name));
  // Full access for the current user alone, and the low-integrity label so
  // that the user's sandboxed processes reach the block too.
  const std::wstring user = current_user_sid();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!user.empty()) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")" + k_low_integrity_label;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
      descriptor = nullptr;
    }
  }
  Local_Descriptor hold(descriptor);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = TRUE;
  const auto high = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  const auto low = static_cast<DWORD>(size);
  HANDLE mapping = nullptr;
  if (descriptor != nullptr) {
    mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, high, low,
                                   object.c_str());
  }
  if (mapping == nullptr) {
    mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high, low,
                                   object.c_str());
  }
  if (mapping == nullptr) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  *created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (!*created && !owned_by_current_user(mapping, error)) {
    ::CloseHandle(mapping);
    return false;
  }
  fd_ = reinterpret_cast<intptr_t>(mapping);
  return true;
}

void* Shared_Memory::map(size_t size, int* error) {
  unmap();
  if (fd_ == -1) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // A mapping has the size its creator gave it; a view larger than that
  // fails here rather than reaching past the object.
  void* view = ::MapViewOfFile(handle_of(fd_), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (view == nullptr) {
    *error = static_cast<int>(::GetLastError());
    return nullptr;
  }
  view_ = view;
  view_size_ = size;
  return view;
}

void Shared_Memory::unmap() {
  if (view_ != nullptr) ::UnmapViewOfFile(view_);
  view_ = nullptr;
  view_size_ = 0;
}

void Shared_Memory::close() {
  if (fd_ != -1) ::CloseHandle(handle_of(fd_));
  fd_ = -1;
}

void Shared_Memory::remove(const std::string&) {}

}  // namespace qz::common::platform
