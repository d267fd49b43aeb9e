// tov.dll through its export, as a 32-bit Windows host calls it.
#include <windows.h>
// windows.h first: tlhelp32.h relies on its types.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zef/zef_module.h>

#include "common/little_endian.h"
#include "common/module_descriptor.h"
#include "support/loopback_socket.h"

namespace {

using qz::common::get_le;
using qz::common::put_le;

// The size of the descriptor record and the offsets of three 4-byte little-endian fields in it:
// the host's flags, the callback the library writes, and the host's own callback.
constexpr size_t k_record_size = 892;
constexpr size_t k_flags = 880;
constexpr size_t k_callback = 884;
constexpr size_t k_host_callback = 888;

// Calls `function(descriptor, version)` the way a host compiled for
// __stdcall does, and reports how far the stack pointer moved across the
// call: 0 when the callee removed its 8 bytes of arguments itself.
extern "C" int32_t zef_call_measured(void* function, void* descriptor, int32_t version,
                                     int32_t* stack_delta);
// Keeps the entry stack pointer in esi and pushes version, then descriptor (right to left). After
// the call, esp minus esi is 0 if the callee popped its 8 bytes and -8 if it did not. Restoring
// esp from esi makes the return work either way. eax still holds the callee's result because
// nothing after the call writes it.
__asm__(
    ".text\n"
    ".globl _zef_call_measured\n"
    "_zef_call_measured:\n"
    "  push %esi\n"
    "  mov %esp, %esi\n"  // 8(%esi) function, 12 descriptor, 16 version, 20 delta
    "  push 16(%esi)\n"
    "  push 12(%esi)\n"
    "  call *8(%esi)\n"
    "  mov %esp, %ecx\n"
    "  sub %esi, %ecx\n"  // 0 when the callee removed its arguments, -8 when not
    "  mov 20(%esi), %edx\n"
    "  mov %ecx, (%edx)\n"
    "  mov %esi, %esp\n"
    "  pop %esi\n"
    "  ret\n");

// A host callback that does nothing and returns 1, declared __stdcall to match Callback.
int32_t __stdcall quiet_host(const char*, void*, void*, intptr_t, intptr_t) { return 1; }

std::string build_dir() {
  const char* build = std::getenv("ZEF_BUILD_DIR");
  return build != nullptr ? build : ".";
}

class Library_Call_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives each test process its own ZEF_PEER_BLOCK value before the library is loaded.
    _putenv_s("ZEF_PEER_BLOCK",
              ("tov-windows-test-" + std::to_string(::GetCurrentProcessId())).c_str());
    library_ = ::LoadLibraryA((build_dir() + "/bin/tov.dll").c_str());
    ASSERT_NE(library_, nullptr) << "LoadLibrary error " << ::GetLastError();
    // Kept as void* because it is only ever called through zef_call_measured.
    startup_ = reinterpret_cast<void*>(::GetProcAddress(library_, "ZEFStartup"));
    ASSERT_NE(startup_, nullptr);
  }
  void TearDown() override {
    if (library_ != nullptr) ::FreeLibrary(library_);
  }

  // A zeroed record with the host flags and host callback set and the host area filled with the
  // pattern i * 7 truncated to a byte (i = 40 gives 280 & 255 = 24). Because the pattern is
  // non-zero, the tests notice if that area is overwritten with zeros.
  std::vector<unsigned char> fresh_record(uint32_t flags) {
    std::vector<unsigned char> record(k_record_size, 0);
    // The host's own area keeps whatever the host put there.
    for (size_t i = ZEF_DESC_HOST_AREA; i < ZEF_DESC_HOST_AREA + ZEF_DESC_HOST_AREA_SIZE; ++i) {
      record[i] = static_cast<unsigned char>(i * 7);
    }
    put_le(&record[k_flags], flags, 4);
    put_le(&record[k_host_callback], reinterpret_cast<uintptr_t>(&quiet_host), 4);
    return record;
  }

  HMODULE library_ = nullptr;
  void* startup_ = nullptr;
};

TEST_F(Library_Call_Test, StdcallFillsTheDescriptorByteForByte) {
  std::vector<unsigned char> record = fresh_record(0x2);
  int32_t delta = -1;
  ASSERT_EQ(zef_call_measured(startup_, record.data(), 0, &delta), 0);
  EXPECT_EQ(delta, 0) << "the export must remove its 8 bytes of arguments (__stdcall@8)";

  // Every byte but the module's callback is what the portable descriptor
  // code writes for this layout.
  std::vector<unsigned char> expected = fresh_record(0x2);
  uint64_t host_callback = 0;
  // The expected bytes come from the portable code run on an identical fresh record with the
  // 4-byte layout. It also hands back the host callback it read from the record.
  ASSERT_EQ(qz::common::fill_module_descriptor(expected.data(), 0, qz::common::Descriptor_Layout{4},
                                               0x12345678, &host_callback),
            0);
  EXPECT_EQ(host_callback, reinterpret_cast<uintptr_t>(&quiet_host));
  for (size_t i = 0; i < k_record_size; ++i) {
    // The library's callback address is not comparable byte for byte, so its four bytes are
    // skipped.
    if (i >= k_callback && i < k_callback + 4) continue;
    EXPECT_EQ(record[i], expected[i]) << "byte " << i;
  }
  EXPECT_EQ(get_le(&record[k_host_callback], 4), reinterpret_cast<uintptr_t>(&quiet_host));

  // The callback lies in the library's code.
  const auto callback = static_cast<uintptr_t>(get_le(&record[k_callback], 4));
  HMODULE owner = nullptr;
  // FROM_ADDRESS finds the module containing the address. UNCHANGED_REFCOUNT means no FreeLibrary
  // is owed for owner.
  ASSERT_TRUE(::GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<const char*>(callback), &owner));
  EXPECT_EQ(owner, library_);
}

