/*
 * Runs a coupled-cluster doubles calculation in which a small basis selects the virtual orbitals
 * that get the CCD terms, while the remaining virtuals stay at MP2 level. The run function rotates
 * the virtuals, transforms the integrals over the new orbitals and hands record names to the
 * solver, which starts from MP2 amplitudes and calls the residual function on its passes. The
 * steps exchange data through named records, so the orbitals must be written before the transform
 * and the integrals before the solve. They share one convention: the first v of the u virtuals are
 * the spanned ones.
 */
#include "correlation/coupled_cluster/ccd_mp2_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/coupled_cluster/residual_blocks.hpp"
#include "correlation/coupled_cluster/local_solvers.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/coupled_cluster/transformation_drivers.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;
using namespace rec;

// Clamps a count to at least 1, so a buffer with a zero dimension (for example no occupied
// columns) still has an element behind data(). The vector's size is then 1, not the product of its
// dimensions.
std::size_t sz(i64 n) { return static_cast<std::size_t>(n > 0 ? n : 1); }

// Eigenpairs of the dense symmetric n x n matrix A (column-major), ascending.
void eigen(const Mat& A, int n, Mat& V, Mat& w) {
  // Packs the lower triangle row by row: element (p, q) with q <= p goes to p(p+1)/2 + q, so (2,
  // 1) lands at 4. The upper triangle of A is not read.
  Mat P(sz(i64(n) * (n + 1) / 2));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) P[std::size_t(i64(p) * (p + 1) / 2 + q)] = A[std::size_t(p + i64(n) * q)];
  V.assign(sz(i64(n) * n), 0.0);
  w.assign(sz(n), 0.0);
  eig_sym(P.data(), V.data(), w.data(), n);
}

// R (m x n) = op(A)^T B with A k x m, B k x n (column-major).
Mat at_b(const Mat& A, const Mat& B, int k, int m, int n) {
  // k is the summed dimension and comes first in the argument list; in a_b it stands in the
  // middle. Both factors are walked down their columns, which is contiguous in this storage.
  Mat R(sz(i64(m) * n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int p = 0; p < k; ++p) s += A[std::size_t(p + i64(k) * i)] * B[std::size_t(p + i64(k) * j)];
      R[std::size_t(i + i64(m) * j)] = s;
    }
  return R;
}

// R (m x n) = A B with A m x k, B k x n.
Mat a_b(const Mat& A, const Mat& B, int m, int k, int n) {
  // The zero fill is needed because the product is accumulated column by column, with i innermost
  // so that R and A are traversed contiguously.
  Mat R(sz(i64(m) * n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int p = 0; p < k; ++p) {
      const double b = B[std::size_t(p + i64(k) * j)];
      for (int i = 0; i < m; ++i) R[std::size_t(i + i64(m) * j)] += A[std::size_t(i + i64(m) * p)] * b;
    }
  return R;
}

// Expands a packed triangle to a full symmetric matrix, using the same index rule as the packing
// in eigen and writing both (p, q) and (q, p).
Mat unpack(const Mat& P, int n) {
  Mat A(sz(i64(n) * n));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      A[std::size_t(p + i64(n) * q)] = A[std::size_t(q + i64(n) * p)] =
          P[std::size_t(i64(p) * (p + 1) / 2 + q)];
  return A;
}

// Prints on the master only, but calls run_stop_all on whichever processes arrive here. Callers
// therefore test their conditions before any master-only return. The count a includes the core
// orbitals when called from the run function.
void refuse(const char* word, const char* what, int a, int N, int e) {
  if (run_state.master) {
    std::printf("\n %s: %s (%d basis functions, %d in the small basis, %d occupied orbitals)\n",
                word, what, N, e, a);
    std::fflush(stdout);
  }
  run_stop_all();
}

using created_records = ccs::record_scope;

} // namespace

