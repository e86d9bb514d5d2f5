// Shared pieces of the in-core solvers: one work block cut into arrays,
// whole-record reads and writes, the closed-shell sizes, and the line of an
// iteration that stopped at its limit.
#pragma once

#include "correlation/incore/incore_records.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace talvero::icc {

using i64 = std::int64_t;

// Element counts of the blocks of o occupied and v virtual orbitals.
struct sizes {
  i64 oo, ov, vv, oooo, ooov, oovv, ovvv, vvvv;
  explicit sizes(int o, int v)
      : oo(i64(o) * o), ov(i64(o) * v), vv(i64(v) * v), oooo(oo * oo), ooov(oo * ov),
        oovv(oo * vv), ovvv(ov * vv), vvvv(vv * vv) {}
};

// One block from the memory stack cut into consecutive arrays of the given
// lengths; freed on destruction (the newest block first, as the stack asks).
class work_block {
public:
  explicit work_block(std::initializer_list<i64> lengths);
  double* operator[](std::size_t k) const { return parts_[k]; }

private:
  static i64 total(std::initializer_list<i64> lengths);
  MemDoubles mem_;
  std::vector<double*> parts_;
};

// Whole-record transfers at offset 0.
void read(record_name<double> name, double* x, i64 n);
void write(record_name<double> name, const double* x, i64 n);

// Copies, fills and y += a x over 64-bit counts.
void copy(double* dst, const double* src, i64 n);
void zero(double* x, i64 n);
void axpy(double* y, const double* x, i64 n, double a);

// sqrt of a self-product that rounding may leave a little below zero; a NaN
// (diverged amplitudes) stays NaN, so that no convergence test passes on it.
double root(double x);

// Prints that an iteration stopped at its limit, with the last residual
// norm, flushes, and marks the current method call as not converged.
void not_converged(const char* solver, int iterations, double g);
// Whether a solver stopped at its limit since the last call; clears the mark.
bool take_unconverged();

// First-order singles A X = -R with the full Fock blocks
// (ick_t1_iterative_solve). When the descent stops at its step limit, the
// residual |A X + R| is measured: at most 1e-8 |R| the solution stands,
// above it the line is printed and the call marked not converged.
void first_order_singles(double* X, const double* R, const double* Foo, const double* Fvv, int o,
                         int v);

// First-order doubles A T = -R with the full Fock blocks (plain descent,
// ick_t2_iterative_solve). When the descent stops at its step limit, the
// residual |A T + R| is measured: at most 1e-8 |R| the solution stands,
// above it the line is printed and the call marked not converged.
void first_order_doubles(double* T, const double* R, const double* Foo, const double* Fvv, int o,
                         int v);

// printf followed by a flush of standard output.
void say(const char* format, ...);

} // namespace talvero::icc
