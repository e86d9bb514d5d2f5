// Complex two-spinor Hartree-Fock SCF by BFGS steps in the occupied-virtual
// rotations.
#include "correlation/spinor/complex_hf.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spinor/dirac_energy_bound.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_ri.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;

i64 packed(int N) { return static_cast<i64>(N) * (N + 1) / 2; }

// Real inner product of two complex vectors of n elements.
double rdot(const double* x, const double* y, i64 n) {
  // The sum runs over 2 n doubles, the real and imaginary parts, and so gives Re<x|y>. The BFGS
  // formulas below thus treat a complex step as a real vector of twice the length.
  double s = 0.0;
  for (i64 k = 0; k < 2 * n; ++k) s += x[k] * y[k];
  return s;
}

// Adds the term (u u^T + u v^T + v u^T) g of one BFGS pair to h.
void add_pair_term(double* h, const double* u, const double* v, const double* g, i64 L) {
  // Grouping by vector gives u (u.g + v.g) + v (u.g), so the L x L matrix is never formed. With
  // u.g = 2 and v.g = -1, h gains u + 2 v.
  const double alpha = rdot(u, g, L), beta = rdot(v, g, L);
  vec_caxpy_real(h, u, static_cast<int>(L), alpha + beta);
  vec_caxpy_real(h, v, static_cast<int>(L), alpha);
}

} // namespace

// The occupied spinors are the first No columns of the orbital record, so one read from its start
// gets them. A complex element takes 16 bytes in the records.
void mcm_density_from_orbitals(const char* density, const char* orbitals, int N, int No) {
  if (!run_state.master) return;
  const i64 nn = packed(N);
  MemDoubles C(2 * static_cast<i64>(N) * std::max(No, 1)), D(2 * nn);
  if (No > 0) rec_read(orbitals, 0, C.data(), 16 * static_cast<i64>(N) * No);
  // D = C_occ C_occ^H, upper triangle packed.
  mat_cmult_blocked(C.data(), C.data(), D.data(), N, No, N, 1.0, 0.0, 0.0, 0.0, 1, -1, 0);
  rec_write(density, 0, D.data(), 16 * nn);
}

// ia and ib count whole packed matrices within their records. Only the master sets *out; elsewhere
// the caller's value stays, so it has to be initialised.
void mcm_trace_energy(const char* a, const char* b, double* out, int ia, int ib, int N) {
  if (!run_state.master) return;
  const i64 nn = packed(N);
  MemDoubles A(2 * nn), B(2 * nn);
  rec_read(a, 16 * nn * ia, A.data(), 16 * nn);
  rec_read(b, 16 * nn * ib, B.data(), 16 * nn);
  *out = mat_cpacked_trace_product(A.data(), B.data(), N);
}

// All N spinors must survive, because the SCF takes N - No of them as virtuals and its plane
// rotations preserve orthonormality but do not create it.
void mcm_orthonormalize_orbitals(const char* overlap, const char* orbitals, int N) {
  // The master orthonormalises while the others wait: its stop ends every process.
  run_master_only([&] {
    const i64 n2 = static_cast<i64>(N) * N;
    MemDoubles S(2 * packed(N)), C(2 * n2);
    rec_read(overlap, 0, S.data(), 16 * packed(N));
    rec_read(orbitals, 0, C.data(), 16 * n2);
    const int kept = orth_cgram_schmidt_drop(S.data(), C.data(), N, N, 0.0);
    if (kept < N) {
      std::printf(" the starting spinors are linearly dependent (%d of %d independent)\n", kept,
                  N);
      run_abort();
    }
    rec_write(orbitals, 0, C.data(), 16 * n2);
  });
}

