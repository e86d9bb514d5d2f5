// Spin-orbital CI with the reference and all doubles (CID) or all singles
// and doubles (CISD), the lowest root grown from the first-order amplitudes
// by Jacobi steps in intermediate normalisation. Energies are relative to
// the reference determinant. After the iterations the CI vector is
// normalised and its one- and two-particle densities are written: each
// element is the coefficient of the Fock or integral element of the same
// name and position in the energy, E = sum D F + sum P R over the blocks.
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

double quarter_dot(const double* x, const double* y, i64 n) { return vec_dot(x, y, n) / 4; }

// A limit reached without convergence is said; the energy and densities are
// those of the last vector whose energy was printed.
void report_not_converged(const char* method, int passes, double G, double threshold) {
  std::printf(" %s: not converged in %d passes (G =%12.8lf above %.0e); the energy and"
              " densities are those of the last pass\n",
              method, passes, G, threshold);
  std::fflush(stdout);
}

void read_block(record_name<double> r, MemDoubles& x, i64 n) { rec_read_as(r, x.data(), n); }

void clear(MemDoubles& x, i64 n) { vec_fill(x.data(), n, 0.0); }

} // namespace

void so_run_cid(const so_call& c) {
  constexpr int kPasses = 128;
  constexpr double kThreshold = 1e-8;
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 M = d.vvoo();
  std::printf("\n CID:\n");
  std::fflush(stdout);
  MemDoubles Foo(d.oo()), Fvv(d.vv()), Roooo(d.oooo()), V(M), Rvovo(M), Rvvvv(d.vvvv());
  read_block(r.Foo, Foo, d.oo());
  read_block(r.Fvv, Fvv, d.vv());
  read_block(r.Roooo, Roooo, d.oooo());
  read_block(r.Rvvoo, V, M);
  read_block(r.Rvovo, Rvovo, M);
  read_block(r.Rvvvv, Rvvvv, d.vvvv());

  MemDoubles T2(M), W(M);
  clear(T2, M);
  so_t2_update_denominators(T2.data(), V.data(), Foo.data(), Fvv.data(), 0.0, d);
  double x = quarter_dot(T2.data(), T2.data(), M);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", quarter_dot(V.data(), T2.data(), M), std::sqrt(x));
  std::fflush(stdout);

  double E = 0.0, G = 0.0;
  bool converged = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    vec_copy(W.data(), V.data(), M);
    so_t2_residual_t2_linear(W.data(), T2.data(), Foo.data(), Fvv.data(), Roooo.data(),
                             Rvovo.data(), Rvvvv.data(), d);
    x = quarter_dot(T2.data(), T2.data(), M);
    E = (quarter_dot(V.data(), T2.data(), M) + quarter_dot(W.data(), T2.data(), M)) / (1.0 + x);
    vec_axpy(W.data(), T2.data(), M, -E);
    G = std::sqrt(quarter_dot(W.data(), W.data(), M));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(x), G);
    std::fflush(stdout);
    if (G <= kThreshold) {
      converged = true;
      break;
    }
    // The vector of the last printed energy is the one normalised below.
    if (pass + 1 < kPasses)
      so_t2_update_denominators(T2.data(), W.data(), Foo.data(), Fvv.data(), 0.0, d);
  }
  if (!converged) report_not_converged("CID", kPasses, G, kThreshold);
  *c.energy = E;

  const double s = 1.0 / std::sqrt(1.0 + x);
  vec_scale(T2.data(), M, s);
  MemDoubles Doo(d.oo()), Dvv(d.vv()), Poooo(d.oooo()), Pvvoo(M), Pvovo(M), Pvvvv(d.vvvv());
  clear(Doo, d.oo());
  clear(Dvv, d.vv());
  clear(Poooo, d.oooo());
  clear(Pvvoo, M);
  clear(Pvovo, M);
  clear(Pvvvv, d.vvvv());
  vec_axpy(Pvvoo.data(), T2.data(), M, s / 2);
  so_density_from_doubles(T2.data(), T2.data(), Doo.data(), Dvv.data(), Poooo.data(),
                          Pvovo.data(), Pvvvv.data(), d);
  rec_write_as(r.Doo, Doo.data(), d.oo());
  rec_write_as(r.Dvv, Dvv.data(), d.vv());
  rec_write_as(r.Poooo, Poooo.data(), d.oooo());
  rec_write_as(r.Pvvoo, Pvvoo.data(), M);
  rec_write_as(r.Pvovo, Pvovo.data(), M);
  rec_write_as(r.Pvvvv, Pvvvv.data(), d.vvvv());
}

