/*
 * Builds the one-line message for a vanishing orbital-energy denominator with successive printf
 * calls, then flushes it and ends the run, so control does not return to the caller. A null spin
 * block or an empty orbital list drops its phrase from the sentence.
 */
#include "correlation/cc_kernels/denominators.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

void print_orbitals(const char* kind, std::span<const int> list) {
  std::printf(" %s orbital%s", kind, list.size() > 1 ? "s" : "");
  for (int x : list) std::printf(" %d", x + 1);
}

} // namespace

void cc_stop_zero_denominator(const cc_denominator_stop& stop, std::span<const int> occupied,
                              std::span<const int> virtuals) {
  std::printf("\n %sthe orbital-energy denominator of the %s vanishes for", stop.family,
              stop.what);
  if (stop.spins) std::printf(" the %s", stop.spins);
  if (!occupied.empty()) print_orbitals("occupied", occupied);
  if (!virtuals.empty()) {
    std::printf(" and");
    print_orbitals("virtual", virtuals);
  }
  std::printf(" (counted after the frozen core and from the first virtual): occupied and virtual"
              " levels meet, %s, and the amplitudes are undefined; give a reference whose"
              " occupied and virtual levels lie apart (%s)\n",
              stop.shell, stop.advice);
  // Flushed here so that the message does not depend on run_abort emptying the stdio buffer.
  std::fflush(stdout);
  run_abort();
}

} // namespace talvero