// Diagonalises C^H F C within columns first to first + count - 1 and replaces them by the
// eigenvectors. The columns mix only among themselves, so their span is unchanged, and with it the
// density when the block is the whole occupied space.
void mcm_canonicalize_block(const char* fock, const char* orbitals, const char* energies, int N,
                            int first, int count) {
  if (!run_state.master || count < 1) return;
  const i64 nc = static_cast<i64>(N) * count;
  MemDoubles F(2 * packed(N)), Cb(2 * nc), FC(2 * nc), M(2 * packed(count)),
      U(2 * static_cast<i64>(count) * count), e(count);
  rec_read(fock, 0, F.data(), 16 * packed(N));
  rec_read(orbitals, 16 * static_cast<i64>(N) * first, Cb.data(), 16 * nc);
  // In the products of this file the last three arguments describe the left factor, the right
  // factor and the result: 1 is a full matrix, -1 its adjoint and 0 a packed Hermitian one. This
  // line forms F C and the next C^H (F C), packed.
  mat_cmult_blocked(F.data(), Cb.data(), FC.data(), N, N, count, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
  mat_cmult_blocked(Cb.data(), FC.data(), M.data(), count, N, count, 1.0, 0.0, 0.0, 0.0, -1, 1,
                    0);
  eig_hermitian(M.data(), U.data(), e.data(), count);
  // The rows of U are the eigenvectors: read column-major, U is the unitary.
  mat_cmult_blocked(Cb.data(), U.data(), FC.data(), N, count, count, 1.0, 0.0, 0.0, 0.0, 1, 1,
                    1);
  // FC now holds the rotated spinors, no longer F C. They are sorted together with e so that
  // column k and e[k] remain a pair.
  eig_csort_vectors(FC.data(), e.data(), N, count, 1);
  rec_write(orbitals, 16 * static_cast<i64>(N) * first, FC.data(), 16 * nc);
  rec_write(energies, 8 * static_cast<i64>(first), e.data(), 8 * static_cast<i64>(count));
}

// Stores 1 / (e_a - e_i + shift) at a + nv i, the layout of the gradient. The shift lifts the
// smallest gap to the floor, which keeps the denominators positive even when a virtual lies below
// an occupied level. With floor 0.25 and a smallest gap of 0.10 the shift is 0.15, and a gap of
// 1.0 becomes 1.15; if all gaps exceed the floor, nothing is shifted.
void mcm_hf_preconditioner(const char* precond, const char* energies, int N, int No, double floor) {
  if (!run_state.master) return;
  const int nv = N - No;
  const i64 L = static_cast<i64>(No) * nv;
  if (L < 1) return;
  std::vector<double> e(static_cast<std::size_t>(N));
  rec_read(energies, 0, e.data(), 8 * static_cast<i64>(N));
  double dmin = e[No] - e[0];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < nv; ++a) dmin = std::min(dmin, e[No + a] - e[i]);
  const double shift = std::max(0.0, floor - dmin);
  std::vector<double> A(static_cast<std::size_t>(L));
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < nv; ++a)
      A[a + static_cast<i64>(nv) * i] = 1.0 / (e[No + a] - e[i] + shift);
  rec_write(precond, 0, A.data(), 8 * L);
}

