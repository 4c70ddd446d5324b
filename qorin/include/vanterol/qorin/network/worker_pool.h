// The tensor kernels' process-wide worker pool.
//
// The pool starts with the first large operation and lives until the process
// ends. Work is cut into pieces whose boundaries depend only on the shapes, so
// a result is the same bit for bit whatever the number of threads.
#pragma once

namespace vanterol_qorin::network {

// Caps how many threads (the caller included) one operation may use; 0 means
// every hardware thread, 1 keeps all work on the calling thread. Meant for
// benchmarks and tests that compare thread counts.
void set_worker_thread_limit(unsigned threads);
unsigned worker_thread_limit();

}  // namespace vanterol_qorin::network
