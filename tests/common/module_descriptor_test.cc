/*
 * Tests fill_module_descriptor, which writes a module's details into a record laid out by
 * Descriptor_Layout for a given pointer width and reads back the host's callback. The record is
 * prefilled with k_fill so each test can tell which bytes were written. Fields are filled only for
 * version 0 or below, and text fields end at their NUL. The host area and the bytes past the
 * record stay untouched, and the flags decide whether the module's callback is stored. Every test
 * runs for 4-byte and 8-byte pointers.
 */
#include "common/module_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace qz::common {
namespace {

using L = Descriptor_Layout;

// Untouched bytes keep this value, which makes them recognisable next to the values written.
constexpr unsigned char k_fill = 0xAB;
constexpr uint64_t k_module_fn = 0x11223344u;
constexpr uint64_t k_host_fn = 0x55667788u;

// The same record rules must hold for 32-bit pointers (the host_callback at
// 888) and 64-bit ones (at 892).
class Descriptor_Test : public ::testing::TestWithParam<size_t> {
 protected:
  // record_ is 16 bytes longer than the record so that writes past its end can be detected. The
  // host's callback is preset to k_host_fn at its width-dependent offset.
  Descriptor_Test() : layout_{GetParam()}, record_(layout_.record_size() + 16, k_fill) {
    put_le(&record_[layout_.host_callback()], k_host_fn, layout_.pointer_width);
  }

  // Reads an unsigned little-endian value of width bytes, while text reads up to the first NUL.
  uint64_t field(size_t offset, size_t width) const { return get_le(&record_[offset], width); }
  std::string text(size_t offset) const {
    return std::string(reinterpret_cast<const char*>(&record_[offset]));
  }
  void set_flags(uint32_t flags) { put_le(&record_[L::k_flags], flags, 4); }

  L layout_;
  std::vector<unsigned char> record_;
};

TEST_P(Descriptor_Test, FillsEveryFieldForVersionZeroOrBelow) {
  // Every version from 0 downwards fills the same values. With flag 0x2 set, the module's callback
  // is stored at the layout's pointer width.
  for (int32_t version : {0, -1, -100000}) {
    SCOPED_TRACE(version);
    set_flags(0x2);
    uint64_t host = 0;
    ASSERT_EQ(fill_module_descriptor(record_.data(), version, layout_, k_module_fn, &host), 0);
    EXPECT_EQ(field(L::k_version_major, 2), 3u);
    EXPECT_EQ(field(L::k_version_minor, 2), 2u);
    EXPECT_EQ(field(L::k_version_patch, 2), 0u);
    EXPECT_EQ(field(L::k_version_build, 2), 7201u);
    EXPECT_EQ(field(L::k_limit_a, 4), 50000u);
    EXPECT_EQ(field(L::k_limit_b, 4), 50000u);
    EXPECT_EQ(text(L::k_product), "zef");
    EXPECT_EQ(text(L::k_module_name), "tov");
    EXPECT_EQ(text(L::k_description), "tov service");
    EXPECT_EQ(field(L::k_flags, 4), 0x2u);
    EXPECT_EQ(field(L::k_callback, layout_.pointer_width), k_module_fn);
    EXPECT_EQ(host, k_host_fn);
  }
}

TEST_P(Descriptor_Test, LeavesTheHostsBytesAlone) {
  set_flags(0x2);
  ASSERT_EQ(fill_module_descriptor(record_.data(), 0, layout_, k_module_fn, nullptr), 0);
  for (size_t i = L::k_host_area; i < L::k_host_area + L::k_host_area_width; ++i) {
    ASSERT_EQ(record_[i], k_fill) << "byte " << i;
  }
  // The host area ends at 876, before the host callback at 888 or 892.
  EXPECT_EQ(L::k_host_area + L::k_host_area_width, 876u);
  // The text fields end at their NUL; the rest of each field stays the host's.
  EXPECT_EQ(record_[L::k_description + 11], 0);
  EXPECT_EQ(record_[L::k_description + 12], k_fill);
  // Nothing past the record.
  for (size_t i = layout_.record_size(); i < record_.size(); ++i) ASSERT_EQ(record_[i], k_fill);
}

TEST_P(Descriptor_Test, VersionOneOrAboveTouchesNothing) {
  for (int32_t version : {1, 2, 0x7fffffff}) {
    const std::vector<unsigned char> before = record_;
    // Versions of 1 or more return -1 and leave every byte as it was.
    EXPECT_EQ(fill_module_descriptor(record_.data(), version, layout_, k_module_fn, nullptr), -1);
    EXPECT_EQ(record_, before) << version;
  }
}

TEST_P(Descriptor_Test, NullRecordFails) {
  EXPECT_EQ(fill_module_descriptor(nullptr, 0, layout_, k_module_fn, nullptr), -1);
}

// The stored flags keep only bit 0x2 of what the host set, so 0xffffffff becomes 0x2 and 0x5
// becomes 0. The module's callback is written when that bit is set and zeroed otherwise.
TEST_P(Descriptor_Test, FlagsDecideTheCallback) {
  static const struct {
    uint32_t in;
    uint32_t out;
    bool callback;
  } k_cases[] = {
      {0xffffffffu, 0x2, true},
      {0x2, 0x2, true},
      {0x5, 0x0, false},
      {0x0, 0x0, false},
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.in);
    set_flags(c.in);
    uint64_t host = 0;
    ASSERT_EQ(fill_module_descriptor(record_.data(), 0, layout_, k_module_fn, &host), 0);
    EXPECT_EQ(field(L::k_flags, 4), c.out);
    EXPECT_EQ(field(L::k_callback, layout_.pointer_width), c.callback ? k_module_fn : 0u);
    // The host's function is taken whatever the flags say.
    EXPECT_EQ(host, k_host_fn);
  }
}

// Names the instances 32bit and 64bit after the pointer width in bits.
INSTANTIATE_TEST_SUITE_P(PointerWidths, Descriptor_Test, ::testing::Values(4u, 8u),
                         [](const auto& info) { return std::to_string(info.param * 8) + "bit"; });

// The record ends right after the host callback: 888 + 4 = 892 for 4-byte pointers and 892 + 8 =
// 900 for 8-byte ones. native() takes the width of this build's pointers.
TEST(Descriptor_Layout, PointerFieldsSitWhereHostsExpectThem) {
  EXPECT_EQ(L{4}.host_callback(), 888u);
  EXPECT_EQ(L{4}.record_size(), 892u);
  EXPECT_EQ(L{8}.host_callback(), 892u);
  EXPECT_EQ(L{8}.record_size(), 900u);
  EXPECT_EQ(L::native().pointer_width, sizeof(void*));
}

}  // namespace
}  // namespace qz::common
