// Relaxed density and gradient quantities of the local-fit MP2.
#include "correlation/local/local_fit_mp2_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "correlation/local/local_fit_exchange_kernels.hpp"
#include "correlation/local/local_fit_mp2.hpp"
#include "correlation/local/local_fit_mp2_records.hpp"
#include "correlation/mp2/rimp2_gradient.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "scf/response/krylov_subspace_solver.hpp"
#include "scf/steps/scf_step_algebra.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Sizes and records of one run.
struct Run {
  const lri_le_mp2_gradient_args& a;
  bool robust = false;
  int N = 0, M = 0, no = 0, nc = 0, v = 0;
  Vec C, e; // orbitals and energies on every process
};

void master_zero(const char* name, i64 n) {
  if (!run_state.master || n <= 0) return;
  const Vec z(static_cast<std::size_t>(n), 0.0);
  rec_write(name, 0, z.data(), 8 * n);
}

// Coulomb build of the packed density in "Da": "D" = 2 "Da" and "ri.Jnn"
// = J["D"], J_x = sum_y (x|y) D_y with the integrals of the fit.
void coulomb_build(const Run& r) {
  const lri_le_mp2_gradient_args& a = r.a;
  timer_op("Coulomb Matrix", '-');
  if (run_state.master) {
    Vec d(static_cast<std::size_t>(std::max<i64>(lfx_tri(r.N), 1)));
    rec_read(a.Da, 0, d.data(), 8 * lfx_tri(r.N));
    for (double& x : d) x *= 2.0;
    rec_write(a.D, 0, d.data(), 8 * lfx_tri(r.N));
  }
  lri_fit_density_pair_fit(a.layout, a.values, a.D, rec::dm, 1);
  if (r.robust) {
    ri_fit_density_projection(a.layout3, a.values3, a.D, rec::vm, 1);
    lri_metric_times_vectors(a.metric, rec::dm, rec::vm, r.M, 1, -1.0, 1.0);
    ri_coulomb_from_fit_vectors(a.layout3, a.values3, rec::ri_Jnn, rec::dm, 1);
    lri_coulomb_from_pair_fit(a.layout, a.values, rec::ri_Fnn, rec::vm, 1);
    if (run_state.master) {
      Vec j(static_cast<std::size_t>(std::max<i64>(lfx_tri(r.N), 1))), f(j.size());
      rec_read(rec::ri_Jnn, 0, j.data(), 8 * lfx_tri(r.N));
      rec_read(rec::ri_Fnn, 0, f.data(), 8 * lfx_tri(r.N));
      for (std::size_t x = 0; x < j.size(); ++x) j[x] += f[x];
      rec_write(rec::ri_Jnn, 0, j.data(), 8 * lfx_tri(r.N));
    }
  } else {
    lri_metric_times_vectors(a.metric, rec::dm, rec::vm, r.M, 1, 1.0, 0.0);
    lri_coulomb_from_pair_fit(a.layout, a.values, rec::ri_Jnn, rec::vm, 1);
  }
  timer_op("Coulomb Matrix", '+');
}

// C^T ("ri.Jnn" C_o + "ri.Fna") (N x no) on every process.
Vec occupied_fock(const Run& r) {
  const int N = r.N, no = r.no;
  const Vec jp = lfx_read_shared(rec::ri_Jnn, lfx_tri(N));
  Vec F = lfx_read_shared(rec::ri_Fna, i64(N) * no);
  Vec J(static_cast<std::size_t>(std::max<i64>(i64(N) * N, 1)));
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) J[p + i64(N) * q] = jp[lfx_packed(p, q)];
  Vec G(static_cast<std::size_t>(std::max<i64>(i64(N) * no, 1)), 0.0);
  if (no > 0 && N > 0) {
    mat_mult_blocked(J.data(), r.C.data(), F.data(), N, N, no, 1.0, 1.0, 1, 1, 1);
    mat_mult_blocked(r.C.data(), F.data(), G.data(), N, N, no, 1.0, 0.0, -1, 1, 1);
  }
  return G;
}