void mat_dual_basis_orbitals(const char* out, const char* orbitals, const char* fock,
                             const char* mixed_overlap, const char* small_overlap, int a, int N,
                             int e) {
  // The counts are tested on all processes before the others leave at the next line, so a refusal
  // is a joint stop and not one of the master alone.
  if (e - a < 1 || e > N || a < 0) refuse("CCD&MP2", "the small basis spans no virtual orbital", a, N, e);
  if (!run_state.master) return;
  const int nv = N - a, ne = e - a;
  Mat C(sz(i64(N) * N)), Fp(sz(i64(N) * (N + 1) / 2)), Sfp(sz(i64(N) * e)),
      Spp(sz(i64(e) * (e + 1) / 2));
  rec_read(orbitals, 0, C.data(), 8 * i64(N) * N);
  rec_read(fock, 0, Fp.data(), 8 * i64(N) * (N + 1) / 2);
  rec_read(mixed_overlap, 0, Sfp.data(), 8 * i64(N) * e);
  rec_read(small_overlap, 0, Spp.data(), 8 * i64(e) * (e + 1) / 2);
  // S_pp^(-1/2) = U diag(|s|^(-1/2)), enough for an orthonormal small basis.
  Mat U, s;
  // With U the eigenvectors and s the eigenvalues of S_pp, scaling column k by 1/sqrt(|s_k|) makes
  // U^T S_pp U the unit matrix. An eigenvalue of 4 scales its column by 0.5.
  eigen(unpack(Spp, e), e, U, s);
  for (int k = 0; k < e; ++k) {
    const double f = 1.0 / std::sqrt(std::fabs(s[std::size_t(k)]));
    for (int p = 0; p < e; ++p) U[std::size_t(p + i64(e) * k)] *= f;
  }
  const Mat V(C.begin() + i64(N) * a, C.end());               // N x nv
  // Entry (i, k) is the overlap of virtual i with the orthonormal small-basis function k, so the
  // eigenvalues of d^T d measure how strongly combinations of the small basis reach into the
  // virtual space.
  const Mat d = at_b(V, a_b(Sfp, U, N, e, e), N, nv, e);       // nv x e
  Mat Y, lam;
  eigen(at_b(d, d, nv, e, e), e, Y, lam);
  Mat P(sz(i64(nv) * ne));                                     // nv x ne
  for (int k = 0; k < ne; ++k) {
    // eigen returns ascending values, so the largest are taken from the end. With e = 10 and a =
    // 3, k = 0..6 picks columns 9 down to 3 and the three smallest are left out.
    const int src = e - 1 - k; // largest first
    // The vector d y has squared length lambda, so dividing by sqrt(lambda) normalises column k of
    // P.
    const double f = 1.0 / std::sqrt(std::fabs(lam[std::size_t(src)]));
    for (int i = 0; i < nv; ++i) {
      double x = 0.0;
      for (int p = 0; p < e; ++p) x += d[std::size_t(i + i64(nv) * p)] * Y[std::size_t(p + i64(e) * src)];
      P[std::size_t(i + i64(nv) * k)] = f * x;
    }
  }
  // Fvv decoupled between P and its complement: Q F Q + PP F PP, Q = 1 - PP.
  const Mat Fvv = at_b(V, a_b(unpack(Fp, N), V, N, N, nv), N, nv, nv);
  // proj = P P^T projects onto the spanned virtuals and Q = 1 - P P^T onto their complement. The
  // Fock coupling between the two is dropped by leaving out the Q F P and P F Q products.
  Mat Q(sz(i64(nv) * nv), 0.0);
  Mat proj(sz(i64(nv) * nv), 0.0);
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nv; ++i) {
      double x = 0.0;
      for (int k = 0; k < ne; ++k) x += P[std::size_t(i + i64(nv) * k)] * P[std::size_t(j + i64(nv) * k)];
      proj[std::size_t(i + i64(nv) * j)] = x;
      Q[std::size_t(i + i64(nv) * j)] = (i == j ? 1.0 : 0.0) - x;
    }
  const Mat QFQ = a_b(Q, a_b(Fvv, Q, nv, nv, nv), nv, nv, nv);
  const Mat PFP = a_b(proj, a_b(Fvv, proj, nv, nv, nv), nv, nv, nv);
  Mat Fd(sz(i64(nv) * nv));
  // The half belongs to the next step, which adds the transpose: the sum has the full size of Q F
  // Q + P F P and is exactly symmetric, as the packing in eigen assumes when it reads one
  // triangle.
  for (std::size_t k = 0; k < Fd.size(); ++k) Fd[k] = 0.5 * (QFQ[k] + PFP[k]);
  Mat Fs(Fd);
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nv; ++i)
      Fs[std::size_t(i + i64(nv) * j)] = Fd[std::size_t(i + i64(nv) * j)] + Fd[std::size_t(j + i64(nv) * i)];
  Mat X, w;
  eigen(Fs, nv, X, w);
  // Spanned eigenvectors first, each group in eigenvalue order.
  std::vector<int> order(static_cast<std::size_t>(nv));
  std::iota(order.begin(), order.end(), 0);
  // x^T P P^T x is the squared length of eigenvector k inside the spanned space. After the
  // decoupling it is close to 1 or 0 unless eigenvalues of the two blocks coincide, so 0.5
  // separates the groups.
  auto weight = [&](int k) {
    double t = 0.0;
    for (int i = 0; i < nv; ++i)
      for (int j = 0; j < nv; ++j)
        t += X[std::size_t(i + i64(nv) * k)] * proj[std::size_t(i + i64(nv) * j)] *
             X[std::size_t(j + i64(nv) * k)];
    return t;
  };
  // The partition has to be stable: it keeps the ascending eigenvalue order inside both groups.
  std::stable_partition(order.begin(), order.end(), [&](int k) { return weight(k) >= 0.5; });
  // Copies the a occupied columns as they are; the resize keeps them and makes room for the N - a
  // rotated columns filled below.
  Mat out_c(C.begin(), C.begin() + i64(N) * a);
  out_c.resize(sz(i64(N) * N));
  for (int k = 0; k < nv; ++k) {
    const int col = order[std::size_t(k)];
    for (int mu = 0; mu < N; ++mu) {
      double x = 0.0;
      // Takes the eigenvector from the virtual-orbital basis back to basis functions.
      for (int i = 0; i < nv; ++i) x += V[std::size_t(mu + i64(N) * i)] * X[std::size_t(i + i64(nv) * col)];
      out_c[std::size_t(mu + i64(N) * (a + k))] = x;
    }
  }
  rec_write(out, 0, out_c.data(), 8 * i64(N) * N);
}