// Writes only the first of the three vectors in the gradient record, since the other two carry the
// BFGS history. The norm is set on the master alone and is zero when there are no occupied-virtual
// pairs.
void mcm_orbital_gradient(const char* gradient, const char* fock, const char* orbitals,
                          double* norm, int N, int No) {
  if (!run_state.master) return;
  const int nv = N - No;
  const i64 L = static_cast<i64>(No) * nv;
  *norm = 0.0;
  if (L < 1) return;
  const i64 n2 = static_cast<i64>(N) * N;
  MemDoubles F(2 * packed(N)), C(2 * n2), FC(2 * static_cast<i64>(N) * No), G(2 * L);
  rec_read(fock, 0, F.data(), 16 * packed(N));
  rec_read(orbitals, 0, C.data(), 16 * n2);
  mat_cmult_blocked(F.data(), C.data(), FC.data(), N, N, No, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
  // G = C_v^H (F C_o): C_v stored N x nv.
  mat_cmult_blocked(C.data() + 2 * static_cast<i64>(N) * No, FC.data(), G.data(), nv, N, No, 1.0,
                    0.0, 0.0, 0.0, -1, 1, 1);
  rec_write(gradient, 0, G.data(), 16 * L);
  *norm = std::sqrt(rdot(G.data(), G.data(), L));
}

// Applies the inverse Hessian, the diagonal preconditioner plus the stored pair terms, to the
// gradient and writes the negative as the step. The gradient record holds the current gradient,
// the previous one and the previous preconditioned gradient; the step record still holds the last
// step on entry. From iteration 1 on, these give the newest pair. *npairs goes up by one when a
// pair is stored, and resetting it to zero discards the pairs.
void mcm_bfgs_step(const char* step, const char* gradient, const char* precond, const char* pairs,
                   double* maxlen, int* npairs, int L, int iteration) {
  if (!run_state.master) return;
  if (L < 1) {
    *maxlen = 0.0;
    return;
  }
  const i64 n = L;
  MemDoubles g(2 * n), h(2 * n), A(n), u(2 * n), v(2 * n), s(2 * n), gp(2 * n), hp(2 * n);
  rec_read(gradient, 0, g.data(), 16 * n);
  rec_read(precond, 0, A.data(), 8 * n);
  vec_cmul_real(h.data(), g.data(), A.data(), L);
  for (int k = 0; k < *npairs; ++k) {
    rec_read(pairs, 16 * n * (2 * k), u.data(), 16 * n);
    rec_read(pairs, 16 * n * (2 * k + 1), v.data(), 16 * n);
    add_pair_term(h.data(), u.data(), v.data(), g.data(), n);
  }
  if (iteration != 0) {
    rec_read(gradient, 16 * n, gp.data(), 16 * n);
    rec_read(gradient, 32 * n, hp.data(), 16 * n);
    for (i64 k = 0; k < 2 * n; ++k) {
      gp[k] -= g[k]; // y' = g_prev - g
      hp[k] -= h[k]; // w = h_prev - h
    }
    rec_read(step, 0, s.data(), 16 * n);
    // This is the BFGS update of the inverse Hessian, with y = g - g_prev: a = y.Hy, b = -s.y and
    // rho = 1 / (s.y). Then u u^T gives the term in s s^T and u v^T + v u^T the two cross terms.
    // For a = 2 and b = -2, rho is 0.5 and f is 1, so u = s and v = 0.5 w. The square root needs f
    // > 0; otherwise no pair is stored and the step uses the earlier ones.
    const double a = rdot(hp.data(), gp.data(), n);
    const double b = rdot(s.data(), gp.data(), n);
    if (b != 0.0) {
      const double rho = -1.0 / b;
      const double f = (a * rho + 1.0) * rho;
      if (f > 0.0) {
        const double rf = std::sqrt(f);
        for (i64 k = 0; k < 2 * n; ++k) {
          u[k] = rf * s[k];
          v[k] = (rho / rf) * hp[k];
        }
        rec_write(pairs, 16 * n * (2 * *npairs), u.data(), 16 * n);
        rec_write(pairs, 16 * n * (2 * *npairs + 1), v.data(), 16 * n);
        ++*npairs;
        add_pair_term(h.data(), u.data(), v.data(), g.data(), n);
      }
    }
  }
  // Saved before the sign change and the scaling, because the next call needs H g itself to form
  // w. This h already includes the newest pair, as the next call's h will.
  rec_write(gradient, 16 * n, g.data(), 16 * n);
  rec_write(gradient, 32 * n, h.data(), 16 * n);
  for (i64 k = 0; k < 2 * n; ++k) h[k] = -h[k];
  const double len = std::sqrt(rdot(h.data(), h.data(), n));
  // *maxlen is the cap on entry and the length taken on return. With a cap of 0.125, a step of
  // length 0.5 is scaled by 0.25, while one of 0.05 is kept and returns 0.05.
  if (len > *maxlen) {
    const double scale = *maxlen / len;
    for (i64 k = 0; k < 2 * n; ++k) h[k] *= scale;
  } else {
    *maxlen = len;
  }
  rec_write(step, 0, h.data(), 16 * n);
}

// Turns the step into one plane rotation per occupied-virtual pair, applied one after another, so
// later rotations act on columns already changed. The angle is |x| and the phase that of x: for x
// = 0.06 + 0.08i, theta is 0.1 and the sine passed on is about 0.0599 + 0.0799i. The squared sine
// and cosine add up to 1. A zero element is skipped because f would be 0/0.
void mcm_rotate_orbitals(const char* orbitals, const char* step, int N, int No) {
  if (!run_state.master) return;
  const int nv = N - No;
  const i64 L = static_cast<i64>(No) * nv;
  if (L < 1) return;
  const i64 n2 = static_cast<i64>(N) * N;
  MemDoubles C(2 * n2), X(2 * L);
  rec_read(orbitals, 0, C.data(), 16 * n2);
  rec_read(step, 0, X.data(), 16 * L);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < nv; ++a) {
      const double* x = X.data() + 2 * (a + static_cast<i64>(nv) * i);
      const double theta = std::hypot(x[0], x[1]);
      if (theta == 0.0) continue;
      const double f = std::sin(theta) / theta;
      vec_crot(C.data() + 2 * static_cast<i64>(N) * i, C.data() + 2 * static_cast<i64>(N) * (No + a),
               N, f * x[0], f * x[1], std::cos(theta), 0.0);
    }
  rec_write(orbitals, 0, C.data(), 16 * n2);
}