TEST_F(Library_Call_Test, HostWithoutFlagTwoGetsNoCallback) {
  // None of these flag values has bit 0x2. The callback must stay zero, and the flags field keeps
  // only bit 0x2, which here leaves 0.
  for (const uint32_t flags : {0u, 0x1u, 0x4u}) {
    std::vector<unsigned char> record = fresh_record(flags);
    int32_t delta = -1;
    ASSERT_EQ(zef_call_measured(startup_, record.data(), 0, &delta), 0) << flags;
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(get_le(&record[k_callback], 4), 0u) << flags;
    EXPECT_EQ(get_le(&record[k_flags], 4), flags & 0x2u);
  }
}

TEST_F(Library_Call_Test, VersionOneOrNullDescriptorIsRefusedUntouched) {
  std::vector<unsigned char> record = fresh_record(0x2);
  const std::vector<unsigned char> before = record;
  int32_t delta = -1;
  // Even a refused call must pop its arguments, so delta is still checked, and the record must be
  // left exactly as it was.
  EXPECT_EQ(zef_call_measured(startup_, record.data(), 1, &delta), -1);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(record, before);
  EXPECT_EQ(zef_call_measured(startup_, nullptr, 0, &delta), -1);
  EXPECT_EQ(delta, 0);
}

// Threads of this process, counted from the system's snapshot.
int thread_count() {
  // The snapshot lists threads of every process, so the count keeps only this process's. A result
  // of -1 on failure makes the caller's ASSERT_GT fail.
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

using Callback = int32_t(__stdcall*)(const char*, void*, void*, intptr_t, intptr_t);

// Wraps the document in a Memory_Block without copying it, so the document must outlive the call.
// The capacity equals the size.
int32_t put_config(Callback callback, const std::string& document) {
  Memory_Block block{};
  block.block = block.start = const_cast<char*>(document.data());
  block.end = block.start + document.size();
  block.capacity = static_cast<int32_t>(document.size());
  return callback("internal.put-config", &block, nullptr, 0, 0);
}

namespace net = qz::test::net;

// Opens a connection and has one request answered on it, so the service
// holds it open and has served it when this returns. The socket is the
// caller's.
net::Socket served_connection(uint16_t port) {
  const net::Socket client = net::connect_to(port);
  // A failed connect is returned as is. A failed send, or no reply byte within 10 seconds, closes
  // the socket and returns k_no_socket.
  if (!net::valid(client)) return client;
  if (!net::send_all(client, "GET /crossdomain.xml HTTP/1.1\r\nHost: x\r\n\r\n") ||
      net::recv_bytes(client, 1, std::chrono::seconds(10)).empty()) {
    net::close(client);
    return net::k_no_socket;
  }
  return client;
}

TEST(Library_Unload_Test, FreeLibraryAfterFiniWithConnectionsOpenLeavesNoThread) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  _putenv_s("ZEF_PEER_BLOCK",
            ("tov-unload-test-" + std::to_string(::GetCurrentProcessId())).c_str());
  // Counted before the library is loaded, so any thread the library leaves behind shows up in the
  // final comparison.
  const int threads_before = thread_count();
  ASSERT_GT(threads_before, 0);

  HMODULE library = ::LoadLibraryA((build_dir() + "/bin/tov.dll").c_str());
  ASSERT_NE(library, nullptr);
  using Startup = int32_t(__stdcall*)(void*, int32_t);
  auto startup = reinterpret_cast<Startup>(::GetProcAddress(library, "ZEFStartup"));
  ASSERT_NE(startup, nullptr);
  std::vector<unsigned char> record(k_record_size, 0);
  put_le(&record[k_flags], 0x2, 4);
  put_le(&record[k_host_callback], reinterpret_cast<uintptr_t>(&quiet_host), 4);
  ASSERT_EQ(startup(record.data(), 0), 0);
  auto callback =
      reinterpret_cast<Callback>(static_cast<uintptr_t>(get_le(&record[k_callback], 4)));
  ASSERT_NE(callback, nullptr);

  const uint16_t port = net::free_port();
  put_config(callback,
             "<cf><param name='local-tcp-port' value='" + std::to_string(port) + "'/></cf>");
  // A result of zero or more counts as success.
  ASSERT_GE(callback("internal.init", nullptr, nullptr, 0, 0), 0);
  ASSERT_GE(callback("internal.start", nullptr, nullptr, 0, 0), 0);
  std::vector<net::Socket> clients;
  for (int i = 0; i < 3; ++i) {
    const net::Socket client = served_connection(port);
    ASSERT_TRUE(net::valid(client)) << "connection " << i;
    clients.push_back(client);
  }
  // Three served connections still open: the service must have threads running now.
  EXPECT_GT(thread_count(), threads_before);

  EXPECT_GE(callback("internal.stop", nullptr, nullptr, 0, 0), 0);
  EXPECT_GE(callback("internal.fini", nullptr, nullptr, 0, 0), 0);
  ::FreeLibrary(library);
  // Stop, fini and FreeLibrary are done while the connections are still open, so the library must
  // end its connection threads itself.
  EXPECT_EQ(thread_count(), threads_before);
  for (const net::Socket client : clients) net::close(client);
  ::WSACleanup();
}

}  // namespace
