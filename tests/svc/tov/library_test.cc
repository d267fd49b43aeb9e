// Drives the built libtov.so through its export only, as a host does.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/message_callback.h"
#include "common/module_descriptor.h"
#include "svc/tov/service_fixture.h"

namespace {

using qz::common::Descriptor_Layout;
using qz::common::get_le;
using qz::common::Message_Callback;
using qz::common::put_le;

// The host callback placed in the descriptor. It returns 1 for every message and does nothing
// else.
int32_t ZEF_CALL quiet_host(const char*, void*, void*, intptr_t, intptr_t) { return 1; }

class Library_Test : public ::testing::Test {
 protected:
  // The peer block name and settings file reach the module through the environment and are set
  // before dlopen. The pid in the block name keeps parallel runs apart. RTLD_NOW resolves every
  // symbol at load, and RTLD_LOCAL keeps them out of the global namespace.
  void SetUp() override {
    setenv("ZEF_PEER_BLOCK", ("tov-library-test-" + std::to_string(getpid())).c_str(), 1);
    setenv("ZEF_SETTINGS_FILE", "/nonexistent/settings.reg", 1);
    const char* build = std::getenv("ZEF_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "ZEF_BUILD_DIR is set by CTest";
    const std::string path = std::string(build) + "/bin/libtov.so";
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    startup_ = reinterpret_cast<Startup>(dlsym(library_, "ZEFStartup"));
    ASSERT_NE(startup_, nullptr);
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
    // Removes the block named by the same variable, even when the test already closed the library
    // itself.
    qz::common::platform::Shared_Memory::remove(std::getenv("ZEF_PEER_BLOCK"));
  }

  using Startup = int32_t(ZEF_CALL*)(void*, int32_t);
  // Cleared after a test's own dlclose, so TearDown does not close the handle a second time.
  void* library_ = nullptr;
  Startup startup_ = nullptr;
};

TEST_F(Library_Test, HostDrivesTheModuleFromInitToFini) {
  // A zeroed record sized by the native layout. The host fills only the flags and the host
  // callback, written little-endian at the layout's pointer width.
  const Descriptor_Layout layout = Descriptor_Layout::native();
  std::vector<unsigned char> record(layout.record_size(), 0);
  put_le(&record[Descriptor_Layout::k_flags], 0x2, 4);
  put_le(&record[layout.host_callback()], reinterpret_cast<uintptr_t>(&quiet_host),
         layout.pointer_width);

  // Startup at version 0 writes the module name and the module's own callback into the record. The
  // callback is read back at the same pointer width.
  ASSERT_EQ(startup_(record.data(), 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[Descriptor_Layout::k_module_name])), "tov");
  auto callback = reinterpret_cast<Message_Callback>(
      static_cast<uintptr_t>(get_le(&record[Descriptor_Layout::k_callback], layout.pointer_width)));
  ASSERT_NE(callback, nullptr);

  // A port of its own and a block of its own, so the test runs beside
  // anything else; the configuration travels as a host sends it.
  const std::string port = std::to_string(qz::test::free_port(SOCK_STREAM));
  // The block is the text's pointer, its size, its start and end, and an owned flag of 0, so the
  // string stays the test's.
  std::string document = "<cf><param name='local-tcp-port' value='" + port + "'/></cf>";
  qz::common::Memory_Block put{document.data(), static_cast<int32_t>(document.size()),
                               document.data(), document.data() + document.size(), 0};
  EXPECT_EQ(callback("internal.put-config", &put, nullptr, 0, 0), 0);
  qz::common::Memory_Block got{};
  // The test frees the returned buffer with std::free, and only when get-config sets owned.
  EXPECT_EQ(callback("internal.get-config", nullptr, &got, 0, 0), 0);
  EXPECT_NE(std::string(got.start, got.end).find("value='" + port + "'"), std::string::npos);
  if (got.owned) std::free(got.block);

