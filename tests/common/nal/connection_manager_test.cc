// The registry with handlers that have no sockets: limits, counting,
// observers, default callbacks, lookups, closing, and the status report byte
// for byte.
#include "common/nal/connection_manager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/nal/nal_test_support.h"
#include "common/nal/tcp_handler.h"
#include "common/platform/performance_counter.h"

namespace qz::common::nal {
namespace {

using test::Fake_Handler;
using Handler_Ptr = Handler_Base::Handler_Ptr;

// A registry whose handlers would be created on a private I/O service.
class Registry_Test : public ::testing::Test {
 protected:
  // Points the registry at this fixture's own io_context. Without a getter, set_limits and
  // create_handler fail, as the bare registries below show.
  Registry_Test() {
    registry_.set_get_io_service([this](boost::asio::io_context*& out, int32_t) {
      out = &io_;
      return 0;
    });
  }

  std::shared_ptr<Fake_Handler> handler(uint32_t flags = k_flag_passive | k_flag_abortive_close,
                                        const char* peer = "127.0.0.1", uint16_t port = 5000) {
    // The handler is created with this registry as its manager but is not registered. It is then
    // connected, so its status line shows the connected state.
    auto h = Fake_Handler::make(k_kind_tcp, &registry_, flags);
    h->connect(Inet_Addr(peer, port));
    return h;
  }

  boost::asio::io_context io_;
  Connection_Manager registry_;
};

TEST_F(Registry_Test, MaxConnsTwoAdmitsThreeAndRefusesTheFourth) {
  // The expected counts show the limit lets a registration through while at most two are held:
  // sizes 0, 1 and 2 pass, and size 3 refuses.
  ASSERT_EQ(registry_.set_limits(2, 0), 0);
  std::vector<std::shared_ptr<Fake_Handler>> handlers;
  for (int i = 0; i < 4; ++i) handlers.push_back(handler());
  EXPECT_EQ(registry_.register_handler(handlers[0]), 0);
  EXPECT_EQ(registry_.register_handler(handlers[1]), 0);
  EXPECT_EQ(registry_.register_handler(handlers[2]), 0);
  EXPECT_EQ(registry_.register_handler(handlers[3]), -1);
  EXPECT_EQ(registry_.size(), 3u);
  const Connection_Manager::Counters c = registry_.counters();
  EXPECT_EQ(c.registered, 3u);
  EXPECT_EQ(c.refused, 1u);
  // Refusals are counted and appear in the status summary.
  EXPECT_NE(registry_.status_text(0).find(" Total Refused= 1\n"), std::string::npos);

  // A refused handler is not given the defaults either.
  registry_.set_default_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t,
                                   int32_t, int32_t&) { return k_data_wait; });
  auto fifth = handler();
  EXPECT_EQ(registry_.register_handler(fifth), -1);
  // The default on_data set just above is not attached, so defaults go only to admitted handlers.
  EXPECT_FALSE(fifth->has_on_data());
}

TEST_F(Registry_Test, SetLimitsNeedsAServiceGetter) {
  Connection_Manager bare;
  // The failed call leaves both limits at their defaults.
  EXPECT_EQ(bare.set_limits(5, 6), -1);
  EXPECT_EQ(bare.max_conns(), k_default_max_conns);
  EXPECT_EQ(bare.max_alive(), k_default_max_alive);
  EXPECT_EQ(registry_.set_limits(5, 6), 0);
  EXPECT_EQ(registry_.max_conns(), 5);
  EXPECT_EQ(registry_.max_alive(), 6);
}