void so_run_cisd(const so_call& c) {
  constexpr int kPasses = 32;
  constexpr double kThreshold = 1e-10;
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  std::printf("\n CISD:\n");
  std::fflush(stdout);
  MemDoubles Foo(d.oo()), Fvo(K), Fvv(d.vv()), Roooo(d.oooo()), Rvooo(d.vooo()), V(M), Rvovo(M),
      Rvvvo(d.vvvo()), Rvvvv(d.vvvv());
  read_block(r.Foo, Foo, d.oo());
  read_block(r.Fvo, Fvo, K);
  read_block(r.Fvv, Fvv, d.vv());
  read_block(r.Roooo, Roooo, d.oooo());
  read_block(r.Rvooo, Rvooo, d.vooo());
  read_block(r.Rvvoo, V, M);
  read_block(r.Rvovo, Rvovo, M);
  read_block(r.Rvvvo, Rvvvo, d.vvvo());
  read_block(r.Rvvvv, Rvvvv, d.vvvv());

  MemDoubles T1(K), R1(K), T2(M), R2(M);
  clear(T1, K);
  clear(T2, M);
  so_t1_update_denominators(T1.data(), Fvo.data(), Foo.data(), Fvv.data(), 0.0, d);
  so_t2_update_denominators(T2.data(), V.data(), Foo.data(), Fvv.data(), 0.0, d);
  {
    const double e1 = vec_dot(Fvo.data(), T1.data(), K), e2 = quarter_dot(V.data(), T2.data(), M);
    const double n1 = vec_dot(T1.data(), T1.data(), K), n2 = quarter_dot(T2.data(), T2.data(), M);
    std::printf(" E1=%12.8lf, T1=%12.8lf\n", e1, std::sqrt(n1));
    std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2, std::sqrt(n2));
    std::printf(" E =%12.8lf, T =%12.8lf\n", e1 + e2, std::sqrt(n1 + n2));
    std::fflush(stdout);
  }

  double E = 0.0, G = 0.0, x = 0.0;
  bool converged = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    vec_copy(R1.data(), Fvo.data(), K);
    vec_copy(R2.data(), V.data(), M);
    so_t1_residual_t1_linear(R1.data(), T1.data(), Foo.data(), Fvv.data(), Rvovo.data(), d);
    so_t1_residual_from_t2(R1.data(), T2.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    so_t2_residual_from_t1(R2.data(), T1.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    so_t2_residual_t2_linear(R2.data(), T2.data(), Foo.data(), Fvv.data(), Roooo.data(),
                             Rvovo.data(), Rvvvv.data(), d);
    x = vec_dot(T1.data(), T1.data(), K) + quarter_dot(T2.data(), T2.data(), M);
    E = (vec_dot(Fvo.data(), T1.data(), K) + quarter_dot(V.data(), T2.data(), M) +
         vec_dot(R1.data(), T1.data(), K) + quarter_dot(R2.data(), T2.data(), M)) /
        (1.0 + x);
    vec_axpy(R1.data(), T1.data(), K, -E);
    vec_axpy(R2.data(), T2.data(), M, -E);
    G = std::sqrt(vec_dot(R1.data(), R1.data(), K) + quarter_dot(R2.data(), R2.data(), M));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(x), G);
    std::fflush(stdout);
    if (G <= kThreshold) {
      converged = true;
      break;
    }
    if (pass + 1 < kPasses) {
      so_t1_update_denominators(T1.data(), R1.data(), Foo.data(), Fvv.data(), 0.0, d);
      so_t2_update_denominators(T2.data(), R2.data(), Foo.data(), Fvv.data(), 0.0, d);
    }
  }
  if (!converged) report_not_converged("CISD", kPasses, G, kThreshold);
  *c.energy = E;

  const double s = 1.0 / std::sqrt(1.0 + x);
  vec_scale(T1.data(), K, s);
  vec_scale(T2.data(), M, s);
  MemDoubles Doo(d.oo()), Dvo(K), Dvv(d.vv()), Poooo(d.oooo()), Pvooo(d.vooo()), Pvvoo(M),
      Pvovo(M), Pvvvo(d.vvvo()), Pvvvv(d.vvvv());
  clear(Doo, d.oo());
  clear(Dvo, K);
  clear(Dvv, d.vv());
  clear(Poooo, d.oooo());
  clear(Pvooo, d.vooo());
  clear(Pvvoo, M);
  clear(Pvovo, M);
  clear(Pvvvo, d.vvvo());
  clear(Pvvvv, d.vvvv());
  // Reference-singles and reference-doubles couplings (each enters the
  // energy from both sides).
  vec_axpy(Dvo.data(), T1.data(), K, 2 * s);
  vec_axpy(Pvvoo.data(), T2.data(), M, s / 2);
  so_density_from_singles(T1.data(), T1.data(), Doo.data(), Dvv.data(), Pvovo.data(), d);
  // Singles-doubles products, once for each order of the product.
  for (int order = 0; order < 2; ++order)
    so_density_vo_vooo_vvvo_from_sd(T1.data(), T2.data(), Dvo.data(), Pvooo.data(),
                                    Pvvvo.data(), d);
  so_density_from_doubles(T2.data(), T2.data(), Doo.data(), Dvv.data(), Poooo.data(),
                          Pvovo.data(), Pvvvv.data(), d);
  rec_write_as(r.Doo, Doo.data(), d.oo());
  rec_write_as(r.Dvo, Dvo.data(), K);
  rec_write_as(r.Dvv, Dvv.data(), d.vv());
  rec_write_as(r.Poooo, Poooo.data(), d.oooo());
  rec_write_as(r.Pvooo, Pvooo.data(), d.vooo());
  rec_write_as(r.Pvvoo, Pvvoo.data(), M);
  rec_write_as(r.Pvovo, Pvovo.data(), M);
  rec_write_as(r.Pvvvo, Pvvvo.data(), d.vvvo());
  rec_write_as(r.Pvvvv, Pvvvv.data(), d.vvvv());
}

} // namespace talvero
