// Timing and accuracy benchmarks of the dense linear-algebra kernels: the
// MULTIPLY task (matrix products) and the symmetric eigen-solver test. Both
// are collective; only the master prints.
#pragma once

#include <cstdint>
#include <string>

namespace talvero {

// Sizes of the MULTIPLY task: up to 32 triples (NA, NB, NC) one after the
// other, the work scale nnn and the kernel choice.
struct MultiplySettings {
  static constexpr int max_triples = 32;
  int nabc[3 * max_triples] = {1024, 1024, 1024};
  int nnn = 1024;
  int parallel = 0;
};

// Repetitions of a triple of product P = NA*NB*NC: max(1, nnn*2^20 / P).
std::int64_t multiply_repetitions(int nnn, std::int64_t product);

// Empty when the settings can run; otherwise the message that refuses them,
// naming the key. Sizes must not be negative, each timed triple's three
// matrices must stay within 2^31 - 1 elements in all, and the repetition
// count within 2^31 - 1.
std::string multiply_settings_fault(const MultiplySettings& s);

// MULTIPLY task: reads the group `multiply` (keys nabc, nnn, parallel),
// shows the products of the small triples and times the others.
void test_multiply_benchmark();

// Eigen-solver benchmark over the order n of the group `test`: eig_sym_mpi
// on the packed matrix A(j, j) = 1, A(j, k) = (j - k)^-3, then the trace,
// the eigen-residual and the orthonormality of the vectors.
void test_diagonalization_benchmark();

} // namespace talvero