TEST_F(Registry_Test, CreateHandlerMakesUnopenedTcpHandlersWithTheirFlags) {
  Handler_Ptr passive;
  Handler_Ptr active;
  // The second argument picks between the two flag sets checked below. Either way, the result is a
  // closed Tcp_Handler already tied to this registry.
  ASSERT_EQ(registry_.create_handler(passive, 1), 0);
  ASSERT_EQ(registry_.create_handler(active, 0), 0);
  ASSERT_NE(std::dynamic_pointer_cast<Tcp_Handler>(passive), nullptr);
  EXPECT_EQ(passive->flags(), 0x201u);
  EXPECT_EQ(active->flags(), 0x101u);
  EXPECT_EQ(passive->kind(), k_kind_tcp);
  EXPECT_EQ(passive->manager(), &registry_);
  EXPECT_EQ(passive->state(), k_handler_closed);

  Connection_Manager bare;
  Handler_Ptr none;
  EXPECT_EQ(bare.create_handler(none, 1), -1);
  bare.set_get_io_service([](boost::asio::io_context*& out, int32_t) {
    out = nullptr;
    return 0;
  });
  // A getter that succeeds but yields no service still fails, and the output pointer stays null.
  EXPECT_EQ(bare.create_handler(none, 1), -1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Registry_Test, CanCreateLimitsOnlyActiveCreations) {
  // With an alive limit of 2, creations with argument 0 are refused after two on_created calls,
  // while argument 1 is never limited. create_handler applies the same check.
  registry_.set_limits(0, 2);
  EXPECT_TRUE(registry_.can_create(0));
  registry_.on_created(handler(0x101));
  registry_.on_created(handler(0x101));
  EXPECT_FALSE(registry_.can_create(0));
  EXPECT_TRUE(registry_.can_create(1));
  Handler_Ptr out;
  EXPECT_EQ(registry_.create_handler(out, 0), -1);
  EXPECT_EQ(registry_.on_destroyed(), 0u);
  // One on_destroyed brings the alive count below the limit again.
  EXPECT_TRUE(registry_.can_create(0));
  // An alive limit of zero means no limit: three alive still allows creation, and created_active
  // keeps counting across the change.
  registry_.set_limits(0, 0);
  registry_.on_created(handler(0x101));
  EXPECT_TRUE(registry_.can_create(0));
  EXPECT_EQ(registry_.counters().created_active, 3u);
}

TEST_F(Registry_Test, ObserversFindAndDefaultsFollowRegistration) {
  std::vector<Handler_Base*> registered;
  std::vector<Handler_Base*> unregistered;
  registry_.add_register_observer([&](const Handler_Ptr& h) { registered.push_back(h.get()); });
  registry_.add_unregister_observer([&](const Handler_Ptr& h) { unregistered.push_back(h.get()); });
  int default_data_calls = 0;
  registry_.set_default_on_data(
      [&](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t, int32_t, int32_t&) {
        ++default_data_calls;
        return k_data_wait;
      });
  registry_.set_default_on_sent([](const Handler_Base::Error&, const Handler_Ptr&,
                                   const Handler_Base::Packet_Ptr&,
                                   const Inet_Addr&) { return 0; });

  auto first = handler();
  auto own_data = handler();
  bool own_called = false;
  own_data->set_on_data(
      [&](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t, int32_t, int32_t&) {
        own_called = true;
        return k_data_wait;
      });
  registry_.register_handler(first);
  registry_.register_handler(own_data);
  // Register observers run once per admitted handler, in registration order.
  EXPECT_EQ(registered, (std::vector<Handler_Base*>{first.get(), own_data.get()}));
  EXPECT_TRUE(first->has_on_data());
  EXPECT_TRUE(first->has_on_sent());
  // first falls back to the default on_data while own_data keeps its own, so the default runs
  // exactly once.
  first->feed("x");
  own_data->feed("y");
  EXPECT_EQ(default_data_calls, 1);
  EXPECT_TRUE(own_called);

  Handler_Ptr found;
  EXPECT_TRUE(registry_.find(first.get(), found));
  EXPECT_EQ(found, first);
  // Lookup is by raw address, and an address that was never registered is simply not found.
  EXPECT_FALSE(registry_.find(reinterpret_cast<Handler_Base*>(0x1234), found));

  // Unregistering by an explicit address, as the host's unlock does.
  registry_.unregister_handler(nullptr, first.get());
  EXPECT_EQ(unregistered, (std::vector<Handler_Base*>{first.get()}));
  EXPECT_FALSE(registry_.find(first.get(), found));
  // Not there any more: no observer, no count.
  registry_.unregister_handler(first, nullptr);
  EXPECT_EQ(unregistered.size(), 1u);
  // Only the one real removal is counted.
  EXPECT_EQ(registry_.counters().unregistered, 1u);
}

TEST_F(Registry_Test, HandlersThatNeverDeliveredAreCountedEvenWhenNotFound) {
  auto quiet = handler();
  auto talker = handler();
  talker->set_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t length, int32_t,
                         int32_t& consumed) {
    // Consuming the data marks talker as having delivered, unlike quiet.
    consumed = length;
    return k_data_more;
  });
  registry_.register_handler(quiet);
  registry_.register_handler(talker);
  talker->feed("data");
  registry_.unregister_handler(talker, nullptr);
  registry_.unregister_handler(quiet, nullptr);
  auto stranger = handler();
  // stranger was never registered, yet it is still counted as never having delivered. The count of
  // 2 is therefore quiet plus stranger, while unregistered counts only the two real removals.
  registry_.unregister_handler(stranger, nullptr);
  const Connection_Manager::Counters c = registry_.counters();
  EXPECT_EQ(c.unregistered, 2u);
  EXPECT_EQ(c.destroyed_without_packet, 2u);
  EXPECT_NE(registry_.status_text(0).find(" destroyed without pakcet recieved = 2\n"),
            std::string::npos);
}

