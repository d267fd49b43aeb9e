// The shared peer block as Windows processes share it: a named mapping in
// the session's namespace, seeded from the registry, with the current user's
// access only and the low-integrity label.
#include <windows.h>
// windows.h first: these rely on its types.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "svc/tov/peer_block.h"
#include "svc/tov/peer_block_layout.h"

namespace {

using qz::svc::tov::Peer_Block;
namespace peer = qz::svc::tov::peer;

// A settings key and a block name of this test process's own.
class Peer_Block_Windows_Test : public ::testing::Test {
 protected:
  // The registry key and the block name both end in the process id, so concurrent runs share
  // neither. The key is created, or opened if it already exists, with full access.
  void SetUp() override {
    const std::string suffix = std::to_string(::GetCurrentProcessId());
    key_path_ = "Software\\Marlo\\ZefAccTest-" + suffix;
    options_.name = "shmRedazPeerTest-" + suffix;
    options_.settings_key = key_path_;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegCloseKey(key_);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, key_path_.c_str());
  }
  void set_dword(const char* name, DWORD value) {
    ASSERT_EQ(::RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                               sizeof value),
              ERROR_SUCCESS);
  }
  void set_string(const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and includes the terminating null: "5" is 2 units, 4 bytes.
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // The session-local name under which the block's mapping is opened here.
  std::string object_name() const { return "Local\\" + options_.name; }

  std::string key_path_;
  HKEY key_ = nullptr;
  Peer_Block::Options options_;
};

