/*
 * Drives the worker pool through configure, start, stop and fini with workers that can be watched.
 * Observed_Mpm overrides the per-worker loop and the join step to record which service each thread
 * runs, when workers enter and leave, and each join timeout it is asked for. Counter and Event let
 * a test block, within a bound, until a handler or worker reaches a given point. Tests hold
 * workers inside gated handlers, so each stop flag's join behaviour, and fini's, can be seen while
 * a worker is still busy.
 */
#include "common/mpm/mpm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qz::common {
namespace {

using Io_Service = Mpm::Io_Service;

// Waits end only by the awaited event; the bound is there so that a broken
// pool fails the test instead of hanging it.
constexpr std::chrono::seconds k_failure_bound{60};

// A count that can be waited for.
class Counter {
 public:
  // Notifies under the lock: a waiter may destroy the counter as soon as it
  // sees the new value.
  void add() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++value_;
    changed_.notify_all();
  }
  bool wait_for(int value) {
    std::unique_lock<std::mutex> wait(mutex_);
    // Returns false only if the bound passes first. The predicate guards against spurious wakeups
    // and also covers a value that was reached before the wait began.
    return changed_.wait_for(wait, k_failure_bound, [&] { return value_ >= value; });
  }
  int value() {
    std::lock_guard<std::mutex> hold(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

// Set once, waited for by anyone.
class Event {
 public:
  // Each set adds one, so setting twice is harmless: waiters only need a count of at least 1.
  void set() { counter_.add(); }
  bool wait() { return counter_.wait_for(1); }
  bool is_set() { return counter_.value() > 0; }

 private:
  Counter counter_;
};

// Counts threads that ended after running one of our handlers: a
// thread-local object's destructor runs as its thread exits.
std::atomic<int> g_exited{0};
struct Exit_Marker {
  bool armed = false;
  ~Exit_Marker() {
    // Only threads whose handler armed their marker are counted, so idle workers never add to the
    // tally.
    if (armed) ++g_exited;
  }
};
thread_local Exit_Marker t_exit_marker;

// A pool that reports which service each worker runs, when workers leave
// their loop and when the pool waits for them.
class Observed_Mpm : public Mpm {
 public:
  // Joins and finalises before the members are destroyed. worker_loop and join_threads use the
  // counters, the event and mutex_, so a test that ends early through a failed ASSERT must not
  // leave threads using destroyed members.
  ~Observed_Mpm() override {
    stop(k_mpm_join);
    fini();
  }

  void worker_loop(std::shared_ptr<Io_Service> io_service) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Recorded before entered is raised, so once entered reaches the worker count, every
      // worker's service is in the map.
      services_[boost::this_thread::get_id()] = io_service.get();
    }
    entered.add();
    Mpm::worker_loop(std::move(io_service));
    // Reached only after the base loop returns, so left counts workers that have really stopped
    // running handlers.
    left.add();
  }

  int32_t join_threads(int32_t timeout_ms) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // The timeout is logged and joining is set before delegating. This lets a test see that a
      // join has begun while the base join is still waiting.
      join_timeouts_.push_back(timeout_ms);
    }
    joining.set();
    return Mpm::join_threads(timeout_ms);
  }

  Io_Service* service_of(boost::thread::id id) {
    std::lock_guard<std::mutex> hold(mutex_);
    // An unknown thread id yields null instead of inserting an entry.
    return services_.count(id) ? services_[id] : nullptr;
  }
  std::vector<int32_t> join_timeouts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return join_timeouts_;
  }

  Counter entered;
  Counter left;
  Event joining;

 private:
  std::mutex mutex_;
  std::map<boost::thread::id, Io_Service*> services_;
  std::vector<int32_t> join_timeouts_;
};