TEST_F(Registry_Test, TeardownUnregistersThroughTheManager) {
  int unregistrations = 0;
  registry_.add_unregister_observer([&](const Handler_Ptr&) { ++unregistrations; });
  auto h = handler();
  registry_.register_handler(h);
  // Teardown reaches the registry through the handler's manager. It unregisters the handler,
  // notifies the observer and counts it, since it never received data.
  h->teardown(Handler_Base::Error());
  EXPECT_EQ(unregistrations, 1);
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_EQ(registry_.counters().destroyed_without_packet, 1u);
}

TEST_F(Registry_Test, RegistryOffKeepsNothingButGivesDefaults) {
  // With the registry off, registration always succeeds and still attaches defaults. Nothing is
  // stored, observers never run and the limit of 1 is not enforced.
  registry_.set_registry_off(true);
  int observed = 0;
  registry_.add_register_observer([&](const Handler_Ptr&) { ++observed; });
  registry_.add_unregister_observer([&](const Handler_Ptr&) { ++observed; });
  registry_.set_default_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t,
                                   int32_t, int32_t&) { return k_data_wait; });
  registry_.set_limits(1, 0);
  std::vector<std::shared_ptr<Fake_Handler>> handlers;
  for (int i = 0; i < 3; ++i) {
    handlers.push_back(handler());
    EXPECT_EQ(registry_.register_handler(handlers.back()), 0);
    EXPECT_TRUE(handlers.back()->has_on_data());
  }
  Handler_Ptr found;
  EXPECT_FALSE(registry_.find(handlers[0].get(), found));
  for (auto& h : handlers) registry_.unregister_handler(h, nullptr);
  EXPECT_EQ(observed, 0);
  const Connection_Manager::Counters c = registry_.counters();
  EXPECT_EQ(c.registered, 0u);
  EXPECT_EQ(c.unregistered, 0u);
  EXPECT_EQ(c.refused, 0u);
  // Only the never-delivered count still moves, by one per unregister call.
  EXPECT_EQ(c.destroyed_without_packet, 3u);
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(Registry_Test, CloseAllDetachesClosesAndEmpties) {
  auto a = handler();
  auto b = handler();
  registry_.register_handler(a);
  registry_.register_handler(b);
  // Each handler is closed once and detached from its manager before the list is emptied.
  EXPECT_EQ(registry_.close_all(), 0);
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(b->closes, 1);
  EXPECT_EQ(a->manager(), nullptr);
  // Their teardown does not come back to the registry.
  a->teardown(Handler_Base::Error());
  // A detached handler's teardown no longer reaches the registry, so nothing is counted.
  EXPECT_EQ(registry_.counters().destroyed_without_packet, 0u);
}