namespace {

// The loop of both variants; two_electron(e2) writes G(D) = J - K of the
// density record into the Fock record and e2 = Re Tr(G D) (master).
int complex_scf_loop(const complex_hf_records& r, double enuc, double threshold, double* energy,
                      int N, int No, int maxit, double lower_bound,
                      const std::function<void(double*)>& two_electron) {
  // A pass goes from orbitals to density, two-electron matrix, energy, Fock matrix, gradient and
  // step, and then rotates the orbitals. All processes walk through the loop, but records and
  // scalars are the master's, so its decisions to stop have to be sent out.
  if (maxit < 1) {
    if (run_state.master)
      std::printf("\n two-spinor HF: the iteration limit must be at least 1 (given %d)\n", maxit);
    run_stop_all();
  }
  const bool master = run_state.master != 0;
  const int nv = N - No;
  const i64 L = static_cast<i64>(No) * nv;
  const i64 Lr = std::max<i64>(L, 1);
  timer_op("SCF Equations", '0');
  timer_op("SCF Equations", '-');
  if (master) {
    std::printf("\n HF: No=%d N=%d\n", No, N);
    std::fflush(stdout);
    rec_alloc(rec::scf_Gvo, 16 * 3 * Lr);
    rec_alloc(rec::scf_Xvo, 16 * Lr);
    rec_alloc(rec::scf_Avo, 8 * Lr);
    // Two vectors per iteration are enough, since a pass adds at most one pair. Lr keeps the
    // records nonempty when there is nothing to rotate.
    rec_alloc(rec::scf_Zvo, 16 * 2 * static_cast<i64>(maxit) * Lr);
  }
  mcm_orthonormalize_orbitals(r.overlap, r.orbitals, N);
  int stop = maxit < 2 ? 1 : 0;
  int npairs = 0;
  double g = 0.0;
  bool converged = false;
  for (int it = 0; it < maxit; ++it) {
    mcm_density_from_orbitals(r.density, r.orbitals, N, No);
    double e1 = 0.0, e2 = 0.0;
    two_electron(&e2);
    mcm_trace_energy(r.hamiltonian, r.density, &e1, 0, 0, N);
    if (master) {
      *energy = enuc + e1 + 0.5 * e2;
      // The Hamiltonian is added only after two_electron has taken its trace, because e2 must come
      // from G(D) alone. The factor 0.5 in the energy stands for each electron pair being counted
      // twice in that trace.
      vec_rec_caxpby(r.fock, r.fock, r.hamiltonian, 0, 0, 0, 1.0, 1.0,
                     static_cast<int>(packed(N)));
    }
    int below = 0;
    if (master && mcm_energy_below_bound(*energy, lower_bound)) {
      std::printf(" it=%2d: E=%20.12lf\n", it, *energy);
      mcm_report_energy_below_bound("two-spinor HF", *energy, lower_bound);
      below = 1;
    }
    message(&below, 1, MSG_INT, 0, 'b');
    if (below != 0) run_stop_all();
    // Canonical spinors are formed on the first pass, to give the preconditioner its energies, and
    // on the last, so that the final spinors and energies belong to the final Fock matrix. In
    // between the blocks must not be mixed: the stored pairs and the previous gradient refer to
    // elements (a, i) of the current columns. That is also why the pair count returns to zero
    // here.
    if (stop != 0 || it == 0) {
      mcm_canonicalize_block(r.fock, r.orbitals, r.energies, N, 0, No);
      mcm_canonicalize_block(r.fock, r.orbitals, r.energies, N, No, nv);
      mcm_hf_preconditioner(rec::scf_Avo, r.energies, N, No, 0.25);
      npairs = 0;
    }
    mcm_orbital_gradient(rec::scf_Gvo, r.fock, r.orbitals, &g, N, No);
    // Set anew in each pass, since the call replaces it by the length taken; a short step would
    // otherwise cap all later ones.
    double x = 0.125;
    mcm_bfgs_step(rec::scf_Xvo, rec::scf_Gvo, rec::scf_Avo, rec::scf_Zvo, &x, &npairs,
                  static_cast<int>(L), it);
    if (master) {
      std::printf(" it=%2d: E=%20.12lf g=%10.8lf x=%10.8lf\n", it, *energy, g, x);
      std::fflush(stdout);
    }
    if (stop != 0) break;
    mcm_rotate_orbitals(r.orbitals, rec::scf_Xvo, N, No);
    if (master) {
      // The rotation has already been made, so convergence does not leave the loop at once: one
      // more pass rebuilds density, energy and Fock matrix for the rotated spinors and then breaks
      // before rotating again. With maxit = 10 the limit sets stop at it = 8, and it = 9 is that
      // closing pass.
      if (it + 2 == maxit) stop = 1;
      if (threshold >= g) {
        stop = 1;
        converged = true;
        std::printf(" converged!\n");
        std::fflush(stdout);
      }
    }
    message(&stop, 1, MSG_INT, 0, 'b');
  }
  // The closing pass can also meet the threshold by itself, hence the second test. On the other
  // processes g is still its initial zero, so their value counts only after the message below.
  int done = converged || g <= threshold ? 1 : 0;
  if (master) {
    if (done == 0)
      std::printf(" not converged in %d iterations: g=%10.8lf above %10.8lf\n", maxit, g,
                  threshold);
    rec_free(rec::scf_Zvo);
    rec_free(rec::scf_Avo);
    rec_free(rec::scf_Xvo);
    rec_free(rec::scf_Gvo);
  }
  message(&done, 1, MSG_INT, 0, 'b');
  timer_op("SCF Equations", '+');
  return done;
}

} // namespace

