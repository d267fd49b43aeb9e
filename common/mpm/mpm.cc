#include "common/mpm/mpm.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "common/platform/thread_cpu_clock.h"

namespace qz::common {

// One worker thread and what the status report needs to sample it. The
// thread's own function holds a reference too, so the record outlives the
// pool's list if a worker is ever left running (a worker that finalised its
// own pool).
struct Mpm::Worker {
  boost::thread thread;
  std::mutex mutex;  // guards the fields below
  std::condition_variable started_changed;
  bool started = false;
  // Set as the thread leaves the pool's code; from then on its kernel id may
  // be reused, so its clock is no longer read.
  bool ended = false;
  platform::Thread_Cpu_Clock clock;
};

namespace {

// The I/O library treats a few negative hints as special (one of them turns
// its locking off); a negative thread count gets the default instead.
int concurrency_hint(int32_t min_thread) {
  return min_thread >= 0 ? min_thread : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT;
}

}  // namespace

Mpm::Mpm() = default;

Mpm::~Mpm() {
  // A pool torn down without stop and fini (a host that unloads without
  // stopping, an owner's exception path) must still not leave threads that
  // run this code.
  try {
    {
      boost::lock_guard<boost::recursive_mutex> hold(lock_);
      works_.clear();
      for (const auto& io_service : io_services_) io_service->stop();
    }
    join_and_release();
  } catch (...) {
  }
}

int32_t Mpm::configure(int32_t min_thread, int32_t max_thread, int32_t max_ios, const char* name) {
  if (get_state() != k_state_uninitialised) return -1;
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  set_state(k_state_initialising);
  if (name != nullptr) set_name(name);
  min_thread_ = min_thread;
  max_thread_ = max_thread;
  max_ios_ = max_ios;
  create_io_services();
  set_state(k_state_initialised);
  return 0;
}

void Mpm::create_io_services() {
  next_ios_ = 0;
  const int32_t wanted = std::min(std::max(min_thread_, 1), max_ios_);
  for (auto count = static_cast<int32_t>(io_services_.size()); count < wanted; ++count) {
    auto io_service = std::make_shared<Io_Service>(concurrency_hint(min_thread_));
    works_.push_back(std::make_shared<Work>(io_service->get_executor()));
    io_services_.push_back(std::move(io_service));
  }
}

void Mpm::create_threads() {
  const size_t services = io_services_.size();
  // Without a service a worker would have nothing to run.
  if (services == 0) return;
  const auto current = static_cast<int32_t>(threads_.size());
  const int32_t missing = std::max(min_thread_ - current, 0);
  size_t cursor = 0;
  for (int32_t k = 0; k < missing; ++k) {
    auto worker = std::make_shared<Worker>();
    std::shared_ptr<Io_Service> io_service = io_services_[cursor];
    cursor = (cursor + 1) % services;
    worker->thread = boost::thread(
        [this, worker, io_service]() mutable { thread_main(worker, std::move(io_service)); });
    threads_.push_back(worker);
    // Wait until the worker can be sampled, so a report right after start
    // sees every worker running.
    std::unique_lock<std::mutex> wait(worker->mutex);
    worker->started_changed.wait(wait, [&] { return worker->started; });
  }
}

void Mpm::thread_main(const std::shared_ptr<Worker>& worker,
                      std::shared_ptr<Io_Service> io_service) {
  {
    std::lock_guard<std::mutex> hold(worker->mutex);
    worker->clock = platform::Thread_Cpu_Clock::of_current_thread();
    worker->started = true;
  }
  worker->started_changed.notify_all();
  try {
    worker_loop(std::move(io_service));
  } catch (...) {
    // A replaced loop that throws ends its worker, not the process.
  }
  std::lock_guard<std::mutex> hold(worker->mutex);
  worker->ended = true;
}

int32_t Mpm::start() {
  if (get_state() != k_state_initialised) return 0;
  set_state(k_state_starting);
  try {
    boost::lock_guard<boost::recursive_mutex> hold(lock_);
    if (min_thread_ > 0 || max_ios_ > 0) {
      create_io_services();
      // Running before the workers exist: each checks the state first.
      set_state(k_state_running);
      create_threads();
      set_state(k_state_running);
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

int32_t Mpm::stop(int32_t flags) {
  const int32_t state = get_state();
  if (state == k_state_stopping || state == k_state_stopped) return 0;
  set_state(k_state_stopping);
  try {
    {
      boost::lock_guard<boost::recursive_mutex> hold(lock_);
      works_.clear();
      if ((flags & k_mpm_keep_running) == 0) {
        for (const auto& io_service : io_services_) io_service->stop();
        for (const auto& worker : threads_) worker->thread.interrupt();
      }
    }
    // Joined outside the lock: a worker finishing a handler that asks for a
    // service would otherwise wait for the lock while we wait for it.
    if ((flags & (k_mpm_join | k_mpm_keep_running | k_mpm_join_timed)) != 0) {
      join_threads((flags & k_mpm_join_timed) != 0 ? 1000 : -1);
    }
    // Workers not joined here are joined by fini.
  } catch (...) {
  }
  set_state(k_state_stopped);
  return 0;
}

int32_t Mpm::join_threads(int32_t timeout_ms) {
  std::vector<std::shared_ptr<Worker>> workers;
  {
    boost::lock_guard<boost::recursive_mutex> hold(lock_);
    workers = threads_;
  }
  const boost::thread::id self = boost::this_thread::get_id();
  for (const auto& worker : workers) {
    if (!worker->thread.joinable() || worker->thread.get_id() == self) continue;
    if (timeout_ms < 0) {
      worker->thread.join();
    } else {
      worker->thread.try_join_for(boost::chrono::milliseconds(timeout_ms));
    }
  }
  return 0;
}

void Mpm::join_and_release() {
  join_threads(-1);
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  // Only a worker that is finalising its own pool can still be joinable.
  for (const auto& worker : threads_) {
    if (worker->thread.joinable()) worker->thread.detach();
  }
  threads_.clear();
  works_.clear();
  io_services_.clear();
  next_ios_ = 0;
}

int32_t Mpm::fini() {
  if (get_state() != k_state_stopped) return 0;
  join_and_release();
  set_state(k_state_uninitialised);
  return 0;
}

int32_t Mpm::run() {
  std::shared_ptr<Io_Service> io_service;
  {
    boost::lock_guard<boost::recursive_mutex> hold(lock_);
    if (io_services_.empty()) return 0;
    io_service = io_services_.front();
  }
  if (!io_service) return -1;
  worker_loop(std::move(io_service));
  return 0;
}

void Mpm::worker_loop(std::shared_ptr<Io_Service> io_service) {
  while (get_state() == k_state_running) {
    try {
      io_service->run();
      return;
    } catch (...) {
      // Whatever a handler threw (a system error, a standard exception, an
      // interruption, anything) is lost with that handler; the service and
      // its other handlers carry on.
    }
  }
}

Mpm::Io_Service* Mpm::next_io_service(int32_t) {
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  if (io_services_.empty()) return nullptr;
  if (next_ios_ < 0 || static_cast<size_t>(next_ios_) >= io_services_.size()) next_ios_ = 0;
  Io_Service* chosen = io_services_[static_cast<size_t>(next_ios_)].get();
  if (static_cast<size_t>(++next_ios_) >= io_services_.size()) next_ios_ = 0;
  return chosen;
}

int32_t Mpm::get_io_service(Io_Service*& out, int32_t hint) {
  out = next_io_service(hint);
  return 0;
}

size_t Mpm::thread_count() const {
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  return threads_.size();
}

size_t Mpm::io_service_count() const {
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  return io_services_.size();
}

std::vector<boost::thread::id> Mpm::worker_ids() const {
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  std::vector<boost::thread::id> ids;
  ids.reserve(threads_.size());
  for (const auto& worker : threads_) ids.push_back(worker->thread.get_id());
  return ids;
}

std::ostream& Mpm::dump_status(std::ostream& out, int32_t verbosity) {
  boost::lock_guard<boost::recursive_mutex> hold(lock_);
  char buffer[1024];
  uint64_t total = 0;
  for (const auto& worker : threads_) {
    platform::Thread_Times times;
    bool sampled = false;
    std::string id;
    {
      std::lock_guard<std::mutex> worker_hold(worker->mutex);
      id = worker->clock.id_text();
      // Sampled under the worker's lock: while `ended` is false the thread
      // has not finished, so its id still names it.
      sampled = worker->started && !worker->ended && worker->clock.sample(times);
    }
    if (!sampled) {
      if (verbosity > 0) out << '\t' << id << " ERROR" << '\n';
      continue;
    }
    if (verbosity > 0) {
      std::snprintf(buffer, sizeof(buffer),
                    " total-time=%16s, user-time=%16s,  kernel-time=%16s [microseconds]",
                    std::to_string(times.kernel + times.user).c_str(),
                    std::to_string(times.user).c_str(), std::to_string(times.kernel).c_str());
      out << '\t' << id << buffer << '\n';
    }
    total += times.kernel + times.user;
  }
  std::snprintf(buffer, sizeof(buffer),
                " name=%12s, thread-count=%3d, ios-count=%3d total-time=%16s microseconds",
                get_name(), static_cast<int>(threads_.size()),
                static_cast<int>(io_services_.size()), std::to_string(total).c_str());
  out << buffer << '\n';
  return out;
}

}  // namespace qz::common