TEST(Mpm, PoolShapesAndWorkerToServiceMapping) {
  // Each row gives the configure arguments, the expected service count and the service index for
  // each worker. The rows expect one worker per min_thread. Services are capped at that worker
  // count but number at least one when max_ios is positive. Worker k runs service k modulo the
  // count: (5,9,2) gives five workers over two services as 0,1,0,1,0, and (0,7,3) gives one
  // service and no worker. With zero services, no worker starts.
  static const struct {
    int32_t min_thread, max_thread, max_ios;
    size_t services;
    std::vector<int> worker_service;  // service index of worker k
  } k_cases[] = {
      {4, 4, 1, 1, {0, 0, 0, 0}},
      {0, 7, 3, 1, {}},
      {5, 9, 2, 2, {0, 1, 0, 1, 0}},
      {2, 2, 5, 2, {0, 1}},
      {1, 1, 1, 1, {0}},
      {3, 3, 0, 0, {}},  // no service: nothing for a worker to run
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.min_thread << "," << c.max_thread << "," << c.max_ios << ")");
    Observed_Mpm pool;
    ASSERT_EQ(pool.configure(c.min_thread, c.max_thread, c.max_ios, "pool"), 0);
    EXPECT_EQ(pool.get_state(), k_state_initialised);
    EXPECT_EQ(pool.io_service_count(), c.services) << "services exist once configured";
    EXPECT_EQ(pool.thread_count(), 0u);
    ASSERT_EQ(pool.start(), 0);
    EXPECT_EQ(pool.get_state(), k_state_running);
    EXPECT_EQ(pool.io_service_count(), c.services);
    ASSERT_EQ(pool.thread_count(), c.worker_service.size());
    // Waiting until every worker has entered makes the service map complete before it is compared.
    ASSERT_TRUE(pool.entered.wait_for(static_cast<int>(c.worker_service.size())));

    // Handed out round robin from index 0 after start.
    std::vector<Io_Service*> services;
    // The first pass collects each service once. The next two passes must repeat them in the same
    // order, which proves a plain rotation.
    for (size_t i = 0; i < c.services; ++i) services.push_back(pool.next_io_service(0));
    for (size_t i = 0; i < 2 * c.services; ++i) {
      EXPECT_EQ(pool.next_io_service(0), services[i % c.services]);
    }
    if (c.services == 0) {
      EXPECT_EQ(pool.next_io_service(0), nullptr);
    }
    // Distinct pointers show that the rotation visits every service rather than repeating one.
    EXPECT_EQ(std::set<Io_Service*>(services.begin(), services.end()).size(), c.services);

    const std::vector<boost::thread::id> ids = pool.worker_ids();
    for (size_t k = 0; k < ids.size(); ++k) {
      // worker_ids are in start order, so worker k's recorded service must match the row's index
      // into the services handed out.
      EXPECT_EQ(pool.service_of(ids[k]), services[static_cast<size_t>(c.worker_service[k])])
          << "worker " << k;
    }
  }
}