  // In this order each lifecycle message returns 0. The exceptions are a second init and a send
  // with the unknown value 12345, which both return -1.
  EXPECT_EQ(callback("internal.init", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.init", nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(callback("internal.start", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.pulse", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.send", nullptr, nullptr, 0, 12345), -1);
  EXPECT_EQ(callback("internal.lock-handler", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.pre-stop", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.stop", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.fini", nullptr, nullptr, 0, 0), 0);
}

// Counts entries of /proc/self/task, one per thread, skipping any name starting with a dot.
// Returns 0 if the directory cannot be opened.
size_t thread_count() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// Stopped and finalised while clients hold connections in every state, the
// library closes them, leaves no thread behind and unloads; under
// AddressSanitizer a completion running on freed memory would show here.
TEST_F(Library_Test, UnloadsCleanlyAfterFiniWithConnectionsOpen) {
  // Taken before startup, so any thread the module starts and leaves behind shows up as a
  // difference.
  const size_t threads_before = thread_count();
  const Descriptor_Layout layout = Descriptor_Layout::native();
  std::vector<unsigned char> record(layout.record_size(), 0);
  put_le(&record[Descriptor_Layout::k_flags], 0x2, 4);
  put_le(&record[layout.host_callback()], reinterpret_cast<uintptr_t>(&quiet_host),
         layout.pointer_width);
  ASSERT_EQ(startup_(record.data(), 0), 0);
  auto callback = reinterpret_cast<Message_Callback>(
      static_cast<uintptr_t>(get_le(&record[Descriptor_Layout::k_callback], layout.pointer_width)));
  const uint16_t port = qz::test::free_port(SOCK_STREAM);
  std::string document =
      "<cf><param name='local-tcp-port' value='" + std::to_string(port) + "'/></cf>";
  qz::common::Memory_Block put{document.data(), static_cast<int32_t>(document.size()),
                               document.data(), document.data() + document.size(), 0};
  ASSERT_EQ(callback("internal.put-config", &put, nullptr, 0, 0), 0);
  ASSERT_EQ(callback("internal.init", nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(callback("internal.start", nullptr, nullptr, 0, 0), 0);

  std::vector<std::unique_ptr<qz::test::Client>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<qz::test::Client>(port));
  for (auto& client : clients) ASSERT_TRUE(client->connected());
  // Answered and kept alive; half a request; half a packet; silent.
  ASSERT_TRUE(clients[0]->send("GET /crossdomain.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(clients[0]->read_response().find("200 OK"), std::string::npos);
  ASSERT_TRUE(clients[1]->send("GET /crossdomain.xml HTTP/1.1\r\nHo"));
  ASSERT_TRUE(clients[2]->send(std::string("QZ\x00\x08\x00", 5)));

  EXPECT_EQ(callback("internal.stop", nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(callback("internal.fini", nullptr, nullptr, 0, 0), 0);
  // Every client sees its connection closed after stop and fini. The thread count is checked both
  // before and after dlclose, so the module's threads must already be gone at fini.
  for (auto& client : clients) EXPECT_TRUE(client->wait_closed());
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(dlclose(library_), 0);
  library_ = nullptr;
  EXPECT_EQ(thread_count(), threads_before);
  // Nothing of ours listens any more.
  EXPECT_FALSE(qz::test::Client(port).connected());
}

// A version of 1 and a null record both return -1. The record filled with 0x5A is compared byte
// for byte to show a refused startup writes nothing into it.
TEST_F(Library_Test, RefusesNewerVersionsAndNullRecords) {
  std::vector<unsigned char> record(Descriptor_Layout::native().record_size(), 0x5A);
  const std::vector<unsigned char> before = record;
  EXPECT_EQ(startup_(record.data(), 1), -1);
  EXPECT_EQ(record, before);
  EXPECT_EQ(startup_(nullptr, 0), -1);
}

}  // namespace