// "ri.Fna" = -K["Da"] C_o for a packed AO density "Da" of the form
// Dna C_o^T + C_o Dna^T ("ri.Dna" = T, N x no): the exchange-type product
// of the occupied half transforms with those of the trial columns.
void trial_exchange(const Run& r) {
  const lri_le_mp2_gradient_args& a = r.a;
  timer_op("Transformation (m|nn) -> (m|no)", '-');
  lri_half_transform_pair_fit(rec::Pmna, a.layout, a.values, rec::ri_Dna, 0, r.no);
  if (r.robust) ri_transform_first_index(rec::Qmna, a.layout3, a.values3, rec::ri_Dna, 0, r.no);
  timer_op("Transformation (m|nn) -> (m|no)", '+');
  timer_op("Exchange Matrix", '-');
  if (r.robust) {
    lri_exchange_response_robust(rec::ri_Fna, a.Ca, rec::Rmna, rec::Qmna, rec::Smna, rec::Pmna,
                                 a.metric, r.no);
    rec_free(rec::Qmna);
  } else {
    lri_exchange_response_fitted(rec::ri_Fna, a.Ca, rec::Smna, rec::Pmna, a.metric, r.no);
  }
  rec_free(rec::Pmna);
  timer_op("Exchange Matrix", '+');
}

// The trial density of the ov vector in "ri.X": "ri.Dna" = C_v x / 2, "Da"
// = its symmetric AO density, "ri.Jnn" = J[2 "Da"] and "ri.Fna" =
// -K["Da"] C_o.
void trial_fock(const Run& r) {
  ri_rec_three_product(rec::ri_X, 0, r.a.Ca, r.a.Da, rec::ri_Dna, r.N, r.no, 0.5);
  coulomb_build(r);
  trial_exchange(r);
}

// Trial vectors of the response equations: at most kTrials, of which the
// last never gets a product.
constexpr int kTrials = 25;

// Orbital-Hessian product of the trial vector k of "ri.XK" into slot k of
// "ri.YK": (H x)_ak = (e_a - e_k) x_ak + 2 (C_v^T G[Q] C_o)_ak, G = 2 J -
// K, Q = (C_v x C_o^T + C_o x^T C_v^T) / 2.
void hessian_product(const Run& r, int k) {
  const i64 nov = i64(r.no) * r.v, off = k * nov;
  ri_rec_three_product(rec::ri_XK, off, r.a.Ca, r.a.Da, rec::ri_Dna, r.N, r.no, 0.5);
  coulomb_build(r);
  trial_exchange(r);
  if (run_state.master && nov > 0) {
    const Vec zero(static_cast<std::size_t>(nov), 0.0);
    rec_write(rec::ri_YK, 8 * off, zero.data(), 8 * nov);
  }
  ri_rec_ov_block(rec::ri_YK, rec::ri_Fna, rec::ri_Jnn, r.a.Ca, r.N, r.no, off, 2.0);
  ri_rec_add_orbital_energy_term(rec::ri_YK, rec::ri_XK, r.a.ea, r.no, r.v, off);
}

// The z-vector equations H x = b by the record-based subspace solver
// (preconditioned by the shifted orbital-energy differences), the solution
// left in "ri.X". A solve that still adds trial vectors when their products
// reach kTrials - 1 stops the run: its solution is not used.
void response_solve(const Run& r, const Vec& b, double conv) {
  const int n = r.no * r.v;
  if (run_state.master) {
    Vec z(static_cast<std::size_t>(std::max(n, 1)), 0.0);
    for (int q = 0; q < n; ++q) z[q] = -b[q];
    rec_write(rec::ri_Z, 0, z.data(), 8 * i64(z.size()));
    rec_write(rec::ri_X, 0, Vec(z.size(), 0.0).data(), 8 * i64(z.size()));
  }
  scf_rotation_step(rec::ri_A, nullptr, r.a.ea, nullptr, 0, r.N, 0.1, r.no, r.no, 1, 0);
  const lri_krylov_records kr{rec::ri_X, rec::ri_Z, rec::ri_XK, rec::ri_YK,
                              rec::ri_A, rec::ri_XY, rec::ri_XZ};
  double rnorm = 0.0;
  int known = 0, added = 0;
  if (n > 0) lri_krylov_subspace_solver(kr, nullptr, &rnorm, &conv, nullptr, &known, &added, 1, n);
  if (run_state.master) std::printf("\n HF response:\n");
  timer_op("HF response", '-');
  while (added > 0 && known < kTrials - 1) {
    hessian_product(r, known);
    lri_krylov_subspace_solver(kr, nullptr, &rnorm, &conv, nullptr, &known, &added, 1, n);
    const double seconds = timer_op("HF response", 't');
    if (run_state.master) {
      std::printf(" it=%2d: g=%12.8lf, time=%7.1lf\n", known, rnorm, seconds);
      std::fflush(stdout);
    }
  }
  timer_op("HF response", '+');
  timer_op("HF response", 'r');
  if (added > 0) {
    if (run_state.master) {
      std::printf("\n HF response not converged within %d trial vectors (residual %.2e):"
                  " no gradient is reported\n",
                  kTrials - 1, rnorm);
      std::fflush(stdout);
    }
    run_stop_all();
  }
}

