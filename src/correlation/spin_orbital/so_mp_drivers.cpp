// Spin-orbital MP2 and MP4.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_stops.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;


// Flushes at once, so finished orders are visible while a later, slower term is still running.
void line_mp_drivers(const char* label, double x) {
  std::printf(" %s=%14.10lf\n", label, x);
  std::fflush(stdout);
}

// Builds up the orders in sequence, each from the arrays of the one before, and stores E(2) + E(3)
// + E(4) in the caller's energy. The flag selects only how the E(4)4 term is computed.
void run_mp4(const so_call& c, bool explicit_quadruples) {
  const so_dims d = c.dims;
  const i64 K = d.vo(), M = d.vvoo();
  std::printf("\n MP4:\n");
  std::fflush(stdout);
  const so_loaded_blocks b(c);
  // X arrays hold singles and Y arrays doubles: 1 is the first-order amplitudes, 2 the
  // second-order residuals, 3 those residuals divided by the denominators.
  MemDoubles X1(K), X2(K), X3(K), Y1(M), Y2(M), Y3(M);
  // First order.
  vec_fill(X1.data(), K, 0.0);
  so_t1_update_denominators(X1.data(), b.Fvo.data(), b.Foo.data(), b.Fvv.data(), 0.0, d);
  vec_fill(Y1.data(), M, 0.0);
  so_t2_update_denominators(Y1.data(), b.Rvvoo.data(), b.Foo.data(), b.Fvv.data(), 0.0, d);
  // Squared norm of the first-order amplitudes, needed for E(4)r. The doubles are divided by 4
  // because the full array holds each pair in both orders of (a, b) and of (i, j).
  const double S = vec_dot(X1.data(), X1.data(), K) + vec_dot(Y1.data(), Y1.data(), M) / 4;
  const double e21 = vec_dot(b.Fvo.data(), X1.data(), K);
  const double e22 = vec_dot(b.Rvvoo.data(), Y1.data(), M) / 4;
  const double e2 = e21 + e22;
  line_mp_drivers("E(2)1", e21);
  line_mp_drivers("E(2)2", e22);
  line_mp_drivers("E(2) ", e2);
  // Second-order residuals.
  vec_fill(X2.data(), K, 0.0);
  // Both kernels accumulate into X2, as the two below do into Y2, so the clearing must come before
  // the first of each pair.
  so_t1_residual_t1_linear(X2.data(), X1.data(), nullptr, nullptr, b.Rvovo.data(), d);
  so_t1_residual_from_t2(X2.data(), Y1.data(), b.Fvo.data(), b.Rvooo.data(), b.Rvvvo.data(), d);
  vec_fill(Y2.data(), M, 0.0);
  so_t2_residual_from_t1(Y2.data(), X1.data(), b.Fvo.data(), b.Rvooo.data(), b.Rvvvo.data(), d);
  so_t2_residual_t2_linear(Y2.data(), Y1.data(), nullptr, nullptr, b.Roooo.data(),
                           b.Rvovo.data(), b.Rvvvv.data(), d);
  // The third order needs no new amplitudes: it is the second-order residual projected onto the
  // first-order amplitudes.
  const double e31 = vec_dot(X2.data(), X1.data(), K);
  const double e32 = vec_dot(Y2.data(), Y1.data(), M) / 4;
  const double e3 = e31 + e32;
  line_mp_drivers("E(3)1", e31);
  line_mp_drivers("E(3)2", e32);
  line_mp_drivers("E(3) ", e3);
  // Second-order amplitudes.
  vec_fill(X3.data(), K, 0.0);
  so_t1_update_denominators(X3.data(), X2.data(), b.Foo.data(), b.Fvv.data(), 0.0, d);
  vec_fill(Y3.data(), M, 0.0);
  so_t2_update_denominators(Y3.data(), Y2.data(), b.Foo.data(), b.Fvv.data(), 0.0, d);
  // Residual times residual over denominator, so X2 and Y2 must still be intact at this point.
  const double e41 = vec_dot(X2.data(), X3.data(), K);
  const double e42 = vec_dot(Y2.data(), Y3.data(), M) / 4;
  line_mp_drivers("E(4)1", e41);
  line_mp_drivers("E(4)2", e42);
  double e43 = 0.0, e44 = 0.0;
  // Takes the first-order X1 and Y1, not the second-order X3 and Y3.
  so_mp4_triples_energy(X1.data(), Y1.data(), b.Fvo.data(), b.Foo.data(), b.Fvv.data(),
                        b.Rvvoo.data(), b.Rvooo.data(), b.Rvvvo.data(), &e43, d);
  line_mp_drivers("E(4)3", e43);
  if (explicit_quadruples) {
    so_mp4_quadruples_energy(Y1.data(), b.Rvvoo.data(), b.Foo.data(), b.Fvv.data(), &e44, d);
  } else {
    // Y2 is reused as scratch, which is possible only because e42 has already been taken from it.
    // This route contracts doubles arrays and avoids the loop over quadruples.
    vec_fill(Y2.data(), M, 0.0);
    so_t2_residual_quadratic(Y2.data(), Y1.data(), Y1.data(), b.Rvvoo.data(), 1.0, d);
    e44 = vec_dot(Y2.data(), Y1.data(), M) / 4;
  }
  line_mp_drivers("E(4)4", e44);
  // Renormalisation term: E(2) = -0.2 with S = 0.05 gives +0.01, so it raises the energy whenever
  // E(2) is negative.
  const double e4r = -e2 * S;
  line_mp_drivers("E(4)r", e4r);
  const double e4 = ((e41 + e42) + e43) + e44 - e2 * S;
  line_mp_drivers("E(4) ", e4);
  *c.energy = e2 + e3 + e4;
}

} // namespace

// Reads just the two Fock blocks and Rvvoo, so unlike the MP4 run it has no singles term from Fvo.
void so_run_mp2(const so_call& c) {
  const so_dims d = c.dims;
  MemDoubles Foo(d.oo()), Fvv(d.vv()), R(d.vvoo());
  rec_read_as(c.records.Foo, Foo.data(), d.oo());
  rec_read_as(c.records.Fvv, Fvv.data(), d.vv());
  rec_read_as(c.records.Rvvoo, R.data(), d.vvoo());
  const i64 V = d.nv, VV = d.vv(), VVO = VV * d.no;
  double e2 = 0.0;
  for (int i = 0; i < d.no; ++i)
    for (int j = 0; j < d.no; ++j)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a) {
          // The occupied indices are read as (j, i); only the square of x is used, so the sign
          // change from that swap has no effect.
          const double x = R[a + V * b + VV * j + VVO * i];
          if (x == 0.0) continue;
          const double den = Foo[i + i64(d.no) * i] + Foo[j + i64(d.no) * j] - Fvv[a + V * a] -
                             Fvv[b + V * b];
          so_check_denominator(den, "MP2 pair energies");
          // The quarter offsets the unrestricted loops. With x = 0.1 and den = -2 one tuple adds
          // -0.00125, and its four ordered copies together give x * x / den = -0.005.
          e2 += x * (0.25 * x) / den;
        }
  std::printf(" E2=%12.8lf\n", e2);
  std::fflush(stdout);
  *c.energy = e2;
}

void so_run_mp4(const so_call& c) { run_mp4(c, false); }

// The tuple sum grows as no^4 * nv^4, so its cost rises far faster with system size than that of
// the MP2 loop.
void so_run_mp4_n8(const so_call& c) { run_mp4(c, true); }

} // namespace talvero
