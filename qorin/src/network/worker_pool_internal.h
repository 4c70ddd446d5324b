// Running independent pieces of one tensor operation on the worker pool.
#pragma once

#include <cstddef>
#include <functional>

namespace vanterol_qorin::network::detail {

// Calls body(i) for every i below count, spread over the pool and the calling
// thread; returns when all calls have finished. Pieces must not depend on one
// another. Called from inside a pool thread, it runs everything inline.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace vanterol_qorin::network::detail