void dcc_residual_ccd_mp2(const dcc_ccd_mp2_solve_args& s) {
  const int o = s.o, v = s.v, u = s.u;
  // Refreshes the spanned copy from the current amplitudes, because the iteration updates Tuuoo
  // alone and the CCD terms below read Tvvoo. A last argument of 1 takes the leading block out; 0,
  // used further down, puts it back.
  dcc_copy_subspace_blocks(s.Tuuoo, s.Tvvoo, o, u, o, v, 1);
  ccs::set_doubles(s.Guuoo, s.Ruuoo, 1.0, o, u);
  // The MP2 part over all virtuals: R + 2 F T - 2 T F. Each Fock product is applied to one side of
  // the pair only, and the symmetrisation at the end supplies the partner term, hence the factors
  // of 2.
  drec_matrix_times_vv_slabs(s.Guuoo, s.Tuuoo, s.Fuu, o, u, 1, 2.0, 1.0);
  drec_vv_slabs_times_matrix(s.Guuoo, s.Tuuoo, s.Foo, o, u, 1, -2.0, 1.0);
  // Gvvoo starts from the MP2 residual of the spanned block, so writing it back later replaces
  // that block without losing the MP2 terms.
  dcc_copy_subspace_blocks(s.Guuoo, s.Gvvoo, o, u, o, v, 1);
  ccs::linear_doubles_terms(s.Gvvoo, s.Roooo, s.Rvvoo, s.Rvovo, s.Rvvvv, s.Tvvoo, o, v);
  const ccs::quadratic_work q{s.Qvvoo, s.Qvv, s.Qoo, s.Qoooo};
  ccs::quadratic_block(s.Gvvoo, s.Tvvoo, s.Rvvoo, s.Tvvoo, q, o, v);
  // Energy of the spanned amplitudes alone, recomputed from Tvvoo at each call. It is taken on all
  // processes, since the subtraction below needs it everywhere, and differs from the functional
  // over all virtuals that the solver reports.
  const double ef = ccs::dot_doubles(s.Rvvoo, s.Tvvoo, o, v);
  if (run_state.master) {
    std::printf("E(CCD)=%12.8lf\n", ef);
    std::fflush(stdout);
  }
  ccs::add_doubles(s.Gvvoo, s.Tvvoo, -ef, o, v);
  // Must precede the symmetrisation, which then treats the MP2 and CCD parts of the pair residual
  // together.
  dcc_copy_subspace_blocks(s.Guuoo, s.Gvvoo, o, u, o, v, 0);
  drec_symmetrize_pairs(s.Guuoo, o, u, 0);
}