// The orbital Lagrangian L = C^T Y, Y (AO x MO) from the amplitude
// contractions: virtual columns sum_i (P|m i) P_i + C_mi Q_i over the
// occupied half transforms, occupied columns the contraction of their
// virtual back transforms with the stored integrals and the pair fit.
Vec lagrangian(const Run& r) {
  const lri_le_mp2_gradient_args& a = r.a;
  const int N = r.N, no = r.no, v = r.v;
  master_zero(rec::ri_Ya, i64(N) * N);
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  if (r.robust)
    ri_ov_transform_sliced(rec::Pmva, rec::Pmna, rec::Rmna, a.Ca, rec::ri_Ya, no, no, v);
  ri_ov_transform_sliced(rec::Qmva, rec::Qmna, rec::Smna, a.Ca, rec::ri_Ya, no, no, v);
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  timer_op("Transformation (m|no) -> (m|nn)", '-');
  if (r.robust) ri_contract_three_index_gamma(rec::Pmna, a.layout3, a.values3, rec::ri_Ya, 0, no);
  lri_contract_local_coefficients(rec::Qmna, a.layout, a.values, rec::ri_Ya, 0, no);
  timer_op("Transformation (m|no) -> (m|nn)", '+');
  rec_free(rec::Qmna);
  if (r.robust) rec_free(rec::Pmna);
  const Vec Y = lfx_read_shared(rec::ri_Ya, i64(N) * N);
  Vec L(static_cast<std::size_t>(std::max<i64>(i64(N) * N, 1)), 0.0);
  if (N > 0) mat_mult_blocked(r.C.data(), Y.data(), L.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  return L;
}

// "ri.Fna" = -K["Da"] C_o of the packed AO density "Da" = C P C^T, "ri.Dna"
// = C P: the occupied-by-all slices (P|q i) back-transformed with "ri.Dna"
// and contracted with the stored integrals and the pair fit ("Rmaa",
// "Rmva" hold R - M S, plain fit M S).
void density_exchange(const Run& r) {
  const lri_le_mp2_gradient_args& a = r.a;
  const int N = r.N, no = r.no, v = r.v;
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  if (r.robust) {
    ri_back_transform_second_index(rec::Smaa, rec::Pmna, rec::Rmna, rec::ri_Dna, 0, no, no, 0);
    ri_back_transform_second_index(rec::Smva, rec::Pmna, rec::Pmna, rec::ri_Dna, no, no, v, 1);
  }
  ri_back_transform_second_index(rec::Rmaa, rec::Qmna, rec::Smna, rec::ri_Dna, 0, no, no, 0);
  ri_back_transform_second_index(rec::Rmva, rec::Qmna, rec::Qmna, rec::ri_Dna, no, no, v, 1);
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  timer_op("Exchange Matrix", '-');
  master_zero(rec::ri_Fna, i64(N) * no);
  if (r.robust) ri_contract_three_index_gamma(rec::Pmna, a.layout3, a.values3, rec::ri_Fna, 0, no);
  lri_contract_local_coefficients(rec::Qmna, a.layout, a.values, rec::ri_Fna, 0, no);
  if (run_state.master && i64(N) * no > 0) {
    Vec f(static_cast<std::size_t>(i64(N) * no));
    rec_read(rec::ri_Fna, 0, f.data(), 8 * i64(N) * no);
    for (double& x : f) x = -x;
    rec_write(rec::ri_Fna, 0, f.data(), 8 * i64(N) * no);
  }
  timer_op("Exchange Matrix", '+');
  rec_free(rec::Qmna);
  if (r.robust) rec_free(rec::Pmna);
}

// Packed symmetric N x N of a dense matrix (mean of the two triangles).
Vec pack_sym(const Vec& A, int n) {
  Vec p(static_cast<std::size_t>(std::max<i64>(lfx_tri(n), 1)));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[lfx_packed(i, j)] = 0.5 * (A[i + i64(n) * j] + A[j + i64(n) * i]);
  return p;
}

// The work memory this process needs at least: the response products, the
// largest of the batched three-index steps, hold the rows of four records
// (two of the plain fit) for one orbital, in three quarters of the space.
double work_need(const Run& r) {
  const double LS = static_cast<double>(lfx_row_functions(rec::Smna).size());
  const double LR = r.robust ? static_cast<double>(lfx_row_functions(rec::Rmna).size()) : 0.0;
  return 8.0 * 2.0 * r.M * (LS + LR) / 0.75 + 65536.0;
}

} // namespace

