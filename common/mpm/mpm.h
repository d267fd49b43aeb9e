// The module that owns the system's threads: a small pool of I/O services
// (Boost.Asio io_context, alias io_service), a work guard for each so that
// its run loop does not return for lack of work, and a fixed set of worker
// threads that each run one of those services. Network code obtains its I/O
// service here, one per handler or acceptor, round robin.
//
// Lifecycle (module states): configure 8 -> 1, start 1 -> 3, stop -> 5 -> 6,
// fini 6 -> 8. Lifecycle operations run on one controlling thread (the
// host's); next_io_service and get_io_service may be called from any thread.
//
// No thread of the pool outlives it or its finalisation: stop may leave
// workers finishing their last handler, but fini joins every worker before
// it returns, and so does the destructor of a pool that was never finalised.
// Once fini has returned, no thread runs code of this library on the pool's
// behalf, and the library can be unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "common/module.h"

namespace qz::common {

// Bits of Mpm::stop's flags.
enum Mpm_Stop_Flag : int32_t {
  k_mpm_join = 0x1,          // wait for the workers without limit
  k_mpm_keep_running = 0x2,  // do not stop the services: drain them, then wait
  k_mpm_join_timed = 0x4,    // wait at most 1000 ms per worker
};

class Mpm : public Module {
 public:
  using Io_Service = boost::asio::io_context;
  using Work = boost::asio::executor_work_guard<Io_Service::executor_type>;

  Mpm();
  // Stops and joins whatever still runs. A subclass that replaces
  // worker_loop must stop and finalise the pool in its own destructor, since
  // its override cannot run once its part of the object is gone.
  ~Mpm() override;

  // State 6 -> 8: joins every worker that has not ended (without limit; a
  // worker calling fini is not waited for), then clears the threads, work
  // guards and services. In any other state: 0 without effect. 0.
  int32_t fini() override;
  // State 1 -> 3: creates the missing I/O services and worker threads and
  // returns once every new worker is running. In any other state: 0 without
  // effect. -1 when a thread or service could not be created (the workers
  // created so far keep running until stop and fini).
  int32_t start() override;
  // -> 5 -> 6 unless already stopping or stopped. Drops the work guards;
  // unless k_mpm_keep_running, stops every service and interrupts every
  // worker; with any of the three flag bits, joins the workers (1000 ms each
  // with k_mpm_join_timed, else without limit). Exceptions are swallowed. 0.
  int32_t stop(int32_t flags) override;
  // Runs service 0 on the calling thread as a worker would. 0 (also for an
  // empty pool); -1 only for a missing first service.
  int32_t run() override;
  // Per worker (verbosity > 0): a tab, the thread id and its CPU times, or
  // " ERROR" when they cannot be read (the worker has ended); then always the
  // summary line with the name, counts and the sum of the readable times.
  std::ostream& dump_status(std::ostream& out, int32_t verbosity) override;

  // In state 8 only, else -1 without change: stores the numbers, names the
  // module (a null name keeps it), creates the I/O services and their work
  // guards, state 1. The pool has min(max(min_thread, 1), max_ios) services
  // and min_thread workers; max_thread is kept for reports only.
  virtual int32_t configure(int32_t min_thread, int32_t max_thread, int32_t max_ios,
                            const char* name);
  // Joins every worker: without limit for a negative timeout, else one timed
  // join of `timeout_ms` per worker. Holds no lock while waiting, so a worker
  // that asks for a service meanwhile is not blocked. The calling thread is
  // never waited for. Not to be called from two threads at once. 0.
  virtual int32_t join_threads(int32_t timeout_ms);
  // Body of each worker: while the module is running, runs `io_service`; a
  // handler that throws costs that handler only and the worker re-enters the
  // run loop. Returns when the run loop returns (the service was stopped or
  // ran out of work). The reference to the service is dropped on return.
  virtual void worker_loop(std::shared_ptr<Io_Service> io_service);
  // The next service round robin (the hint is ignored); null for an empty
  // pool. The service lives until fini; callers borrow it.
  virtual Io_Service* next_io_service(int32_t hint);
  // next_io_service through `out`; 0, also when it stored null.
  virtual int32_t get_io_service(Io_Service*& out, int32_t hint);

  int32_t min_thread() const { return min_thread_; }
  int32_t max_thread() const { return max_thread_; }
  int32_t max_ios() const { return max_ios_; }
  size_t thread_count() const;
  size_t io_service_count() const;
  // Thread ids of the workers in creation order (not-a-thread for one that
  // has been joined).
  std::vector<boost::thread::id> worker_ids() const;

  // Joins the workers and releases the I/O services, leaving the state as
  // it is (a stopped pool stays stopped). For an owner that must end every
  // thread now: on Windows an I/O service keeps a timer thread of its own.
  void join_and_release();

 private:
  struct Worker;

  void create_io_services();  // with lock_ held
  void create_threads();      // with lock_ held
  void thread_main(const std::shared_ptr<Worker>& worker, std::shared_ptr<Io_Service> io_service);

  std::vector<std::shared_ptr<Io_Service>> io_services_;
  std::vector<std::shared_ptr<Work>> works_;
  std::vector<std::shared_ptr<Worker>> threads_;
  int32_t next_ios_ = 0;
  int32_t min_thread_ = 0;
  int32_t max_thread_ = 0;
  int32_t max_ios_ = 0;
  // Guards the three lists and next_ios_.
  mutable boost::recursive_mutex lock_;
};

}  // namespace qz::common