namespace {

const char* const kCcdMp2Timers[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms"};

// Applies one operation to the whole set of names; the solver passes '0' before its work and 'r'
// after it.
void ccd_mp2_timers(char op) {
  for (const char* t : kCcdMp2Timers) timer_op(t, op);
}

} // namespace

dcc_solver_result dcc_solve_ccd_mp2(const dcc_ccd_mp2_solve_args& s) {
  const int o = s.o, v = s.v, u = s.u;
  if (run_state.master) {
    std::printf("\n\n CCD+MP2: No=%d, Nv=%d,%d Nvvoo=%d,%d\n", o, v, u, o * o * v * v,
                o * o * u * u);
    std::fflush(stdout);
  }
  ccd_mp2_timers('0');
  dcc_solver_result out;
  {
    // The inner block ends the lifetime of the work records and the DIIS history before the timers
    // are reported. The history is declared later and so is destroyed first.
    ccs::record_scope records;
    records.create_doubles(s.Guuoo, o, u);
    records.create_doubles(s.Gvvoo, o, v);
    records.create_replicated(s.Qoo, o, o);
    records.create_replicated(s.Qvv, v, v);
    records.create(s.Qoooo, o, o, o, o);
    records.create_doubles(s.Qvvoo, o, v);
    ccs::diis_history history(o, u, s.diis, false);
    dcc_doubles_fock_cg_args start;
    // The start solves the MP2 equations in the full virtual space, so the generic v arguments
    // receive the u quantities: Fuu, eu and u itself.
    start.Foo = s.Foo;
    start.Fvv = s.Fuu;
    start.eo = s.eo;
    start.ev = s.eu;
    start.G = s.Ruuoo;
    start.X = s.Tuuoo;
    start.threshold = s.threshold;
    start.o = o;
    start.v = u;
    const dcc_solver_result first = dcc_doubles_fock_cg(start);
    // Without iterations the MP2 start is the result.
    if (s.iterations <= 0)
      ccs::require_converged(first, "CCD&MP2 non-canonical MP2 equations",
                             "a fixed limit of the MP2 start");
    // Computed by all processes, since the iteration needs E as its start energy; the energy
    // pointers are dereferenced on the master only.
    const double E = ccs::dot_doubles(s.Tuuoo, s.Ruuoo, o, u);
    if (run_state.master) {
      std::printf("     E(2) =%14.10lf\n", E);
      std::fflush(stdout);
      // Without iterations the energy is that of the MP2 start.
      *s.total_energy = *s.reference_energy + E;
    }
    ccs::pair_energy_iteration loop;
    loop.eo = s.eo;
    loop.ev = s.eu;
    loop.v = ccs::vector_parts{s.Tuuoo, s.Guuoo, nullptr, nullptr};
    loop.R2 = s.Ruuoo;
    loop.N = o;
    loop.V = u;
    loop.iterations = s.iterations;
    loop.threshold = s.threshold;
    loop.start_energy = E;
    loop.line = " it.%3d: E=%14.10lf, T=%12.8lf, G=%12.10lf\n";
    loop.reference_energy = s.reference_energy;
    loop.total_energy = s.total_energy;
    // The callback evaluates the residual for the current Tuuoo and leaves it in Guuoo, the two
    // records named in loop.v.
    out = ccs::run_pair_energy_iteration(loop, history, [&] { dcc_residual_ccd_mp2(s); });
    // With no iterations this test is skipped, as convergence of the start was already demanded
    // above.
    if (s.iterations > 0 && !out.converged) {
      ccs::report_not_converged("CCD&MP2", out.passes, out.residual, s.threshold);
      ccs::require_converged(out, "CCD&MP2 equations");
    }
  }
  ccd_mp2_timers('r');
  return out;
}

double dcc_run_ccd_mp2(const dcc_ccd_mp2_args& args) {
  const dcc_dispatch_args& a = args.base;
  // Example: N = 100, e = 40, nc = 2 and o = 5 give v = 33 spanned and u = 93 virtuals in all, the
  // difference being N - e = 60.
  const int N = a.n_orb, nc = a.n_core, o = a.n_occ, e = args.n_small;
  const int v = e - nc - o, u = N - nc - o;
  if (run_state.master) {
    std::printf(" Nc=%d No=%d Nv=%d+%d N=%d,%d\n", nc, o, v, N - e, N, e);
    std::fflush(stdout);
  }
  if (v < 1 || e > N) refuse(a.word, "the small basis spans no virtual orbital", nc + o, N, e);
  // An iteration limit of 0 or less is the MP2 energy alone.
  ccs::check_settings(a.diis_size, std::max(a.max_iter, 1));
  created_records made;
  made.create(dcc_Cno, N, N, 0, 0);
  // Passing nc + o as the fixed columns keeps core orbitals as well as active occupied ones out of
  // the rotation. The transform reads dcc_Cno, so this comes first.
  mat_dual_basis_orbitals(dcc_Cno, a.coef, a.fock, args.mixed_overlap, args.small_overlap, nc + o,
                          N, e);
  // The entries are matched by position and must follow the field order of
  // dcc_full_transform_records.
  const dcc_full_transform_records t{
      a.ao_eri,  a.fock,    dcc_Cno,   dcc_Fno,   dcc_Fnu,   dcc_Foo,   dcc_Fuu,   dcc_eo,
      dcc_eu,    dcc_Rnnno, dcc_Rnnnv, dcc_Rnnoo, dcc_Rnono, dcc_Rnvno, dcc_Rnvnv, dcc_Rnooo,
      dcc_Rnuoo, dcc_Rnovo, dcc_Rnvvo, dcc_Rnvvv, dcc_Roooo, dcc_Rvooo, dcc_Rvvoo, dcc_Ruuoo,
      dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv};
  dcc_integral_transform_full(t, N, nc, o, v, u);
  // Hands the transform's output records to the scope for release. The Fock and AO integral
  // records come from the caller and are not listed, and dcc_Cno already belongs to the scope.
  for (const char* name :
       {dcc_Fno.text, dcc_Fnu.text, dcc_Foo.text, dcc_eo.text, dcc_Fuu.text, dcc_eu.text,
        dcc_Rnnno.text, dcc_Rnnnv.text, dcc_Rnnoo.text, dcc_Rnono.text, dcc_Rnvno.text,
        dcc_Rnvnv.text, dcc_Rnooo.text, dcc_Rnuoo.text, dcc_Rnovo.text, dcc_Rnvvo.text,
        dcc_Rnvvv.text, dcc_Roooo.text, dcc_Rvooo.text, dcc_Ruuoo.text, dcc_Rvvoo.text,
        dcc_Rvovo.text, dcc_Rvvvo.text, dcc_Rvvvv.text})
    made.add(name);
  // Amplitudes are created here because the solver expects them to exist; the G and Q records are
  // named below but created by the solver itself.
  made.create(dcc_Tvvoo, v, v, o, o);
  made.create(dcc_Tuuoo, u, u, o, o);
  dcc_ccd_mp2_solve_args s;
  s.Foo = dcc_Foo;
  s.Fuu = dcc_Fuu;
  s.eo = dcc_eo;
  s.eu = dcc_eu;
  s.Ruuoo = dcc_Ruuoo;
  s.Roooo = dcc_Roooo;
  s.Rvvoo = dcc_Rvvoo;
  s.Rvovo = dcc_Rvovo;
  s.Rvvvv = dcc_Rvvvv;
  s.Tuuoo = dcc_Tuuoo;
  s.Tvvoo = dcc_Tvvoo;
  s.Guuoo = dcc_Guuoo;
  s.Gvvoo = dcc_Gvvoo;
  s.Qoo = dcc_Qoo;
  s.Qvv = dcc_Qvv;
  s.Qoooo = dcc_Qoooo;
  s.Qvvoo = dcc_Qvvoo;
  s.threshold = a.thresholds[1];
  s.reference_energy = a.ref_energy;
  // The solver writes the master's total energy straight into energies[0], which is printed after
  // it returns.
  s.total_energy = a.energies;
  s.o = o;
  s.v = v;
  s.u = u;
  s.iterations = a.max_iter;
  s.diis = a.diis_size;
  const dcc_solver_result r = dcc_solve_ccd_mp2(s);
  if (run_state.master) {
    std::printf("\n %s: E(corr) = %17.10lf, E = %17.10lf\n", a.word, r.energy, a.energies[0]);
    std::fflush(stdout);
  }
  return r.energy;
}

} // namespace talvero
