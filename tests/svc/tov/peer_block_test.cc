/*
 * Exercises Peer_Block against a real named shared-memory object. The tests cover attaching,
 * seeding defaults and settings into an unseeded block, repairing a short block, refusing objects
 * that others can access, liveness checks, and the status report. Each test opens its block
 * through Options whose object name and settings file are unique to it. Fields are read and
 * written with get and put at explicit offsets and byte widths, and lists with get_list and
 * put_list. open returns 1 when it seeded the block, 0 when the block was already seeded or
 * already open, and a negative code when it refuses.
 */
#include "svc/tov/peer_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform/shared_memory.h"

namespace qz::svc::tov {
namespace {

using namespace peer;
using common::platform::Shared_Memory;

// Each test gets its own block and settings file, so tests run side by side
// and beside a running service.
class Peer_Block_Test : public ::testing::Test {
 protected:
  // The process id plus an atomic per-process counter keeps names distinct between concurrent test
  // binaries and between the tests of one binary.
  Peer_Block_Test() {
    static std::atomic<int> counter{0};
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(counter++);
    options_.name = "tov-test-block-" + unique;
    options_.settings_file =
        (std::filesystem::temp_directory_path() / ("tov-test-settings-" + unique + ".reg"))
            .string();
  }
  // Removing both here means cleanup still happens after a failed ASSERT, which returns from the
  // test body but still destroys the fixture.
  ~Peer_Block_Test() override {
    Shared_Memory::remove(options_.name);
    std::filesystem::remove(options_.settings_file);
  }

  // Writes the settings header and key line, then the caller's value lines. Each value is typed by
  // a dword: or hex: prefix, or by being a quoted string.
  void write_settings(const std::string& body) {
    std::ofstream(options_.settings_file)
        << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Marlo\\ZefAcc]\n"
        << body;
  }

  // Reads the host path as 2-byte units from offset 300, up to k_kvd_path_units of them. It stops
  // at the first zero unit and narrows each unit to one char, so it is exact only for ASCII paths.
  std::string path_at_300(const Peer_Block& block) {
    std::string path;
    for (size_t i = 0; i < k_kvd_path_units; ++i) {
      const auto unit = block.get(k_kvd_path + 2 * i, 2);
      if (unit == 0) break;
      path.push_back(static_cast<char>(unit));
    }
    return path;
  }