// Reads UTF-16 units 2 bytes apart starting at k_kvd_path, stopping at the first zero unit or
// after 260 units.
std::u16string path_in_block(const Peer_Block& block) {
  std::u16string path;
  for (size_t i = 0; i < 260; ++i) {
    const auto unit = static_cast<char16_t>(block.get(peer::k_kvd_path + 2 * i, 2));
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

TEST_F(Peer_Block_Windows_Test, FirstOpenSeedsFromTheRegistryKey) {
  set_string(L"KvdPath", L"zodi\x00E9.exe");  // short: the block asks the registry
  set_dword("sdl-pac-hint", 9);
  set_dword("sdl-start-stub-timeval", 1234);
  // The wrong type counts as missing: the default stays.
  set_string(L"sdl-tf-hint", L"5");
  Peer_Block block(options_);
  // open() gives 1 when this call seeded the block and 0 when it found the block already seeded,
  // as the helper and the older-writer test expect.
  ASSERT_EQ(block.open(), 1);
  EXPECT_EQ(block.get(peer::k_length, 4), 4096u);
  EXPECT_EQ(path_in_block(block), u"zodi\u00E9.exe");
  EXPECT_EQ(block.get(peer::k_proxy_pac_hint, 4), 9u);
  EXPECT_EQ(block.get(peer::k_start_stub_timeval, 4), 1234u);
  // The string-typed hint was ignored, so the field keeps its default. The remaining fields
  // checked here have no value in the key.
  EXPECT_EQ(block.get(peer::k_proxy_traffic_hint, 4), 0u);
  EXPECT_EQ(block.get(peer::k_start_stub_hint, 4), 56u);
  EXPECT_EQ(block.get(peer::k_settings_read, 4), 1u);
  EXPECT_EQ(block.get(peer::k_seed_pid, 4), ::GetCurrentProcessId());
  EXPECT_EQ(block.get(peer::k_acc_method, 4), 19u);
}

TEST_F(Peer_Block_Windows_Test, MissingKeyLeavesTheDefaults) {
  // The settings key does not exist, so seeding takes the defaults for every field.
  options_.settings_key = key_path_ + "\\absent";
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  EXPECT_EQ(path_in_block(block), u"zodido.exe");
  EXPECT_EQ(block.get(peer::k_proxy_pac_hint, 4), 7u);
  EXPECT_EQ(block.get(peer::k_start_stub_timeval, 4), 15000u);
}

TEST_F(Peer_Block_Windows_Test, SecondProcessSharesTheSeededBlock) {
  set_dword("sdl-pac-hint", 11);
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  // Written after seeding, so the helper can find it only through the shared mapping.
  block.put(peer::k_kvd_port, 4321, 2);

  // The helper opens the same block in a process of its own, reports what
  // it found, and writes the proxy heartbeat (a field this service never
  // writes) for this process to read.
  const char* build = std::getenv("ZEF_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string command = "\"" + std::string(build) + "/tests/windows/peer_block_helper.exe\" " +
                        options_.name + " " + key_path_;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
      << ::GetLastError();
  // Waits up to 30 seconds, so a hung helper fails the test rather than blocking it.
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  // Starts at 99 so that a failed GetExitCodeProcess cannot read as success.
  DWORD code = 99;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // The helper's exit code: 0 when its open found the block seeded (no
  // reseeding) with this process's port and hint in it.
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(block.get(peer::k_proxy_heartbeat, 8), 0x1122334455667788u);
  // Still this process: the helper's open did not reseed the block.
  EXPECT_EQ(block.get(peer::k_seed_pid, 4), ::GetCurrentProcessId());
}

TEST_F(Peer_Block_Windows_Test, BlockGrantsTheUserOnlyAndCarriesTheLowIntegrityLabel) {
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  const std::string name = object_name();
  // READ_CONTROL is enough to read the object's security information.
  HANDLE mapping = ::OpenFileMappingA(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(mapping, nullptr);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(mapping, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr) << "a null access list would let every user write the block";
  // Exactly one entry, an allow entry whose SID must be the current user's from the process token.
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // Room for TOKEN_USER followed by the SID it points to. size is updated to the bytes actually
  // needed.
  unsigned char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
  ::CloseHandle(token);
  EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  ::LocalFree(descriptor);

  // The integrity label is read separately. Its first entry must be a mandatory label whose mask
  // includes no-write-up.
  PACL label = nullptr;
  descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(mapping, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, &label, &descriptor),
            ERROR_SUCCESS);
  ASSERT_NE(label, nullptr);
  ASSERT_GE(label->AceCount, 1);
  ASSERT_TRUE(::GetAce(label, 0, &ace));
  auto* mandatory = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
  EXPECT_EQ(mandatory->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(mandatory->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
            SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<PSID>(&mandatory->SidStart), &sid));
  EXPECT_EQ(std::wstring(sid), L"S-1-16-4096");  // low integrity
  ::LocalFree(sid);
  ::LocalFree(descriptor);
  ::CloseHandle(mapping);
}

TEST_F(Peer_Block_Windows_Test, ShorterBlockOfAnOlderWriterIsExtendedNotReseeded) {
  // A mapping of 4096 bytes whose writer recorded 2048 as its length.
  HANDLE older = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                      object_name().c_str());
  ASSERT_NE(older, nullptr);
  auto* bytes = static_cast<unsigned char*>(::MapViewOfFile(older, FILE_MAP_WRITE, 0, 0, 4096));
  ASSERT_NE(bytes, nullptr);
  std::memset(bytes, 0xAB, 4096);
  const uint32_t length = 2048;
  // The length and seeder fields are written in host byte order, which is little-endian on Windows
  // x86.
  std::memcpy(bytes + peer::k_length, &length, 4);
  const uint32_t seeder = 77;
  std::memcpy(bytes + peer::k_seed_pid, &seeder, 4);

  Peer_Block block(options_);
  // The block already has a seeder, so open() returns 0, raises the recorded length to 4096, and
  // does not reseed.
  EXPECT_EQ(block.open(), 0);  // seeded already by process 77
  EXPECT_EQ(block.get(peer::k_length, 4), 4096u);
  // Bytes below the old length keep the earlier writer's 0xAB; the added range from 2048 through
  // 4095 is zeroed.
  EXPECT_EQ(bytes[2047], 0xAB);
  EXPECT_EQ(bytes[2048], 0);
  EXPECT_EQ(bytes[4095], 0);
  ::UnmapViewOfFile(bytes);
  ::CloseHandle(older);
}

}  // namespace
