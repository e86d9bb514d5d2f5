// TDDFT gradient stage.
#include "correlation/excited/tddft_gradient.hpp"

#include "correlation/excited/tddft_kernels.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/response/krylov_subspace_solver.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

// Index into a packed triangle, the same for either order of the arguments: tri(2, 1) and tri(1,
// 2) both give 4. An off-diagonal pair is therefore stored once and stands for both elements.
inline i64 tri(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// C = alpha op(A) op(B) + beta C, serial (master data).
void mm(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
        double beta, int ca, int cb) {
  // A transpose flag of 1 takes a factor as it is and -1 takes its transpose. The final 1 keeps C
  // a full rectangle, while the direct calls below that pass 0 there receive a packed triangle.
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ca, cb, 1);
}

// One spin on the master: orbitals, energies, the state's block and the
// packed MO matrices T (difference density) and W (energy-weighted terms).
struct Spin {
  int N = 0, no = 0, nv = 0;
  // Start of this spin's block in the joined singles vectors, which hold the alpha pairs first and
  // then the beta pairs.
  i64 off = 0;
  // P is X + Y and Mm is X - Y, both nv x no and column-major, so they share the element order of
  // the singles vectors. T and W are packed over all N orbitals, occupied ones first.
  Mat C, e, P, Mm, T, W;
  const double* Co() const { return C.data(); }
  const double* Cv() const { return C.data() + i64{no} * N; }
  double d(int i, int a) const { return e[no + a] - e[i]; }

  // Full nv x nv or no x no symmetric matrix into the vv or oo block of X.
  void put(Mat& X, const Mat& A, bool virt, double f, bool add) const {
    // Only the lower triangle of A is read, so A has to be symmetric already. The virtual-occupied
    // block of X is never touched here, and without add the old contents of the chosen block are
    // dropped.
    const int n = virt ? nv : no, o = virt ? no : 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        double& x = X[tri(o + p, o + q)];
        x = (add ? x : 0.0) + f * A[p + i64{q} * n];
      }
  }
  // MO blocks of a packed AO matrix F: Cl^T F Cr.
  Mat block(const Mat& F, bool lv, bool rv) const {
    // Transforms one side at a time through an N x mr intermediate. With lv set and rv clear the
    // result is nv x no, laid out like a singles block, and can be added to one element by
    // element.
    const int ml = lv ? nv : no, mr = rv ? nv : no;
    Mat w(i64{N} * mr), out(i64{ml} * mr);
    mat_mult_blocked(F.data(), rv ? Cv() : Co(), w.data(), N, N, mr, 1.0, 0.0, 0, 1, 1);
    mm(lv ? Cv() : Co(), w.data(), out.data(), ml, N, mr, 1.0, 0.0, -1, 1);
    return out;
  }
  // Packed AO matrix C Q C^T of the packed MO matrix Q (+ occ on the first
  // occ diagonal elements).
  Mat to_ao(const Mat& Q, int occ) const {
    // Unpacking puts a stored virtual-occupied element on both sides of the diagonal, so the AO
    // result includes the pair and its transpose without a factor of two.
    Mat full(i64{N} * N), w(i64{N} * N), out(i64{N} * (N + 1) / 2);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) full[p + i64{q} * N] = Q[tri(p, q)];
    for (int i = 0; i < occ; ++i) full[i + i64{i} * N] += 1.0;
    mm(C.data(), full.data(), w.data(), N, N, N, 1.0, 0.0, 1, 1);
    mat_mult_blocked(w.data(), C.data(), out.data(), N, N, N, 1.0, 0.0, 1, -1, 0);
    return out;
  }
  // Symmetric AO matrix C_v X C_o^T + C_o X^T C_v^T of an nv x no block.
  Mat pair_density(const double* X) const {
    // Neither product is symmetric alone. The second call adds the transpose of the first (beta =
    // 1), and only their sum can be held as a packed triangle.
    Mat w(i64{N} * no), out(i64{N} * (N + 1) / 2);
    mm(Cv(), X, w.data(), N, nv, no, 1.0, 0.0, 1, 1);
    mat_mult_blocked(w.data(), Co(), out.data(), N, no, N, 1.0, 0.0, 1, -1, 0);
    mat_mult_blocked(Co(), w.data(), out.data(), N, no, N, 1.0, 1.0, 1, -1, 0);
    return out;
  }
};