void lri_le_mp2_gradient_densities(const lri_le_mp2_gradient_args& a) {
  const int N = a.nbf, M = a.nfit, no = a.na, nc = a.ncore, v = a.nbf - a.na;
  const i64 NN = i64(N) * N, P = std::max<i64>(lfx_tri(N), 1), nov = std::max<i64>(i64(no) * v, 1);
  const Run r{a, a.layout3 != nullptr, N, M, no, nc, v, lfx_read_shared(a.Ca, NN),
              lfx_read_shared(a.ea, N)};
  {
    // The batched three-index steps need room for one orbital at least.
    std::int64_t bytes_left = 0;
    mem(&bytes_left, 0, 'm');
    const double need = work_need(r), left = static_cast<double>(bytes_left);
    double short_of = need > left ? 1.0 : 0.0;
    message(&short_of, 1, MSG_DOUBLE, 0, '+');
    message(&short_of, 1, MSG_DOUBLE, 0, 'b');
    if (short_of > 0.0) {
      if (run_state.master)
        std::printf("\n local-fit MP2 gradient: its three-index work needs %.1lf MB of work"
                    " memory per process, %.1lf MB are left; raise the memory setting\n",
                    need / 1048576.0, left / 1048576.0);
      run_stop_all();
    }
  }
  timer_op("Transformation (m|vo) -> (m|no)", '0');
  timer_op("Transformation (m|no) -> (m|nn)", '0');
  timer_op("Coulomb Matrix", '0');
  timer_op("HF response", '0');

  // Work records of the master, freed in reverse order at the end.
  const struct {
    const char* name;
    i64 size;
  } work[] = {{rec::ri_Ya, std::max<i64>(NN, 1)}, {rec::ri_Da, P},     {rec::ri_Wa, P},
              {rec::ri_D0a, 2 * P},               {rec::ri_D0, 2 * P}, {rec::ri_X, nov},
              {rec::ri_Z, nov},                   {rec::ri_A, nov},
              {rec::ri_XK, kTrials * nov},        {rec::ri_YK, kTrials * nov},
              {rec::ri_XY, kTrials * kTrials},    {rec::ri_XZ, kTrials},                  {rec::ri_Fnn, P},    {rec::ri_Jnn, P},
              {rec::ri_Fna, std::max<i64>(NN, 1)}, {rec::ri_Dna, std::max<i64>(NN, 1)},
              {rec::dm, std::max<i64>(2 * i64(M), 1)}, {rec::vm, std::max<i64>(3 * i64(M), 1)}};
  if (run_state.master)
    for (const auto& w : work) rec_alloc(w.name, 8 * w.size);

  // Occupied-by-occupied slices of the pair fit and, robust form, of the
  // stored integrals; these and the occupied-virtual ones become R - M S
  // (plain fit: M S) for the exchange-type products of densities.
  timer_op("Transformation (m|no) -> (m|vo)", '-');
  ri_transform_second_index(rec::Smaa, rec::Smna, a.Ca, 0, no, no);
  if (r.robust) {
    ri_transform_second_index(rec::Rmaa, rec::Rmna, a.Ca, 0, no, no);
    lri_slices_metric_axpby(rec::Rmaa, rec::Smaa, a.metric, M, no, no, -1.0, 1.0);
    lri_slices_metric_axpby(rec::Rmva, rec::Smva, a.metric, M, v, no, -1.0, 1.0);
  } else {
    lri_slices_metric_axpby(rec::Rmaa, rec::Smaa, a.metric, M, no, no, 1.0, 0.0);
    lri_slices_metric_axpby(rec::Rmva, rec::Smva, a.metric, M, v, no, 1.0, 0.0);
  }
  timer_op("Transformation (m|no) -> (m|vo)", '+');

  // Unrelaxed MP2 density, energy-weighted density and right-hand side.
  const Vec L = lagrangian(r);
  const Vec pa = lfx_read_shared(a.pa, N);
  ri_mp2_mo_density md = ri_mp2_density_and_weighted_density(L.data(), pa.data() + nc,
                                                             pa.data() + no, r.e.data(), N, nc,
                                                             no, a.eemin);
  if (run_state.master) {
    const Vec p2 = pack_sym(md.P2, N);
    rec_write(rec::ri_Da, 0, p2.data(), 8 * lfx_tri(N));
  }
  ri_rec_packed_sandwich(rec::ri_Da, a.Ca, rec::ri_Dna, a.Da, N);
  coulomb_build(r);
  density_exchange(r);
  {
    const Vec G = occupied_fock(r);
    for (int k = 0; k < no; ++k) {
      for (int b = 0; b < v; ++b) md.Z[b + i64(v) * k] += 2.0 * G[no + b + i64(N) * k];
      for (int m = 0; m < no; ++m) md.W2[m + i64(N) * k] += G[m + i64(N) * k];
    }
  }

  // Orbital response.
  response_solve(r, md.Z, a.conv);

  // Relaxed densities: the response's Fock-type product joins the
  // energy-weighted density, the solution and the SCF occupation the
  // density.
  trial_fock(r);
  {
    const Vec G = occupied_fock(r);
    for (int k = 0; k < no; ++k)
      for (int m = 0; m < no; ++m) md.W2[m + i64(N) * k] -= G[m + i64(N) * k];
  }
  if (run_state.master) {
    const Vec w2 = pack_sym(md.W2, N);
    rec_write(rec::ri_Wa, 0, w2.data(), 8 * lfx_tri(N));
  }
  ri_rec_mo_density_denominators(rec::ri_Da, rec::ri_Wa, rec::ri_X, a.ea, N, no, 0);
  ri_rec_packed_similarity(rec::ri_Wa, a.W, a.Ca, N, 0, -1.0);
  ri_rec_packed_sandwich_accumulate(rec::ri_Da, a.Ca, a.Da, 0.5, a.D, 1.0, N, 0);
  if (run_state.master) {
    // SCF densities: first blocks of "ri.D0a" (C_o C_o^T) and "ri.D0"
    // (twice that); second block of "ri.D0" = 2 "D" - first block, and the
    // first block of "ri.D0a" becomes 2 "Da" - C_o C_o^T = D2 / 2.
    Vec d0(static_cast<std::size_t>(P), 0.0), d(static_cast<std::size_t>(P)),
        h(static_cast<std::size_t>(P)), two(static_cast<std::size_t>(2 * P));
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        double s = 0.0;
        for (int k = 0; k < no; ++k) s += r.C[p + i64(N) * k] * r.C[q + i64(N) * k];
        d0[lfx_packed(p, q)] = s;
      }
    rec_read(a.D, 0, d.data(), 8 * lfx_tri(N));
    rec_read(a.Da, 0, h.data(), 8 * lfx_tri(N));
    for (i64 x = 0; x < lfx_tri(N); ++x) {
      two[x] = 2.0 * d0[x];
      two[P + x] = 2.0 * d[x] - 2.0 * d0[x];
      h[x] = 2.0 * h[x] - d0[x];
    }
    rec_write(rec::ri_D0, 0, two.data(), 8 * 2 * P);
    rec_write(rec::ri_D0a, 0, h.data(), 8 * lfx_tri(N));
  }

  // Coulomb-type three-index and two-index gradient terms of the
  // reference and relaxed densities (d the pair-fit projections of both,
  // e their fitted residuals (robust) or M d (plain fit)).
  timer_op("Coulomb Matrix", '-');
  lri_fit_density_pair_fit(a.layout, a.values, rec::ri_D0, rec::dm, 2);
  if (r.robust) {
    ri_fit_density_projection(a.layout3, a.values3, rec::ri_D0, rec::vm, 2);
    lri_metric_times_vectors(a.metric, rec::dm, rec::vm, M, 2, -1.0, 1.0);
    if (run_state.master) ri_rec_packed_rank_update(a.PMM, rec::dm, M, 2, -0.5, 1.0);
    ri_sparse3_separable_values(a.layout3, a.values3, rec::ri_D0, rec::dm, 2);
  } else {
    lri_metric_times_vectors(a.metric, rec::dm, rec::vm, M, 2, 1.0, 0.0);
    if (run_state.master) ri_rec_packed_rank_update(a.PMM, rec::dm, M, 2, 0.5, 1.0);
  }
  if (run_state.master && M > 0) {
    // vm := (e2 / 2, e1 / 2): the pair-fit term D1 e2 / 2 + D2 e1 / 2.
    Vec w(static_cast<std::size_t>(3 * i64(M)));
    rec_read(rec::vm, 0, w.data(), 8 * 2 * i64(M));
    for (int q = 0; q < M; ++q) {
      w[2 * i64(M) + q] = w[q];
      w[q] = 0.5 * w[i64(M) + q];
      w[i64(M) + q] = 0.5 * w[2 * i64(M) + q];
    }
    rec_write(rec::vm, 0, w.data(), 8 * 3 * i64(M));
  }
  lri_three_index_density_pair_fit(a.layout, a.values, rec::ri_D0, rec::vm, 2);
  timer_op("Coulomb Matrix", '+');

  // Exchange-type gradient densities of the reference and relaxed
  // densities, with the amplitude contractions, back-transformed into the
  // value records.
  timer_op("Exchange Matrix", '-');
  if (r.robust)
    lri_gradient_density3_robust(2.0, rec::Pmna, rec::Qmna, rec::Rmna, rec::Smna, a.PMM, a.metric,
                                 rec::ri_D0a, no);
  else
    lri_gradient_density3_fitted(2.0, rec::Qmna, rec::Smna, a.PMM, a.metric, rec::ri_D0a, no);
  timer_op("Exchange Matrix", '+');
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  if (r.robust) ri_back_transform_second_index(rec::Pmva, rec::Pmna, rec::Pmna, a.Ca, no, no, v, 1);
  ri_back_transform_second_index(rec::Qmva, rec::Qmna, rec::Qmna, a.Ca, no, no, v, 1);
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  timer_op("Transformation (m|no) -> (m|nn)", '-');
  if (r.robust) ri_back_transform_first_index(rec::Pmna, a.layout3, a.values3, a.Ca, 0, no, 1);
  lri_back_transform_pair_fit(rec::Qmna, a.layout, a.values, a.Ca, 0, no, 1);
  timer_op("Transformation (m|no) -> (m|nn)", '+');

  rec_free(rec::Qmna);
  if (r.robust) rec_free(rec::Pmna);
  if (!r.robust) rec_free(rec::Rmva);
  rec_free(rec::Rmaa);
  rec_free(rec::Smaa);
  if (run_state.master)
    for (int w = static_cast<int>(std::size(work)) - 1; w >= 0; --w) rec_free(work[w].name);
  for (const char* x : {rec::Qmva.text, rec::Pmva.text, rec::Rmva.text, rec::Smva.text,
                        rec::Rmna.text, rec::Smna.text})
    if (rec_exists(x)) rec_free(x);
  if (run_state.master) rec_free(a.pa);
}