TEST_F(Registry_Test, KickIdleClosesHandlersIdleLongerThanTheTimeout) {
  auto idle = handler();
  auto busy = handler();
  registry_.register_handler(idle);
  registry_.register_handler(busy);
  busy->set_on_data([](const Handler_Ptr&, const Inet_Addr&, const char*, int32_t length, int32_t,
                       int32_t& consumed) {
    consumed = length;
    return k_data_more;
  });
  // Performance-counter ticks per second. kick_idle takes an absolute counter value and a timeout
  // in seconds.
  const int64_t second = platform::performance_frequency();
  // Both were active a moment ago: nothing is a minute idle.
  EXPECT_EQ(registry_.kick_idle(platform::performance_counter(), 60), 0);
  // busy becomes active strictly after idle; seen from a minute after that,
  // only idle has been idle for longer than the minute.
  const int64_t idle_since = idle->last_active();
  // Waits until the counter has moved past idle's last activity, so busy's feed below is stamped
  // strictly later.
  ASSERT_TRUE(test::wait_until([&] { return platform::performance_counter() > idle_since; }));
  busy->feed("x");
  // Seen exactly 60 seconds after busy's activity, busy has been idle for exactly the timeout and
  // stays. idle has been idle longer and is closed. The return value is the number of handlers
  // kicked.
  EXPECT_EQ(registry_.kick_idle(busy->last_active() + 60 * second, 60), 1);
  EXPECT_EQ(idle->closes, 1);
  EXPECT_EQ(busy->closes, 0);
  EXPECT_EQ(registry_.counters().kicked_off, 1u);
  EXPECT_NE(registry_.status_text(0).find(" Total Kickoff= 1 "), std::string::npos);
}

TEST_F(Registry_Test, DestroyedRegistryDetachesItsHandlers) {
  auto h = Fake_Handler::make();
  {
    Connection_Manager short_lived;
    auto registered = Fake_Handler::make(k_kind_tcp, &short_lived, 0x201);
    registered->connect();
    short_lived.register_handler(registered);
    h = registered;
  }
  // Destroying the registry cleared the manager of every handler it held. The later teardown finds
  // no registry and just closes the handler.
  EXPECT_EQ(h->manager(), nullptr);
  h->teardown(Handler_Base::Error());
  EXPECT_EQ(h->state(), k_handler_closed);
}

TEST_F(Registry_Test, ASecondRegistryHoldingAHandlerLeavesItsManagerAlone) {
  // The host's locked connections: a registry that only holds references.
  auto h = handler();
  registry_.register_handler(h);
  {
    Connection_Manager locked;
    EXPECT_EQ(locked.register_handler(h), 0);
    Handler_Ptr found;
    EXPECT_TRUE(locked.find(h.get(), found));
  }
  // The second registry is not the handler's manager, so its destruction leaves the manager
  // pointer alone, and teardown still unregisters from registry_.
  EXPECT_EQ(h->manager(), &registry_);
  h->teardown(Handler_Base::Error());
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_EQ(registry_.counters().unregistered, 1u);
}

// --- the status report ---------------------------------------------------------