// State shared by the response calls of the stage: the record names, the settings and one Spin per
// orbital set. The matrices in it are filled on the master only, while the sizes are set on every
// process.
struct Stage {
  const scf_data_rec& scf;
  const functional_rec& functional;
  corr_tddft_response_records rr;
  corr_tddft_response_settings rs;
  std::vector<Spin> spins;
  int N = 0;
  // U is the length of one packed N x N matrix, L the number of occupied-virtual pairs summed over
  // the spins held.
  i64 U = 0, L = 0;

  const char* in_rec(std::size_t q) const { return q == 0 ? rec::td_Xa : rec::td_Xb; }
  const char* out_rec(std::size_t q) const { return q == 0 ? rec::td_Ya : rec::td_Yb; }

  // Collective: the response (or second-order term) of one density per spin
  // given on the master; returns the packed response matrices (master).
  std::vector<Mat> respond(const std::vector<Mat>& dens, bool second,
                           const char* const* fit_out) {
    // The densities pass through records: the master writes them, every process joins the
    // collective build, and the master reads the results back. Each call overwrites the input and
    // output records of the one before.
    if (run_state.master)
      for (std::size_t q = 0; q < spins.size(); ++q) rec_write(in_rec(q), 0, dens[q].data(), 8 * U);
    // Working on a copy keeps the fit output names of one call from carrying over into the next.
    corr_tddft_response_records r = rr;
    for (int k = 0; k < 4; ++k) r.fit_out[k] = fit_out ? fit_out[k] : nullptr;
    rs.count = 1;
    if (second)
      corr_tddft_xc_second_order(r, rs, functional);
    else
      corr_tddft_response_matrices(r, rs, functional);
    std::vector<Mat> F(spins.size(), Mat(U));
    if (run_state.master)
      for (std::size_t q = 0; q < spins.size(); ++q) rec_read(out_rec(q), 0, F[q].data(), 8 * U);
    return F;
  }
};

// Master: copies Nfit doubles of the four first fit vectors into slot
// `slot` of the fit records (alpha, beta; the beta record only for the
// coefficients or potentials that exist).
void copy_fit(int nfit, int slot, int from) {
  // The source records are reused by later responses, so this has to run before the next call that
  // writes them. A from of 2 copies only fa and fb, and 0 copies all four.
  if (!run_state.master) return;
  const char* src[4] = {rec::td_dax, rec::td_dbx, rec::td_fax, rec::td_fbx};
  const char* dst[4] = {rec::da, rec::db, rec::fa, rec::fb};
  std::vector<double> v(nfit);
  for (int k = from; k < 4; ++k) {
    rec_read(src[k], 0, v.data(), 8 * i64{nfit});
    rec_write(dst[k], 8 * i64{slot} * nfit, v.data(), 8 * i64{nfit});
  }
}

} // namespace