  Peer_Block::Options options_;
};

TEST_F(Peer_Block_Test, FirstOpenerCreatesZeroesAndSeeds) {
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  EXPECT_TRUE(block.mapped());
  EXPECT_EQ(block.open(), 0) << "already open";
  EXPECT_EQ(block.get(k_length, 4), 4096u);
  EXPECT_EQ(block.get(k_acc_method, 4), 19u);
  EXPECT_EQ(block.get(k_seed_pid, 4), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(block.get_list(k_list_pac_format), ".flv|.mp4|.f4v|.m4v|.hlv|.flx|");
  EXPECT_EQ(block.get_list(k_list_pac_domain), std::string(k_seed_pac_domain) + "|");
  EXPECT_EQ(block.get_list(k_list_kvd_iden), std::string(k_seed_kvd_iden) + "|");
  // No settings file: every default.
  EXPECT_EQ(path_at_300(block), "zodido.exe");
  EXPECT_EQ(block.get(k_start_stub_hint, 4), 56u);
  EXPECT_EQ(block.get(k_start_stub_timeval, 4), 15000u);
  EXPECT_EQ(block.get(k_proxy_pac_hint, 4), 7u);
  EXPECT_EQ(block.get(k_proxy_traffic_hint, 4), 0u);
  EXPECT_EQ(block.get(k_settings_read, 4), 1u);
  // Lists end with two zero bytes right after their text.
  EXPECT_EQ(block.get(k_pac_format + 29, 2), 0u);
  EXPECT_NE(block.get(k_pac_format + 28, 1), 0u);
  block.close();
  EXPECT_FALSE(block.mapped());
}

TEST_F(Peer_Block_Test, SettingsCountOnlyWithTheirType) {
  // Doubled backslashes in the file come out single in the path.
  write_settings(
      "\"KvdPath\"=\"C:\\\\Zodido\\\\zodido.exe\"\n"
      "\"sdl-start-stub-hint\"=dword:00000010\n"
      "\"sdl-start-stub-timeval\"=\"2000\"\n"  // a string where a number belongs
      "\"sdl-pac-hint\"=dword:0000000f\n"
      "\"sdl-tf-hint\"=hex:01,00,00,00\n"  // binary: does not count
      "this line is not a value\n");
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  EXPECT_EQ(path_at_300(block), "C:\\Zodido\\zodido.exe");
  // Only values of the expected type are taken. The dword hints apply, so 0x10 gives 16 and 0x0f
  // gives 15. The string timeval and the hex traffic hint keep their defaults of 15000 and 0. The
  // malformed line is skipped without failing the open.
  EXPECT_EQ(block.get(k_start_stub_hint, 4), 16u);
  EXPECT_EQ(block.get(k_start_stub_timeval, 4), 15000u);
  EXPECT_EQ(block.get(k_proxy_pac_hint, 4), 15u);
  EXPECT_EQ(block.get(k_proxy_traffic_hint, 4), 0u);
}

TEST_F(Peer_Block_Test, EmptyKvdPathFallsBackToTheDefault) {
  // An empty quoted path counts as unset and does not become an empty path.
  write_settings("\"KvdPath\"=\"\"\n");
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  EXPECT_EQ(path_at_300(block), "zodido.exe");
}

TEST_F(Peer_Block_Test, SecondOpenerDoesNotReseed) {
  Peer_Block first(options_);
  ASSERT_EQ(first.open(), 1);
  first.put(k_acc_method, 5, 4);
  first.put_list(k_list_pac_format, ".avi");

  Peer_Block second(options_);
  // The block is already seeded by the first opener, so the second gets 0 and sees the first
  // opener's values.
  EXPECT_EQ(second.open(), 0);
  EXPECT_EQ(second.get(k_acc_method, 4), 5u);
  EXPECT_EQ(second.get_list(k_list_pac_format), ".avi|");
  // Both views are the same memory.
  second.put(k_proxy_port, 8080, 2);
  EXPECT_EQ(first.get(k_proxy_port, 2), 8080u);
}

TEST_F(Peer_Block_Test, ShortBlockOfAnOlderWriterIsRepaired) {
  {
    Shared_Memory memory;
    bool created = false;
    int error = 0;
    ASSERT_TRUE(memory.create(options_.name, k_block_size, &created, &error)) << error;
    auto* view = static_cast<unsigned char*>(memory.map(k_block_size, &error));
    ASSERT_NE(view, nullptr);
    std::memset(view, 0x77, k_block_size);
    std::memset(view + k_length, 0, 4);
    view[k_length] = 0x00;
    view[k_length + 1] = 0x08;  // 2048, little-endian
    std::memset(view + k_kvd_path, 0, 2 * k_kvd_path_units);
    std::memset(view + k_seed_pid, 0, 4);
  }
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  EXPECT_EQ(block.get(k_length, 4), 4096u);
  EXPECT_EQ(block.get(2040, 1), 0x77u) << "bytes before the old length are kept";
  EXPECT_EQ(block.get(2047, 1), 0x77u);
  // The repair sets the length to 4096 and zeroes only offsets 2048 through 4095.
  for (size_t offset = 2048; offset < k_block_size; ++offset) {
    ASSERT_EQ(block.get(offset, 1), 0u) << offset;
  }
}

TEST_F(Peer_Block_Test, KnownHostPathSkipsTheSettings) {
  // Were the settings read, the pac hint would become 0x63, which is 99, and the path would become
  // other.exe.
  write_settings("\"sdl-pac-hint\"=dword:00000063\n\"KvdPath\"=\"other.exe\"\n");
  {
    Peer_Block writer(options_);
    ASSERT_EQ(writer.open(), 1);
    const std::u16string path = u"C:\\host\\z.exe";  // 13 characters
    // Writes the 13 units and then one zero unit, each as a put of width 2.
    for (size_t i = 0; i <= path.size(); ++i) {
      writer.put(k_kvd_path + 2 * i, i < path.size() ? path[i] : 0, 2);
    }
    writer.put(k_proxy_pac_hint, 1234, 4);
    writer.put(k_settings_read, 0, 4);
    writer.put(k_seed_pid, 0, 4);  // unseeded again, so seeding runs
  }
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  EXPECT_EQ(path_at_300(block), "C:\\host\\z.exe");
  EXPECT_EQ(block.get(k_proxy_pac_hint, 4), 1234u);
  EXPECT_EQ(block.get(k_settings_read, 4), 0u);
  // Because a host path is already present, seeding keeps the path and the hint, leaves
  // settings-read at 0, and does not read the file.
  EXPECT_EQ(block.get(k_seed_pid, 4), 0u) << "a seeder that read no settings records 0";
}

TEST_F(Peer_Block_Test, LivenessFollowsTheFiveSecondRule) {
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  const int64_t now = 1700000000;
  const struct {
    int64_t age;
    uint32_t method;
    bool proxy;
    bool acceleration;
  } k_cases[] = {
      {0, 19, true, true},      {4, 19, true, true},    {5, 19, false, false},
      {-1, 19, false, false},   {0, 0x10, true, false}, {0, 0x01, true, true},
      {1000, 19, false, false},
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(testing::Message() << "age " << c.age << " method " << c.method);
    block.put(k_proxy_heartbeat, static_cast<uint64_t>(now - c.age), 8);
    block.put(k_acc_method, c.method, 4);
    EXPECT_EQ(block.proxy_live(now), c.proxy);
    EXPECT_EQ(block.acceleration_live(now), c.acceleration);
  }
}

TEST_F(Peer_Block_Test, UnmappedBlockReadsAsNothing) {
  Peer_Block block(options_);
  // Before open, get returns 0, put is dropped, liveness is false and the report is empty.
  EXPECT_FALSE(block.mapped());
  EXPECT_EQ(block.get(k_length, 4), 0u);
  block.put(k_length, 1, 4);  // ignored, no crash
  EXPECT_FALSE(block.proxy_live(0));
  EXPECT_EQ(block.status_report(), "");
}

// The block holds the peer identifier and the host's path: others may
// neither write nor read it.
TEST_F(Peer_Block_Test, BlockOthersMayWriteOrReadIsRefused) {
  const std::string object = Shared_Memory::object_name(options_.name);
  // Each mode grants group or others some access. Clearing umask applies the mode exactly, and
  // O_EXCL fails the test rather than reusing a leftover object.
  for (const mode_t mode : {0666, 0644, 0640, 0604, 0620}) {
    const mode_t old_mask = umask(0);
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    umask(old_mask);
    ASSERT_GE(fd, 0) << std::oct << mode;
    ASSERT_EQ(ftruncate(fd, k_block_size), 0);
    close(fd);
    {
      Peer_Block block(options_);
      // Refusal is reported as the negated EACCES minus 100000, and it leaves the block unmapped.
      EXPECT_EQ(block.open(), -EACCES - 100000) << std::oct << mode;
      EXPECT_FALSE(block.mapped());
    }
    // Unlinking is required before the next mode, because O_EXCL would refuse an existing name.
    shm_unlink(object.c_str());
  }
  // The owner's alone is accepted.
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, k_block_size), 0);
  close(fd);
  Peer_Block block(options_);
  // A mode of 0600 opens. The object's zero bytes leave it unseeded, so the result is 0 or 1.
  EXPECT_GE(block.open(), 0);
  EXPECT_TRUE(block.mapped());
}

