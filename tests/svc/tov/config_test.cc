/*
 * Checks that a default-constructed Config overrides several listener fields of the Nal_Config
 * record and leaves others at the record's own defaults. It also checks the manager settings
 * Config exposes, that its keys are registered lazily, and that loading a document writes each
 * bound variable with that key's type. A freshly built Nal_Config serves as the reference, so the
 * tests can tell the two sets of defaults apart. to_xml and load_buffer exercise the same six-key
 * table in opposite directions: one reads the live variables out, the other writes them in.
 */
#include "svc/tov/config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qz::svc::tov {
namespace {

TEST(Config, ListenerSettings) {
  Config config;
  const common::nal::Nal_Config& nal = config.nal_config();
  EXPECT_EQ(nal.reserved[0], 1);
  EXPECT_EQ(nal.reserved[1], 1);
  EXPECT_EQ(nal.reserved[2], 1);
  EXPECT_EQ(nal.max_conns, 1000);
  EXPECT_EQ(nal.max_alive, 1000);
  EXPECT_EQ(nal.tcp_host, "0.0.0.0");
  EXPECT_EQ(nal.udp_host, "0.0.0.0");
  EXPECT_EQ(nal.tcp_port, 8909);
  EXPECT_EQ(nal.udp_port, 8909);
  EXPECT_EQ(nal.port_retry, 1);
  EXPECT_EQ(nal.registry_enabled, 1);
  EXPECT_EQ(nal.flags, 0u);
  // Left at the record's own defaults.
  const common::nal::Nal_Config defaults;
  EXPECT_EQ(nal.join_group, defaults.join_group);
  EXPECT_EQ(nal.try_web_ports, defaults.try_web_ports);
  EXPECT_EQ(nal.group, defaults.group);
}

// Pins the bare record's values so the Config test can show which fields Config actually changes.
// Only reserved[2], registry_enabled and flags match Config's values.
TEST(Nal_Config, RecordDefaults) {
  const common::nal::Nal_Config nal;
  EXPECT_EQ(nal.reserved[0], 3);
  EXPECT_EQ(nal.reserved[1], 3);
  EXPECT_EQ(nal.reserved[2], 1);
  EXPECT_EQ(nal.max_conns, 10000);
  EXPECT_EQ(nal.max_alive, 12000);
  EXPECT_EQ(nal.tcp_host, "127.0.0.1");
  EXPECT_EQ(nal.udp_host, "127.0.0.1");
  EXPECT_EQ(nal.tcp_port, 8080);
  EXPECT_EQ(nal.udp_port, 8080);
  EXPECT_EQ(nal.port_retry, 0);
  EXPECT_EQ(nal.join_group, 0);
  EXPECT_EQ(nal.registry_enabled, 1);
  EXPECT_EQ(nal.try_web_ports, 0);
  EXPECT_EQ(nal.flags, 0u);
  EXPECT_EQ(nal.group, "0.0.0.0");
}

// An item_count of 0 straight after construction shows that no key exists until something asks for
// the table. The state starts uninitialised, and zipped() is already true with an empty password
// and path.
TEST(Config, ManagerSettingsAndDefaults) {
  Config config;
  EXPECT_EQ(config.save_permitted(), 1);
  EXPECT_TRUE(config.zipped());
  EXPECT_EQ(config.zip_password(), "");
  EXPECT_EQ(config.path(), "");
  EXPECT_EQ(config.extra_flags(), 0);
  EXPECT_EQ(config.debug_level(), 1);
  EXPECT_EQ(config.acc_method(), 19u);
  EXPECT_EQ(config.acc_notify(), 7200);
  EXPECT_EQ(config.sdl_pac_format(), ".flv|.mp4|.f4v|.m4v|.hlv|.flx|myp=0");
  EXPECT_EQ(config.get_state(), common::k_state_uninitialised);
  EXPECT_EQ(config.init(0, 0), 0) << "the module's init does nothing";
  EXPECT_EQ(config.reserved_hook(1, 2), 0);
  EXPECT_EQ(config.item_count(), 0u) << "keys are registered on first use";
}

// The expected text fixes, for every key, its order, group, type and current value. There are
// three integer keys in the net and debug groups and three keys in acc-ui, one of which is the
// only string. Each desc repeats its name and all six keys are permanent. The values equal the
// defaults checked above, which shows to_xml reads the live variables.
TEST(Config, SixKeysWithTheirGroupsAndTypes) {
  Config config;
  std::unique_ptr<common::XML_Node> root;
  ASSERT_EQ(config.to_xml(root, 0, ""), 0);
  EXPECT_EQ(root->to_string(),
            "<cf>"
            "<param desc='local-tcp-port' group='net' name='local-tcp-port' permanent='true' "
            "type='integer' value='8909'/>"
            "<param desc='local-max-conns' group='net' name='local-max-conns' permanent='true' "
            "type='integer' value='1000'/>"
            "<param desc='tov-debug-level' group='debug' name='tov-debug-level' "
            "permanent='true' type='integer' value='1'/>"
            "<param desc='sdl-pac-format' group='acc-ui' name='sdl-pac-format' permanent='true' "
            "type='string' value='.flv|.mp4|.f4v|.m4v|.hlv|.flx|myp=0'/>"
            "<param desc='acc-method' group='acc-ui' name='acc-method' permanent='true' "
            "type='integer' value='19'/>"
            "<param desc='acc-notify' group='acc-ui' name='acc-notify' permanent='true' "
            "type='integer' value='7200'/>"
            "</cf>");
}

// One document sets every key to an edge value. 70000 does not fit a 16-bit port and the port
// reads back 0. -5 is kept by the signed max_conns. 4294967295 is the largest unsigned 32-bit
// value and is kept by acc_method. 65535 is kept by acc_notify.
TEST(Config, KeysWriteTheBoundVariablesWithTheirTypes) {
  Config config;
  const std::string text =
      "<cf><param name='local-tcp-port' value='70000'/><param name='local-max-conns' "
      "value='-5'/><param name='tov-debug-level' value='4'/><param name='acc-method' "
      "value='4294967295'/><param name='acc-notify' value='65535'/>"
      "<param name='sdl-pac-format' value='.mp4'/></cf>";
  common::Memory_Block block = common::borrowed_block(text.data(), text.size());
  ASSERT_EQ(config.load_buffer(&block, 1, 0), 0);
  EXPECT_EQ(config.nal_config().tcp_port, 0) << "out of range for a 16-bit port";
  EXPECT_EQ(config.nal_config().max_conns, -5);
  EXPECT_EQ(config.debug_level(), 4);
  EXPECT_EQ(config.acc_method(), 4294967295u);
  EXPECT_EQ(config.acc_notify(), 65535);
  EXPECT_EQ(config.sdl_pac_format(), ".mp4");
  EXPECT_EQ(config.nal_config().udp_port, 8909) << "no key reaches the UDP port";
}

}  // namespace
}  // namespace qz::svc::tov