// The stage builds T and W from the state's vector, collects the Z-vector right-hand side from
// three responses, solves for Z iteratively, and runs a last response with the relaxed density to
// complete W. Matrix algebra stays on the master, but every process must reach each respond and
// solver call in the same order.
void corr_tddft_gradient_stage(const scf_data_rec& scf, const functional_rec& functional,
                               const corr_tddft_response_records& base, double omega, int Kmax) {
  const bool master = run_state.master != 0;
  const bool closed = scf.restrict_ != 0;
  const int N = scf.nbasis, nfit = scf.nfit;
  const i64 U = i64{N} * (N + 1) / 2;
  const char* timers[] = {"Response Equations", "Coulomb-type Integrals", "Numerical Integration",
                          "Matrix Multiply"};
  for (const char* t : timers) timer_op(t, '0');
  timer_op(timers[0], '-');
  Stage st{scf, functional, base, {}, {}, N, U, 0};
  st.rs.cut = scf.cutij[0];
  st.rs.shift = scf.vcut[0];
  st.rs.invert = scf.invert;
  st.rs.closed = closed ? 1 : 0;
  st.rs.four = scf.four;
  // A closed shell keeps one Spin and L counts its pairs once; the other spin enters at the end as
  // a factor of two. The running L gives each block its offset.
  for (int q = 0; q < (closed ? 1 : 2); ++q) {
    Spin s;
    s.N = N;
    s.no = q == 0 ? scf.na : scf.nb;
    s.nv = N - s.no;
    s.off = st.L;
    st.L += i64{s.no} * s.nv;
    st.spins.push_back(s);
  }
  const i64 L = st.L;
  // The order has to match sizes below, since both are walked with the same index.
  const char* records[] = {rec::td_Wa, rec::td_Wb, rec::td_Y,   rec::td_X,
                           rec::td_Xa, rec::td_Xb, rec::td_Ya,  rec::td_Yb,
                           rec::td_dax, rec::td_dbx, rec::td_fax, rec::td_fbx};
  if (master) {
    std::printf("\n Energy Gradient for the selected state, E=%11.8lf\n", omega);
    const i64 sizes[] = {U, U, L, L, U, U, U, U, nfit, nfit, nfit, nfit};
    for (int r = 0; r < 12; ++r) rec_alloc(records[r], 8 * sizes[r]);
    std::vector<double> xi(L);
    rec_read(rec::td_XI, 0, xi.data(), 8 * L);
    for (Spin& s : st.spins) {
      const i64 n2 = i64{N} * N;
      s.C.resize(n2);
      s.e.resize(N);
      const bool a = &s == &st.spins[0];
      rec_read(a ? rec::Ca : rec::Cb, 0, s.C.data(), 8 * n2);
      rec_read(a ? rec::ea : rec::eb, 0, s.e.data(), 8 * i64{N});
      const int no = s.no, nv = s.nv;
      s.P.resize(i64{nv} * no);
      s.Mm.resize(i64{nv} * no);
      for (int i = 0; i < no; ++i)
        for (int v = 0; v < nv; ++v) {
          // Undoes the scaling of the stored vector, which needs a positive d for the root and the
          // division. With x = 0.5, d = 0.25 and omega = 0.2, P is 0.25 and Mm is 0.2.
          const double x = xi[s.off + i64{i} * nv + v], d = s.d(i, v);
          s.P[v + i64{i} * nv] = x * std::sqrt(d);
          s.Mm[v + i64{i} * nv] = omega * x / std::sqrt(d);
        }
      // Unrelaxed difference density and the first energy-weighted terms.
      s.T.assign(U, 0.0);
      s.W.assign(U, 0.0);
      Mat vv(i64{nv} * nv), oo(i64{no} * no);
      // The virtual block is (P P^T + M M^T) / 2 and the occupied block -(P^T P + M^T M) / 2.
      // Their traces cancel, so the excitation leaves the number of electrons unchanged.
      mm(s.P.data(), s.P.data(), vv.data(), nv, no, nv, 0.5, 0.0, 1, -1);
      mm(s.Mm.data(), s.Mm.data(), vv.data(), nv, no, nv, 0.5, 1.0, 1, -1);
      mm(s.P.data(), s.P.data(), oo.data(), no, nv, no, -0.5, 0.0, -1, 1);
      mm(s.Mm.data(), s.Mm.data(), oo.data(), no, nv, no, -0.5, 1.0, -1, 1);
      s.put(s.T, vv, true, 1.0, false);
      s.put(s.T, oo, false, 1.0, false);
      Mat Mp(i64{nv} * no);
      for (int i = 0; i < no; ++i)
        for (int v = 0; v < nv; ++v) {
          const i64 k = v + i64{i} * nv;
          // This combination vanishes for a pair whose d equals omega. In the example above it is
          // 0.25 * 0.25 - 0.2 * 0.2 = 0.0225.
          Mp[k] = s.d(i, v) * s.P[k] - omega * s.Mm[k];
        }
      // Both orders of the product are added because put reads one triangle and needs a symmetric
      // block.
      mm(s.P.data(), Mp.data(), vv.data(), nv, no, nv, 0.25, 0.0, 1, -1);
      mm(Mp.data(), s.P.data(), vv.data(), nv, no, nv, 0.25, 1.0, 1, -1);
      mm(s.P.data(), Mp.data(), oo.data(), no, nv, no, 0.25, 0.0, -1, 1);
      mm(Mp.data(), s.P.data(), oo.data(), no, nv, no, 0.25, 1.0, -1, 1);
      s.put(s.W, vv, true, 1.0, false);
      s.put(s.W, oo, false, 1.0, false);
      // Only the occupied-occupied and virtual-virtual elements are changed; the mixed block is
      // still zero and is assigned after the first-order response.
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q)
          if ((p < no) == (q < no)) s.W[tri(p, q)] -= 0.5 * (s.e[p] + s.e[q]) * s.T[tri(p, q)];
    }
  }
  std::vector<Mat> dens(st.spins.size(), Mat(U));
  Mat rhs(master ? L : 0);
  // Transition density (X + Y) and its second-order XC term.
  if (master)
    for (std::size_t q = 0; q < st.spins.size(); ++q) {
      dens[q] = st.spins[q].pair_density(st.spins[q].P.data());
      // Slot 2 of the density record, behind two packed matrices of U doubles that are written at
      // the end of the stage.
      rec_write(q == 0 ? rec::Da : rec::Db, 8 * 2 * U, dens[q].data(), 8 * U);
    }
  const char* fit[4] = {rec::td_dax, rec::td_dbx, rec::td_fax, rec::td_fbx};
  std::vector<Mat> F = st.respond(dens, true, fit);
  copy_fit(nfit, 3, 2);
  if (master)
    for (Spin& s : st.spins) {
      const std::size_t q = &s - &st.spins[0];
      const Mat oo = s.block(F[q], false, false), vo = s.block(F[q], true, false);
      s.put(s.W, oo, false, -0.25, true);
      // This assignment starts the right-hand side; the two later responses add to it.
      for (i64 k = 0; k < i64{s.nv} * s.no; ++k) rhs[s.off + k] = 0.5 * vo[k];
    }
  // First-order response of the transition density.
  F = st.respond(dens, false, fit);
  copy_fit(nfit, 2, 0);
  if (master)
    for (Spin& s : st.spins) {
      const std::size_t q = &s - &st.spins[0];
      const int no = s.no, nv = s.nv;
      const Mat oo = s.block(F[q], false, false), vv = s.block(F[q], true, true);
      Mat t(i64{nv} * no);
      // t becomes vv P - P oo and goes into the right-hand side. It is then overwritten with -P oo
      // / 2, which fills the mixed block of W.
      mm(vv.data(), s.P.data(), t.data(), nv, nv, no, 1.0, 0.0, 1, 1);
      mm(s.P.data(), oo.data(), t.data(), nv, no, no, -1.0, 1.0, 1, 1);
      vec_axpy(rhs.data() + s.off, t.data(), i64{nv} * no, 1.0);
      mm(s.P.data(), oo.data(), t.data(), nv, no, no, -0.5, 0.0, 1, 1);
      for (int i = 0; i < no; ++i)
        for (int v = 0; v < nv; ++v) s.W[tri(no + v, i)] = t[v + i64{i} * nv];
    }
  // Response of the unrelaxed difference density.
  if (master)
    for (std::size_t q = 0; q < st.spins.size(); ++q) dens[q] = st.spins[q].to_ao(st.spins[q].T, 0);
  F = st.respond(dens, false, nullptr);
  if (master) {
    for (Spin& s : st.spins) {
      const std::size_t q = &s - &st.spins[0];
      const Mat vo = s.block(F[q], true, false);
      vec_axpy(rhs.data() + s.off, vo.data(), i64{s.nv} * s.no, 2.0);
    }
    rec_write(rec::td_Y, 0, rhs.data(), 8 * L);
  }
  // Z-vector equations (A + B) x = -rhs.
  const char* zrec[] = {rec::td_H, rec::td_XY, rec::td_E0, rec::td_YK, rec::td_XK};
  if (master) {
    // Room for Kmax + 1 trial vectors and as many products. The lower bound of one element avoids
    // an empty record.
    const i64 sizes[] = {i64{Kmax} * Kmax, i64{Kmax}, L, (Kmax + 1) * L, (Kmax + 1) * L};
    for (int r = 0; r < 5; ++r) rec_alloc(zrec[r], 8 * std::max<i64>(sizes[r], 1));
  }
  scf_rotation_step(rec::td_E0, nullptr, rec::ea, rec::eb, 0, N, 0.1, scf.na, scf.nb,
                    closed ? 1 : 0, 0);
  const lri_krylov_records kr{rec::td_X, rec::td_Y, rec::td_XK, rec::td_YK,
                              rec::td_E0, rec::td_H, rec::td_XY};
  const double threshold = scf.convergence[0];
  double rnorm = 0.0;
  int old_count = 0, new_count = 0;
  // With both counters at zero this call starts the solve. Afterwards old_count is the number of
  // vectors already handled and new_count the number of trial vectors whose products are still
  // needed.
  lri_krylov_subspace_solver(kr, nullptr, &rnorm, &threshold, nullptr, &old_count, &new_count, 1,
                             static_cast<int>(L));
  std::vector<double> x(master ? L : 0), y(master ? L : 0);
  // The loop ends when no new vector is asked for, or when the next ones would exceed Kmax. With
  // Kmax = 20, old_count = 20 and new_count = 1 it stops with new_count still positive, which the
  // check after the loop reports.
  while (new_count > 0 && old_count + new_count <= Kmax) {
    for (int k = old_count; k < old_count + new_count; ++k) {
      if (master) {
        rec_read(rec::td_XK, 8 * k * L, x.data(), 8 * L);
        for (std::size_t q = 0; q < st.spins.size(); ++q)
          dens[q] = st.spins[q].pair_density(x.data() + st.spins[q].off);
      }
      // Every process has to take part in this response, so the others may leave the pass only
      // after it.
      F = st.respond(dens, false, nullptr);
      if (!master) continue;
      for (Spin& s : st.spins) {
        const std::size_t q = &s - &st.spins[0];
        const Mat vo = s.block(F[q], true, false);
        for (int i = 0; i < s.no; ++i)
          for (int v = 0; v < s.nv; ++v) {
            const i64 k2 = v + i64{i} * s.nv;
            // The product with A + B is the two-electron response plus the orbital-energy
            // difference times the trial vector.
            y[s.off + k2] = vo[k2] + s.d(i, v) * x[s.off + k2];
          }
      }
      rec_write(rec::td_YK, 8 * k * L, y.data(), 8 * L);
    }
    lri_krylov_subspace_solver(kr, nullptr, &rnorm, &threshold, nullptr, &old_count, &new_count,
                               1, static_cast<int>(L));
    if (master) {
      std::printf(" iter=%2d: g=%10.8lf\n", old_count, rnorm);
      std::fflush(stdout);
    }
  }
  // A solve stopped by the subspace limit with residuals still open leaves
  // no gradient (the counters are the same on every process).
  if (new_count > 0) {
    if (master)
      std::printf("\n TDDFT gradient: the Z-vector equations are not converged (residual %.1e)"
                  " after the subspace limit Kmax = %d; ask for more states (state=N,...) or a"
                  " looser convergence\n",
                  rnorm, Kmax);
    run_stop_all();
  }
  if (master)
    for (int r = 4; r >= 0; --r) rec_free(zrec[r]);
  // Relaxation: the vo block of T takes Z / 2.
  if (master) {
    rec_read(rec::td_X, 0, x.data(), 8 * L);
    for (Spin& s : st.spins)
      for (int i = 0; i < s.no; ++i)
        for (int v = 0; v < s.nv; ++v) {
          // Half of z is stored because unpacking mirrors it: z = 0.02 puts 0.01 at (a, i) and
          // 0.01 at (i, a). The matching term of W is weighted with the occupied orbital energy.
          const double z = x[s.off + v + i64{i} * s.nv];
          s.T[tri(s.no + v, i)] = 0.5 * z;
          s.W[tri(s.no + v, i)] -= 0.5 * s.e[i] * z;
        }
    for (std::size_t q = 0; q < st.spins.size(); ++q) dens[q] = st.spins[q].to_ao(st.spins[q].T, 0);
  }
  // T now includes the relaxation, so this response supplies both the last occupied term of W and
  // the fit vectors kept in slot 1.
  F = st.respond(dens, false, fit);
  copy_fit(nfit, 1, 0);
  if (master) {
    Mat Wtot(U, 0.0), Dtot(U, 0.0);
    for (Spin& s : st.spins) {
      const std::size_t q = &s - &st.spins[0];
      const Mat oo = s.block(F[q], false, false);
      s.put(s.W, oo, false, -1.0, true);
      Mat Wq = s.W;
      // The ground-state part enters as minus the occupied orbital energies on the diagonal,
      // applied to a copy so that s.W keeps the excited-state terms alone.
      for (int i = 0; i < s.no; ++i) Wq[tri(i, i)] -= s.e[i];
      vec_axpy(Wtot.data(), s.to_ao(Wq, 0).data(), U, closed ? 2.0 : 1.0);
      // Adding 1 on the occupied diagonal turns the relaxed difference density into the full
      // excited-state density of this spin. The zero matrix with the same occupation gives the
      // ground-state density for slot 1.
      const Mat Dq = s.to_ao(s.T, s.no);
      const char* drec = q == 0 ? rec::Da : rec::Db;
      rec_write(drec, 0, Dq.data(), 8 * U);
      vec_axpy(Dtot.data(), Dq.data(), U, closed ? 2.0 : 1.0);
      const Mat D0 = s.to_ao(Mat(U, 0.0), s.no);
      rec_write(drec, 8 * U, D0.data(), 8 * U);
    }
    rec_write(rec::W, 0, Wtot.data(), 8 * U);
    rec_write(rec::D, 0, Dtot.data(), 8 * U);
    for (int r = 11; r >= 0; --r) rec_free(records[r]);
  }
  timer_op(timers[0], '+');
  for (const char* t : timers) timer_op(t, 'r');
}

} // namespace talvero