TEST(Mpm, EmptyPoolHandsOutNothing) {
  Mpm pool;
  EXPECT_EQ(pool.next_io_service(0), nullptr);
  Io_Service dummy;
  Io_Service* out = &dummy;
  // An empty pool still reports success, but it clears the caller's pointer instead of leaving the
  // old value.
  EXPECT_EQ(pool.get_io_service(out, 7), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(pool.run(), 0);
  // Before configure, start returns 0 without effect: the state stays uninitialised and no thread
  // exists.
  EXPECT_EQ(pool.start(), 0) << "start before configure";
  EXPECT_EQ(pool.get_state(), k_state_uninitialised);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::ostringstream status;
  pool.dump_status(status, 1);
  EXPECT_EQ(status.str(),
            " name=            , thread-count=  0, ios-count=  0 total-time=               0"
            " microseconds\n");
}

TEST(Mpm, ConfigureOnlyWhenUninitialised) {
  Mpm pool;
  ASSERT_EQ(pool.configure(2, 3, 1, "first"), 0);
  EXPECT_STREQ(pool.get_name(), "first");
  // A second configure is refused while the pool is configured and again while it runs, leaving
  // the name and sizes untouched.
  EXPECT_EQ(pool.configure(8, 8, 8, "second"), -1);
  ASSERT_EQ(pool.start(), 0);
  EXPECT_EQ(pool.configure(8, 8, 8, "second"), -1) << "while running";
  EXPECT_STREQ(pool.get_name(), "first");
  EXPECT_EQ(pool.min_thread(), 2);
  EXPECT_EQ(pool.max_thread(), 3);
  EXPECT_EQ(pool.max_ios(), 1);
  EXPECT_EQ(pool.io_service_count(), 1u);
  EXPECT_EQ(pool.thread_count(), 2u);

  // fini takes effect only once the pool has stopped. While it runs, fini returns 0 and keeps both
  // threads.
  EXPECT_EQ(pool.fini(), 0) << "fini before stop does nothing";
  EXPECT_EQ(pool.get_state(), k_state_running);
  EXPECT_EQ(pool.thread_count(), 2u);

  ASSERT_EQ(pool.stop(0), 0);
  ASSERT_EQ(pool.fini(), 0);
  EXPECT_EQ(pool.get_state(), k_state_uninitialised);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(pool.io_service_count(), 0u);

  // Configurable again; a null name keeps the old one.
  ASSERT_EQ(pool.configure(1, 1, 2, nullptr), 0);
  EXPECT_STREQ(pool.get_name(), "first");
  ASSERT_EQ(pool.start(), 0);
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(pool.io_service_count(), 1u);
  pool.stop(k_mpm_join);
  pool.fini();
}

TEST(Mpm, HandlerThatThrowsDoesNotKillItsWorker) {
  Observed_Mpm pool;
  ASSERT_EQ(pool.configure(1, 1, 1, "throwing"), 0);
  ASSERT_EQ(pool.start(), 0);
  ASSERT_TRUE(pool.entered.wait_for(1));
  Io_Service* io = pool.next_io_service(0);
  // Three unrelated exception types are thrown. The handler posted after them must still run on
  // the single worker, which shows that each throw was caught inside the loop.
  boost::asio::post(*io, [] { throw std::runtime_error("handler failed"); });
  boost::asio::post(*io, [] { throw 42; });
  boost::asio::post(*io, [] {
    throw boost::system::system_error(make_error_code(boost::system::errc::io_error));
  });
  boost::thread::id ran_on;
  Event done;
  boost::asio::post(*io, [&] {
    ran_on = boost::this_thread::get_id();
    done.set();
  });
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(ran_on, pool.worker_ids().at(0));
  EXPECT_EQ(pool.thread_count(), 1u);
  // left stays 0 and entered stays 1, so the throws neither ended the loop nor caused it to be
  // re-entered.
  EXPECT_EQ(pool.left.value(), 0) << "the worker never left its loop";
  EXPECT_EQ(pool.entered.value(), 1);
}

// The service module's way: stop(0) stops the services without waiting,
// and fini waits for the handler still in progress.
TEST(Mpm, StopWithoutFlagsLeavesTheJoinToFini) {
  Observed_Mpm pool;
  ASSERT_EQ(pool.configure(2, 2, 1, "svc"), 0);
  ASSERT_EQ(pool.start(), 0);
  ASSERT_TRUE(pool.entered.wait_for(2));
  Io_Service* io = pool.next_io_service(0);

  Event busy;
  Event gate;
  Event finished;
  std::atomic<int> queued_ran{0};
  boost::asio::post(*io, [&] {
    t_exit_marker.armed = true;
    busy.set();
    gate.wait();
    finished.set();
  });
  ASSERT_TRUE(busy.wait());
  const int exited_before = g_exited.load();

  // stop(0) marks the pool stopped and stops the services but joins nothing, so the gated handler
  // is still running.
  ASSERT_EQ(pool.stop(0), 0);
  EXPECT_EQ(pool.get_state(), k_state_stopped);
  EXPECT_TRUE(pool.join_timeouts().empty()) << "stop(0) waits for nobody";
  EXPECT_FALSE(finished.is_set());
  // A stopped service runs nothing new.
  boost::asio::post(*io, [&] { ++queued_ran; });

  // fini blocks until the busy worker ends, so it runs on a separate thread while this one
  // controls the gate.
  std::thread host([&] { EXPECT_EQ(pool.fini(), 0); });
  // Let the handler finish only once fini is waiting for it.
  ASSERT_TRUE(pool.joining.wait());
  // The gate opens only after joining is set, which proves fini was already waiting when the
  // handler finished.
  gate.set();
  host.join();

  EXPECT_TRUE(finished.is_set());
  EXPECT_EQ(pool.left.value(), 2) << "both workers left their loop before fini returned";
  // The armed marker's destructor ran, so the busy worker's thread ended, not just its loop.
  EXPECT_EQ(g_exited.load(), exited_before + 1) << "the busy worker's thread has ended";
  // fini's join is untimed, as the -1 timeout shows.
  EXPECT_EQ(pool.join_timeouts(), std::vector<int32_t>{-1});
  EXPECT_EQ(pool.get_state(), k_state_uninitialised);
  EXPECT_EQ(pool.thread_count(), 0u);
  // The handler posted after stop never ran, even though fini let the worker finish the one
  // already in progress.
  EXPECT_EQ(queued_ran.load(), 0);
}

TEST(Mpm, StopWithFlag2DrainsTheServicesThenJoins) {
  Observed_Mpm pool;
  ASSERT_EQ(pool.configure(1, 1, 1, "drain"), 0);
  ASSERT_EQ(pool.start(), 0);
  ASSERT_TRUE(pool.entered.wait_for(1));
  Io_Service* io = pool.next_io_service(0);

  Event gate;
  std::atomic<int> ran{0};
  boost::asio::post(*io, [&] { gate.wait(); });
  // These queue behind the gated handler on the single worker, so none can run until the gate
  // opens.
  for (int i = 0; i < 100; ++i) boost::asio::post(*io, [&] { ++ran; });

  // The keep-running flag drains queued work before joining, so stop blocks here and must run on a
  // helper thread.
  std::thread host([&] { EXPECT_EQ(pool.stop(k_mpm_keep_running), 0); });
  ASSERT_TRUE(pool.joining.wait());
  gate.set();
  host.join();
  // All 100 ran before stop returned, so the services emptied their queues instead of being cut
  // off.
  EXPECT_EQ(ran.load(), 100) << "queued handlers ran before stop returned";
  EXPECT_EQ(pool.left.value(), 1);
  EXPECT_EQ(pool.join_timeouts(), std::vector<int32_t>{-1});
  EXPECT_EQ(pool.get_state(), k_state_stopped);

  // Once stopped, a further stop returns at once without another join, as the unchanged timeout
  // log confirms.
  EXPECT_EQ(pool.stop(k_mpm_join), 0) << "a second stop returns at once";
  EXPECT_EQ(pool.join_timeouts().size(), 1u);
  EXPECT_EQ(pool.get_state(), k_state_stopped);
}

TEST(Mpm, StopWithFlag4GivesUpOnABusyWorker) {
  Observed_Mpm pool;
  ASSERT_EQ(pool.configure(1, 1, 1, "timed"), 0);
  ASSERT_EQ(pool.start(), 0);
  ASSERT_TRUE(pool.entered.wait_for(1));
  Event busy;
  Event gate;
  boost::asio::post(*pool.next_io_service(0), [&] {
    busy.set();
    gate.wait();
  });
  ASSERT_TRUE(busy.wait());
  // The worker cannot end while the gate is shut, so the timed join must
  // give up for stop to return.
  ASSERT_EQ(pool.stop(k_mpm_join_timed), 0);
  // The timed join used a 1000 ms bound and gave up while the worker was still inside its loop.
  EXPECT_EQ(pool.join_timeouts(), std::vector<int32_t>{1000});
  EXPECT_EQ(pool.left.value(), 0);
  gate.set();
  // Once the gate has let the worker finish, fini joins the worker that the timed stop left
  // behind.
  ASSERT_EQ(pool.fini(), 0);
  EXPECT_EQ(pool.left.value(), 1);
}

TEST(Mpm, StopWithFlag1JoinsEveryWorker) {
  Observed_Mpm pool;
  ASSERT_EQ(pool.configure(3, 3, 2, "joined"), 0);
  ASSERT_EQ(pool.start(), 0);
  ASSERT_TRUE(pool.entered.wait_for(3));
  // The join flag waits for all three workers, yet their threads stay counted until fini releases
  // them.
  ASSERT_EQ(pool.stop(k_mpm_join), 0);
  EXPECT_EQ(pool.left.value(), 3);
  EXPECT_EQ(pool.join_timeouts(), std::vector<int32_t>{-1});
  EXPECT_EQ(pool.thread_count(), 3u) << "kept until fini";
  EXPECT_EQ(pool.fini(), 0);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Mpm, DumpStatusReportsEachWorkersCpuTimes) {
  Mpm pool;
  ASSERT_EQ(pool.configure(2, 2, 1, "mpm_test"), 0);
  ASSERT_EQ(pool.start(), 0);
  const std::regex summary(
      R"( name=    mpm_test, thread-count=  2, ios-count=  1 total-time= *(\d+) microseconds)");
  const std::regex thread_line(
      R"(\t(\d+) total-time= *(\d+), user-time= *(\d+),  kernel-time= *(\d+) \[microseconds\])");
  const std::regex error_line(R"(\t\d+ ERROR)");

  std::ostringstream quiet;
  // Verbosity 0 prints only the summary line. Its trailing newline is stripped before matching.
  pool.dump_status(quiet, 0);
  std::smatch match;
  std::string text = quiet.str();
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  EXPECT_TRUE(std::regex_match(text, match, summary)) << text;

  std::ostringstream full;
  // Verbosity 1 prints one line per worker and then the summary. Each worker's total must equal
  // its user time plus kernel time, and the summary total must equal the sum of the worker totals.
  pool.dump_status(full, 1);
  std::istringstream lines(full.str());
  std::string line;
  std::set<std::string> ids;
  uint64_t sum = 0;
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(std::regex_match(line, match, thread_line)) << line;
    ids.insert(match[1]);
    const uint64_t total = std::stoull(match[2]);
    EXPECT_EQ(total, std::stoull(match[3]) + std::stoull(match[4]));
    sum += total;
  }
  EXPECT_EQ(ids.size(), 2u);
  ASSERT_TRUE(std::getline(lines, line));
  ASSERT_TRUE(std::regex_match(line, match, summary)) << line;
  EXPECT_EQ(std::stoull(match[1]), sum);
  EXPECT_FALSE(std::getline(lines, line));

  // Ended workers cannot be sampled.
  ASSERT_EQ(pool.stop(k_mpm_join), 0);
  std::ostringstream after;
  // After the join, each worker line reads ERROR because an ended thread's CPU times cannot be
  // read, and the summary total falls to 0.
  pool.dump_status(after, 1);
  std::istringstream after_lines(after.str());
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(std::getline(after_lines, line));
    EXPECT_TRUE(std::regex_match(line, error_line)) << line;
  }
  ASSERT_TRUE(std::getline(after_lines, line));
  ASSERT_TRUE(std::regex_match(line, match, summary)) << line;
  EXPECT_EQ(match[1], "0");
  pool.fini();
}