namespace {

void local_fit_mp2_fit_mp2_gradient(const lri_le_mp2_driver_args& d, bool robust) {
  // The dispatcher stops open shells before the reference.
  if (d.closed == 0) run_abort();
  lri_le_mp2_args a;
  a.layout = d.layout;
  a.values = d.values;
  a.layout3 = robust ? d.layout3 : no_record;
  a.values3 = robust ? d.values3 : no_record;
  a.metric = d.metric;
  a.PMM = d.PMM;
  a.Ca = d.Ca;
  a.ea = d.ea;
  a.pa = d.pa;
  a.ncore = d.ncore;
  a.na = d.na;
  a.nbf = d.nbf;
  a.nfit = d.nfit;
  a.keep = d.gradient != 0;
  const double e2 = lri_le_mp2_energy(a);
  if (run_state.master && d.energy != nullptr) *d.energy += e2;
  if (d.gradient == 0) return;
  lri_le_mp2_gradient_args g;
  g.layout = a.layout;
  g.values = a.values;
  g.layout3 = a.layout3;
  g.values3 = a.values3;
  g.metric = a.metric;
  g.PMM = a.PMM;
  g.Ca = a.Ca;
  g.ea = a.ea;
  g.pa = a.pa;
  g.Da = d.Da;
  g.D = d.D;
  g.W = d.W;
  g.conv = d.conv;
  g.eemin = d.eemin;
  g.ncore = d.ncore;
  g.na = d.na;
  g.nbf = d.nbf;
  g.nfit = d.nfit;
  lri_le_mp2_gradient_densities(g);
}

} // namespace

void lri_le2_mp2_driver(const lri_le_mp2_driver_args& a) {
  local_fit_mp2_fit_mp2_gradient(a, true);
}

void lri_le_mp2_driver(const lri_le_mp2_driver_args& a) {
  local_fit_mp2_fit_mp2_gradient(a, false);
}

} // namespace talvero