TEST_F(Peer_Block_Test, StatusReportRendersEveryField) {
  // UTC makes the rendered heartbeat times the same on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  block.put(k_proxy_heartbeat, 1700000000, 8);
  block.put(k_acc_method, 0xFFFFFFFF, 4);  // prints signed
  block.put(k_proxy_port, 8001, 2);
  block.put(k_proxy_port2, 8002, 2);
  for (size_t i = 0; i < 4; ++i) block.put(k_proxy_version + 2 * i, i + 1, 2);
  // All ones in the 8-byte pid prints unsigned, as 18446744073709551615.
  block.put(k_pid, 0xFFFFFFFFFFFFFFFFull, 8);
  block.put(k_download_total, 10, 4);
  block.put(k_download_active, 2, 4);
  block.put(k_byte_total, 5000000000ull, 8);
  block.put(k_byte_download, 42, 8);
  block.put(k_download_bitrate, 300, 4);
  block.put(k_upload_bitrate, 100, 4);
  block.put(k_net, 1, 4);
  block.put(k_region_number, 7, 2);
  block.put(k_region_code, 86, 8);
  for (size_t i = 0; i < k_peer_id_size; ++i) block.put(k_peer_id + i, 0xA0 + i, 1);
  const uint16_t ip[] = {127, 0, 0, 1};
  for (size_t i = 0; i < 4; ++i) block.put(k_local_ip + 2 * i, ip[i], 2);
  // The é in the path is reported as its two UTF-8 bytes.
  const std::u16string path = u"D:\\Zodido\\z\u00e9.exe";
  for (size_t i = 0; i <= path.size(); ++i) {
    block.put(k_kvd_path + 2 * i, i < path.size() ? path[i] : 0, 2);
  }
  block.put(k_kvd_timestamp, 0, 8);
  block.put(k_kvd_port, 8909, 2);
  block.put(k_kvd_udp_port, 8909, 2);
  for (size_t i = 0; i < 4; ++i) block.put(k_kvd_version + 2 * i, 9 - i, 2);
  block.put(k_kvd_pid, 4321, 4);
  block.put(k_notify_wnd, 11, 4);
  block.put(k_notify_message, 12, 4);
  // List text put without a closing '|' is reported with one added.
  block.put_list(k_list_pac_domain_refuse, "bad.example|worse.example");
  block.put(k_next_try_start_stub, 99, 4);

  // Fields not put here show their seeded values. These are the default lists, pac hint 7,
  // start-stub hint 56, interval 15000, and this process's pid as cpid.
  const std::string expected =
      "timestaps: 1700000000,2023-11-14 22:13:20\r\n"
      "acc_method: -1\r\n"
      "local-ip:127.0.0.1\r\n"
      "acc_port: 8001,8002\r\n"
      "acc_version:1.2.3.4\r\n"
      "cpid:" +
      std::to_string(getpid()) +
      "\r\n"
      "length=4096\r\n"
      "pid=18446744073709551615\r\n"
      "download_total:10\r\n"
      "download_active:2\r\n"
      "byte_total:5000000000\r\n"
      "byte_download:42\r\n"
      "download_bitrate:300\r\n"
      "upload_bitrate:100\r\n"
      "net=1\r\n"
      "region: 86-7\r\n"
      "peer_id:A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3\r\n"
      "kvd-iden:video|vod|flv|video.example.com|vod.example.net|media.example.org|\r\n"
      "kvd-path:D:\\Zodido\\z\xC3\xA9.exe\r\n"
      "kvd-timestamp:0,1970-01-01 00:00:00\r\n"
      "kvd-port:8909\r\n"
      "kvd-udp-port=8909\r\n"
      "kvd-version=9.8.7.6\r\n"
      "kvd-pid=4321\r\n"
      "proxy-traffic-hint:0\r\n"
      "notify-wnd=11\r\n"
      "notify-message:12\r\n"
      "proxy-pac-hint:7\r\n"
      "pac-format:.flv|.mp4|.f4v|.m4v|.hlv|.flx|\r\n"
      "pac-domain:video|vod|flv|\r\n"
      "pac-domain-refuse:bad.example|worse.example|\r\n"
      "proxy_start_stub_hint:56\r\n"
      "proxy_next_time_try_start_stub:99\r\n"
      "proxy_try_start_stub_timeval:15000\r\n";
  EXPECT_EQ(block.status_report(), expected);
}

TEST_F(Peer_Block_Test, ListsAreCutToTheirLimit) {
  Peer_Block block(options_);
  ASSERT_EQ(block.open(), 1);
  // This 39-char text is cut to the 30-char limit, dropping ".ggg|.hhh". Zero bytes then sit at
  // offsets 30 and 31, and the next list, at 1010, still starts with its seeded 'v'.
  block.put_list(k_list_pac_format, ".aaa|.bbb|.ccc|.ddd|.eee|.fff|.ggg|.hhh");
  EXPECT_EQ(block.get_list(k_list_pac_format), ".aaa|.bbb|.ccc|.ddd|.eee|.fff|");
  EXPECT_EQ(block.get(k_pac_format + 30, 2), 0u);
  EXPECT_EQ(block.get(k_pac_domain, 1), static_cast<uint64_t>('v')) << "next field untouched";
}

}  // namespace
}  // namespace qz::svc::tov