int mcm_complex_hf_scf(const complex_hf_records& r, double enuc, double threshold,
                       double* energy, int N, int No, int maxit, double lower_bound) {
  timer_op("Fock Matrix", '0');
  const auto two_electron = [&](double* e2) {
    timer_op("Fock Matrix", '-');
    mcm_spinor_fock_build(r.fock, r.density, r.stream);
    timer_op("Fock Matrix", '+');
    mcm_trace_energy(r.fock, r.density, e2, 0, 0, N);
  };
  const int converged =
      complex_scf_loop(r, enuc, threshold, energy, N, No, maxit, lower_bound, two_electron);
  timer_op("Fock Matrix", 'r');
  timer_op("SCF Equations", 'r');
  return converged;
}

int mcm_complex_rihf_scf(const complex_hf_records& r, const complex_rihf_records& f, double enuc,
                         double threshold, double* energy, int N, int No, int M, int maxit,
                         double lower_bound) {
  const i64 nn = packed(N);
  if (run_state.master) rec_alloc(rec::scf_Jnn, 16 * nn);
  timer_op("Coulomb Matrix", '0');
  timer_op("Exchange Matrix", '0');
  // The Coulomb part comes from the density through the fit coefficients, the exchange part
  // directly from the occupied spinors. Both describe the same state because the loop rebuilds the
  // density from these spinors just before the call. The exchange matrix sits in the Fock record
  // with its sign included, and its trace is taken before the Coulomb matrix is added, which would
  // otherwise enter e2 twice.
  const auto two_electron = [&](double* e2) {
    timer_op("Coulomb Matrix", '-');
    mcm_ri_fit_rhs(f.index, f.values, r.density, f.rhs);
    if (run_state.master) ri_rec_packed_times_rect(f.inverse_metric, f.rhs, f.coefficients, M, 1);
    mcm_ri_coulomb_matrix(f.index, f.values, rec::scf_Jnn, f.coefficients);
    timer_op("Coulomb Matrix", '+');
    timer_op("Exchange Matrix", '-');
    mcm_ri_exchange_matrix(r.fock, f.index, f.values, f.inverse_metric, r.orbitals, No);
    timer_op("Exchange Matrix", '+');
    double eJ = 0.0, eK = 0.0;
    mcm_trace_energy(rec::scf_Jnn, r.density, &eJ, 0, 0, N);
    mcm_trace_energy(r.fock, r.density, &eK, 0, 0, N);
    *e2 = eJ + eK;
    if (run_state.master)
      vec_rec_caxpby(r.fock, r.fock, rec::scf_Jnn, 0, 0, 0, 1.0, 1.0, static_cast<int>(nn));
  };
  const int converged =
      complex_scf_loop(r, enuc, threshold, energy, N, No, maxit, lower_bound, two_electron);
  if (run_state.master) rec_free(rec::scf_Jnn);
  timer_op("Coulomb Matrix", 'r');
  timer_op("Exchange Matrix", 'r');
  timer_op("SCF Equations", 'r');
  return converged;
}

// Only prints; the SCF loop sends the stop to all processes afterwards.
void mcm_report_energy_below_bound(const char* what, double energy, double bound) {
  std::printf("\n %s: E=%.10lf lies below %.10lf, the lowest energy these electrons can have"
              " in the field of these nuclei (the sum of their one-electron Dirac energies):"
              " the basis lacks kinetic balance for this path and no energy is reported."
              " The two-spinor path needs contracted functions whose large and small"
              " coefficients come from atomic four-component solutions\n",
              what, energy, bound);
  std::fflush(stdout);
}