TEST(Mpm, RunWorksTheFirstServiceOnTheCallingThread) {
  Mpm pool;
  // Zero workers and one service mean that work runs only on the thread that calls run.
  ASSERT_EQ(pool.configure(0, 0, 1, "caller"), 0);
  ASSERT_EQ(pool.start(), 0);
  EXPECT_EQ(pool.get_state(), k_state_running);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::thread::id ran_on;
  boost::asio::post(*pool.next_io_service(0), [&] {
    ran_on = std::this_thread::get_id();
    // Stopping from inside the handler is what makes run return on this thread.
    pool.stop(0);
  });
  EXPECT_EQ(pool.run(), 0);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(pool.get_state(), k_state_stopped);
  EXPECT_EQ(pool.fini(), 0);
}

TEST(Mpm, ServicesAreHandedOutEvenlyAcrossThreads) {
  Mpm pool;
  ASSERT_EQ(pool.configure(3, 3, 3, "spread"), 0);
  std::mutex mutex;
  std::map<Io_Service*, int> counts;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    // Four threads make 750 calls each, right after configure and before start. The 3000 calls
    // must land exactly 1000 on each of the three services, which holds only if the rotation
    // advances atomically across callers.
    callers.emplace_back([&] {
      for (int i = 0; i < 750; ++i) {
        Io_Service* io = nullptr;
        pool.get_io_service(io, 0);
        std::lock_guard<std::mutex> hold(mutex);
        ++counts[io];
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_EQ(counts.size(), 3u);
  for (const auto& entry : counts) EXPECT_EQ(entry.second, 1000);
}

TEST(Mpm, DestroyingARunningPoolEndsItsThreads) {
  constexpr int k_workers = 3;
  auto pool = std::make_unique<Mpm>();
  ASSERT_EQ(pool->configure(k_workers, k_workers, 1, "dropped"), 0);
  ASSERT_EQ(pool->start(), 0);
  // One handler per worker: each holds its worker until all have arrived.
  Counter arrived;
  for (int k = 0; k < k_workers; ++k) {
    // Each handler waits until all three have arrived, so no worker can take a second handler.
    // Every worker thread therefore runs exactly one and arms its own marker.
    boost::asio::post(*pool->next_io_service(0), [&] {
      t_exit_marker.armed = true;
      arrived.add();
      arrived.wait_for(k_workers);
    });
  }
  ASSERT_TRUE(arrived.wait_for(k_workers));
  const int exited_before = g_exited.load();
  // The pool's destructor alone must end every worker thread before it returns, as the three armed
  // markers show at once.
  pool.reset();  // neither stopped nor finalised
  EXPECT_EQ(g_exited.load(), exited_before + k_workers);
}

}  // namespace
}  // namespace qz::common