TEST_F(Registry_Test, StatusReportLinesForEachVerbosity) {
  auto passive = handler(0x201, "10.0.0.1", 843);
  auto active = handler(0x101, "10.0.0.2", 8909);
  active->set_partner(std::string("partner"));
  registry_.register_handler(passive);
  registry_.register_handler(active);
  registry_.on_created(active);
  registry_.on_created(passive);
  // Two creations and one destruction give Created 2, Destroy 1 and Alive 1 in the summary.
  registry_.on_destroyed();
  // Two packets wait behind the one being written.
  passive->send(std::make_shared<test::Test_Packet>("a"), Inet_Addr(), false);
  // The first send is taken for writing and the other two queue behind it, giving the write queue
  // of 2 and the total of 2 waiting.
  passive->send(std::make_shared<test::Test_Packet>("b"), Inet_Addr(), false);
  passive->send(std::make_shared<test::Test_Packet>("c"), Inet_Addr(), false);

  const std::string summary =
      " Current = 2\n"
      " Total Regis = 2 Total Unreg = 0 Total Kickoff= 0 Total Refused= 0\n"
      " Total Created= 2 Total Destroy= 1 Current Alive= 1"
      " destroyed without pakcet recieved = 0\n";
  // One ACTIVE registration out of one ACTIVE creation: 100 / 1.
  const std::string ratio = " Total REG ACTIVE= 1 Total CREATE ACTIVE= 1  100%";
  // Handlers are listed in address order.
  const bool passive_first = passive.get() < active.get();
  const std::string passive_line = "\tTCP  PASSIVE STATE_CONNECTED 10.0.0.1:843";
  const std::string active_line = "\tTCP  ACTIVE  STATE_CONNECTED 10.0.0.2:8909";
  auto lines = [&](const std::string& passive_extra, const std::string& active_extra) {
    const std::string p = passive_line + passive_extra + "\n";
    const std::string a = active_line + active_extra + "\n";
    return passive_first ? p + a : a + p;
  };
  // Only active has a partner, so one handler counts as without partner.
  const std::string totals = " without partner = 1 waiting sending = 2\n";

  // Verbosity 0 and 1 give the same text. Verbosity 2 adds the active count and the totals, 4 also
  // lists each handler first, and 6 adds per-handler queue details.
  EXPECT_EQ(registry_.status_text(0), summary + ratio + "\n");
  EXPECT_EQ(registry_.status_text(1), summary + ratio + "\n");
  EXPECT_EQ(registry_.status_text(2), summary + ratio + " current active = 1\n" + totals);
  EXPECT_EQ(registry_.status_text(4),
            lines("", "") + summary + ratio + " current active = 1\n" + totals);
  EXPECT_EQ(registry_.status_text(6),
            lines(" empty = 1 write queue = 2", " empty = 0 write queue = 0") + summary + ratio +
                " current active = 1\n" + totals);
}

TEST_F(Registry_Test, PercentageDividesByOneWithoutActiveCreations) {
  // Three active registrations and no active creations: the divisor is taken as 1, so 3 × 100 / 1
  // gives 300%.
  registry_.register_handler(handler(0x101));
  registry_.register_handler(handler(0x101));
  registry_.register_handler(handler(0x101));
  EXPECT_NE(registry_.status_text(0).find(" Total REG ACTIVE= 3 Total CREATE ACTIVE= 0  300%\n"),
            std::string::npos);
  for (int i = 0; i < 4; ++i) registry_.on_created(handler(0x101));
  // Four active creations make it 3 × 100 / 4 = 75%.
  EXPECT_NE(registry_.status_text(0).find(" Total REG ACTIVE= 3 Total CREATE ACTIVE= 4  75%\n"),
            std::string::npos);
}

TEST(State_Names, PrintedNamesOfStatesAndKinds) {
  EXPECT_STREQ(state_name(0), "STATE_CLOSED");
  EXPECT_STREQ(state_name(1), "STATE_CLOSING");
  EXPECT_STREQ(state_name(2), "STATE_CONNECTED");
  EXPECT_STREQ(state_name(3), "STATE_CONNECTING");
  EXPECT_STREQ(state_name(4), "STATE_CONNECTION_FAILED");
  // States out of range, above or below, print as UNKNOWN.
  EXPECT_STREQ(state_name(5), "UNKNOWN");
  EXPECT_STREQ(state_name(-1), "UNKNOWN");
  // Kind names are padded to four characters, which keeps the columns of the handler lines
  // aligned.
  EXPECT_STREQ(kind_name(1), "TCP ");
  EXPECT_STREQ(kind_name(2), "UDP ");
  EXPECT_STREQ(kind_name(3), "UTCP");
  EXPECT_STREQ(kind_name(0), "UNKNOWN");
}

}  // namespace
}  // namespace qz::common::nal
