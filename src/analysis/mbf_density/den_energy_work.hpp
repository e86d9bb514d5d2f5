// Work space of the denominator-energy routines: a block of doubles from the
// memory stack on the master, none on the other processes (whose operands
// of the collective kernels are not used), released when it goes out of
// scope (with every newer block).
#pragma once

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>

namespace talvero {

class DenEnergyWork {
public:
  explicit DenEnergyWork(std::int64_t n)
      : p_(run_state.master ? mem_take_doubles(n > 0 ? n : 1) : nullptr) {}
  ~DenEnergyWork() {
    if (p_ != nullptr) mem(p_, 0, -1);
  }
  DenEnergyWork(const DenEnergyWork&) = delete;
  DenEnergyWork& operator=(const DenEnergyWork&) = delete;
  // The k-th run of len doubles (null on the other processes).
  double* at(std::int64_t k, std::int64_t len) const { return p_ ? p_ + k * len : nullptr; }
  double* data() const { return p_; }

private:
  double* p_;
};

} // namespace talvero
