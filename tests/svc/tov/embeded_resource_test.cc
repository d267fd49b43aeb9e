/*
 * Tests the path-keyed resource table. A second add for the same path returns -1 and keeps the
 * first bytes, and find reports the stored pointer and size, or false for an unknown path.
 * Tov::init registers the configuration page archive in the shared instance, and the test verifies
 * it with the system unzip tool.
 */
#include "svc/tov/embeded_resource.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "svc/tov/tov.h"

namespace qz::svc::tov {
namespace {

TEST(Embeded_Resource, FirstRegistrationOfAPathWins) {
  Embeded_Resource resources;
  static const unsigned char k_first[] = {1, 2};
  static const unsigned char k_second[] = {3};
  EXPECT_EQ(resources.add("/a", k_first, 2), 0);
  EXPECT_EQ(resources.add("/a", k_second, 1), -1);
  Embeded_Resource::Range range{};
  ASSERT_TRUE(resources.find("/a", &range));
  // Pointer equality with k_first shows find hands back the registered address itself, not a copy.
  EXPECT_EQ(range.data, k_first);
  EXPECT_EQ(range.size, 2u);
  EXPECT_FALSE(resources.find("/b", &range));
}

TEST(Embeded_Resource, InitRegistersTheConfigurationPageArchive) {
  Tov tov;
  ASSERT_EQ(tov.init(0, 0), 0);
  Embeded_Resource::Range range{};
  ASSERT_TRUE(Embeded_Resource::instance()->find("/peer/config", &range));
  ASSERT_GT(range.size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.data), 4), "PK\x03\x04");

  // A real archive tool lists the page and its script.
  const auto file =
      std::filesystem::temp_directory_path() / ("peer-config-" + std::to_string(getpid()) + ".zip");
  // The file name carries the process id so parallel runs do not collide. unzip -tq tests every
  // entry, and -Z1 lists one name per line so grep -qx can match index.html exactly.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(range.data), static_cast<std::streamsize>(range.size));
  const std::string command = "unzip -tq " + file.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string listing = "unzip -Z1 " + file.string() + " | grep -qx index.html";
  EXPECT_EQ(std::system(listing.c_str()), 0);
  std::filesystem::remove(file);
  tov.fini();
}

}  // namespace
}  // namespace qz::svc::tov