// Forms W = -C (C^H F C) C^H over the first Nocc spinors, reusing FC for C B and F for the result.
// The full matrix B is used, so the spinors need not be canonical. If they are, W is the sum of
// -e_i c_i c_i^H, and a level at -0.5 enters with weight +0.5.
void mcm_hf_energy_weighted_density(const char* weighted, const char* fock, const char* orbitals,
                                    int N, int Nocc) {
  if (!run_state.master) return;
  const i64 no = static_cast<i64>(N) * std::max(Nocc, 1);
  MemDoubles F(2 * packed(N)), C(2 * no), FC(2 * no), B(2 * packed(std::max(Nocc, 1)));
  rec_read(fock, 0, F.data(), 16 * packed(N));
  if (Nocc > 0) rec_read(orbitals, 0, C.data(), 16 * static_cast<i64>(N) * Nocc);
  mat_cmult_blocked(F.data(), C.data(), FC.data(), N, N, Nocc, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
  mat_cmult_blocked(C.data(), FC.data(), B.data(), Nocc, N, Nocc, 1.0, 0.0, 0.0, 0.0, -1, 1, 0);
  mat_cmult_blocked(C.data(), B.data(), FC.data(), N, Nocc, Nocc, 1.0, 0.0, 0.0, 0.0, 1, 0, 1);
  mat_cmult_blocked(FC.data(), C.data(), F.data(), N, Nocc, N, -1.0, 0.0, 0.0, 0.0, 1, -1, 0);
  rec_write(weighted, 0, F.data(), 16 * packed(N));
}

// Moves the nc occupied spinors that resemble the given core spinors to the front, together with
// their energies. The virtual columns and their energies stay as they are.
void mcm_order_core_orbitals(const char* overlap, const char* core, const char* orbitals,
                             const char* energies, int N, int nc, int No) {
  if (nc < 1) return;
  // The master orders while the others wait: its stop ends every process.
  run_master_only([&] {
    const i64 nco = static_cast<i64>(N) * No;
    MemDoubles S(2 * packed(N)), Cc(2 * static_cast<i64>(N) * nc), SC(2 * static_cast<i64>(N) * nc),
        C(2 * nco), T(2 * static_cast<i64>(nc) * No), C2(2 * nco), e(std::max(No, 1)),
        e2(std::max(No, 1));
    rec_read(overlap, 0, S.data(), 16 * packed(N));
    rec_read(core, 0, Cc.data(), 16 * static_cast<i64>(N) * nc);
    rec_read(orbitals, 0, C.data(), 16 * nco);
    rec_read(energies, 0, e.data(), 8 * static_cast<i64>(No));
    mat_cmult_blocked(S.data(), Cc.data(), SC.data(), N, N, nc, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
    mat_cmult_blocked(SC.data(), C.data(), T.data(), nc, N, No, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
    std::vector<int> order;
    // p is the squared projection of spinor k on the core space, between 0 and 1 when both sets
    // are orthonormal in S. The first pass collects those above 0.75 and the second the rest, each
    // in their old order: with nc = 2 and p = 0.99, 0.02, 0.98, 0.01 the order is 0, 2, 1, 3. The
    // count is tested at the end of the first pass, before anything is written.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < No; ++k) {
        double p = 0.0;
        for (int c = 0; c < nc; ++c) {
          const double* t = T.data() + 2 * (c + static_cast<i64>(nc) * k);
          p += t[0] * t[0] + t[1] * t[1];
        }
        if ((p > 0.75) == (pass == 0)) order.push_back(k);
        if (pass == 0 && k == No - 1 && static_cast<int>(order.size()) != nc) {
          std::printf(" core spinors: %d occupied spinors have a core projection above 0.75, %d"
                      " expected\n",
                      static_cast<int>(order.size()), nc);
          run_abort();
        }
      }
    for (int k = 0; k < No; ++k) {
      vec_ccopy(C2.data() + 2 * static_cast<i64>(N) * k, C.data() + 2 * static_cast<i64>(N) * order[k],
                N);
      e2[k] = e[order[k]];
    }
    rec_write(orbitals, 0, C2.data(), 16 * nco);
    rec_write(energies, 0, e2.data(), 8 * static_cast<i64>(No));
  });
}

} // namespace talvero
