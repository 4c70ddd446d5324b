/*
 * Splits indexed work between the calling thread and a shared Eigen thread pool. The limit is read
 * afresh by each parallel_for call, while the pool keeps the size it got at creation.
 */
#include "vanterol/qorin/network/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

#define EIGEN_USE_THREADS
#include <unsupported/Eigen/CXX11/ThreadPool>

#include "worker_pool_internal.h"

namespace vanterol_qorin::network {
namespace {

// Zero means no explicit limit, so the hardware thread count applies.
std::atomic<unsigned> g_thread_limit{0};

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Created at the first parallel operation and deliberately never destroyed:
// threads of a static pool would be joined during exit while other statics are
// already gone.
Eigen::ThreadPool& pool() {
  // One thread fewer than the hardware has, because the caller works too.
  static Eigen::ThreadPool* const instance =
      new Eigen::ThreadPool(static_cast<int>(std::max(1u, hardware_threads() - 1)));
  return *instance;
}

}  // namespace

void set_worker_thread_limit(unsigned threads) { g_thread_limit.store(threads); }

unsigned worker_thread_limit() {
  unsigned limit = g_thread_limit.load();
  return limit == 0 ? hardware_threads() : limit;
}

namespace detail {

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::size_t threads = std::min<std::size_t>(worker_thread_limit(), count);
  // Testing the count first avoids creating the pool for trivial work.
  if (threads <= 1 || pool().CurrentThreadId() != -1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  threads = std::min<std::size_t>(threads, static_cast<std::size_t>(pool().NumThreads()) + 1);
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  // Counts only the scheduled workers: with threads at 4, three notify and the caller drains too.
  Eigen::Barrier done(static_cast<unsigned>(threads - 1));
  for (std::size_t w = 1; w < threads; ++w) {
    pool().Schedule([&] {
      drain();
      done.Notify();
    });
  }
  drain();
  // The workers hold references to locals here, so returning must wait for them.
  done.Wait();
}

}  // namespace detail
}  // namespace vanterol_qorin::network
