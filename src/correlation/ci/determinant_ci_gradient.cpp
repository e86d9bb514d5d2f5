#include "correlation/ci/determinant_ci_gradient.hpp"

#include "correlation/ci/ci_orbital_response.hpp"
#include "correlation/ci/ci_state_densities.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "correlation/mcscf/casscf.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

std::size_t sz_determinant_ci_gradient(i64 n) { return static_cast<std::size_t>(n); }

i64 pair_determinant_ci_gradient(int i, int j) { return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i; }

// Master: the packed active operator and integrals of the CI kernels from
// the full ones of the frozen-core step.
void pack_active(const mcscf_casscf_state& st, std::vector<double>& h, std::vector<double>& g) {
  const int no = st.s.no;
  const i64 v = i64(no) * (no + 1) / 2;
  h.assign(sz_determinant_ci_gradient(v), 0.0);
  g.assign(sz_determinant_ci_gradient(v * (v + 1) / 2), 0.0);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u) {
      h[sz_determinant_ci_gradient(pair_determinant_ci_gradient(t, u))] = 0.5 * (st.hact[sz_determinant_ci_gradient(i64(t) * no + u)] + st.hact[sz_determinant_ci_gradient(i64(u) * no + t)]);
      for (int x = 0; x < no; ++x)
        for (int y = 0; y <= x; ++y)
          g[sz_determinant_ci_gradient(pair_determinant_ci_gradient(pair_determinant_ci_gradient(t, u), pair_determinant_ci_gradient(x, y)))] = st.gact[sz_determinant_ci_gradient(((i64(t) * no + u) * no + x) * no + y)];
    }
}

// Master: the state's packed densities (the energy is the sum over ordered
// indices of h D1 + (tu|vw) D2) as full gamma and Gamma with
// E = sum h gamma + 1/2 sum (tu|vw) Gamma.
void unpack_densities(mcscf_casscf_state& st, const std::vector<double>& D1,
                      const std::vector<double>& D2) {
  const int no = st.s.no;
  const i64 no2 = i64(no) * no;
  st.gamma.assign(sz_determinant_ci_gradient(no2), 0.0);
  st.Gamma.assign(sz_determinant_ci_gradient(no2 * no2), 0.0);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u < no; ++u) {
      st.gamma[sz_determinant_ci_gradient(i64(t) * no + u)] = D1[sz_determinant_ci_gradient(pair_determinant_ci_gradient(t, u))];
      for (int v = 0; v < no; ++v)
        for (int w = 0; w < no; ++w)
          st.Gamma[sz_determinant_ci_gradient(((i64(t) * no + u) * no + v) * no + w)] =
              2.0 * D2[sz_determinant_ci_gradient(pair_determinant_ci_gradient(pair_determinant_ci_gradient(t, u), pair_determinant_ci_gradient(v, w)))];
    }
}

// Master: packed symmetric part of the N x N matrix A at byte offset `at`
// of a record.
void write_packed_determinant_ci_gradient(const char* name, i64 at, const std::vector<double>& A, int N) {
  std::vector<double> P(sz_determinant_ci_gradient(i64(N) * (N + 1) / 2));
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      P[sz_determinant_ci_gradient(pair_determinant_ci_gradient(p, q))] = 0.5 * (A[sz_determinant_ci_gradient(p + i64(N) * q)] + A[sz_determinant_ci_gradient(q + i64(N) * p)]);
  rec_write(name, at, P.data(), 8 * i64(P.size()));
}

// Collective. The relaxed gradient densities: "D" less the multipliers'
// density Z, "W" with the overlap terms of the response, and over the
// stored integral record the AO two-particle density of the state (core
// with core and active, active pairs) plus Z paired with the reference
// density D0 (the two-electron part of the Fock conditions), with the
// exchange pair of an open shell.
void write_relaxed_densities(const mcscf_casscf_state& st, const corr_ci_response& z) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no;
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  if (run_state.master) {
    const double* C = st.C.data();
    const double* Co = C + i64(nc) * N;
    std::vector<double> Dc(sz_determinant_ci_gradient(N2), 0.0), Da(sz_determinant_ci_gradient(N2), 0.0), T(sz_determinant_ci_gradient(i64(N) * no)), Y(sz_determinant_ci_gradient(N2)),
        M(sz_determinant_ci_gradient(N2));
    if (nc > 0) mat_mult_blocked(C, C, Dc.data(), N, nc, N, 1.0, 0.0, 1, -1, 1);
    mat_mult_blocked(Co, st.gamma.data(), T.data(), N, no, no, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(T.data(), Co, Da.data(), N, no, N, 1.0, 0.0, 1, -1, 1);
    // W = -(Y + Y^T) + z.W with Y = C (C^T G) C^T.
    mat_mult_blocked(C, st.G.data(), M.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(C, M.data(), Y.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(Y.data(), C, M.data(), N, N, N, 1.0, 0.0, 1, -1, 1);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        Y[sz_determinant_ci_gradient(p + i64(N) * q)] =
            -(M[sz_determinant_ci_gradient(p + i64(N) * q)] + M[sz_determinant_ci_gradient(q + i64(N) * p)]) + z.W[sz_determinant_ci_gradient(p + i64(N) * q)];
    write_packed_determinant_ci_gradient(rec::W.text, 0, Y, N);
    for (i64 k = 0; k < N2; ++k) Y[sz_determinant_ci_gradient(k)] = 2.0 * Dc[sz_determinant_ci_gradient(k)] + Da[sz_determinant_ci_gradient(k)] - z.Z[sz_determinant_ci_gradient(k)];
    write_packed_determinant_ci_gradient(rec::D.text, 0, Y, N);

    rec_alloc(rec::mc_Dnnc, 16 * np);
    rec_alloc(rec::mc_Dnno, 16 * np);
    rec_alloc(rec::mc_Pnnoo, 8 * np * (i64(no) * (no + 1) / 2));
    write_packed_determinant_ci_gradient(rec::mc_Dnnc, 0, Dc, N);
    for (i64 k = 0; k < N2; ++k) Y[sz_determinant_ci_gradient(k)] = -z.Z[sz_determinant_ci_gradient(k)];
    write_packed_determinant_ci_gradient(rec::mc_Dnnc, 8 * np, Y, N);
    for (i64 k = 0; k < N2; ++k) Y[sz_determinant_ci_gradient(k)] = 2.0 * Dc[sz_determinant_ci_gradient(k)] + 2.0 * Da[sz_determinant_ci_gradient(k)];
    write_packed_determinant_ci_gradient(rec::mc_Dnno, 0, Y, N);
    write_packed_determinant_ci_gradient(rec::mc_Dnno, 8 * np, z.D0, N);
    // Per active pair tu the matrix sum_vw C_v Gamma_vwtu C_w^T (halved for
    // t = u).
    std::vector<double> Q(sz_determinant_ci_gradient(i64(no) * no));
    for (int t = 0; t < no; ++t)
      for (int u = 0; u <= t; ++u) {
        for (int v = 0; v < no; ++v)
          for (int w = 0; w < no; ++w)
            Q[sz_determinant_ci_gradient(v + i64(no) * w)] = st.Gamma[sz_determinant_ci_gradient(((i64(v) * no + w) * no + t) * no + u)];
        mat_mult_blocked(Co, Q.data(), T.data(), N, no, no, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(T.data(), Co, Y.data(), N, no, N, t == u ? 0.5 : 1.0, 0.0, 1, -1, 1);
        write_packed_determinant_ci_gradient(rec::mc_Pnnoo, 8 * np * pair_determinant_ci_gradient(t, u), Y, N);
      }
  }
  mcscf_stored_pair_density_casscf(rec::mc_Dnnc, rec::mc_Dnno, rec::mc_Pnnoo, rec::Ca, st.eri, N,
                                   nc, no);
  if (run_state.master) {
    rec_free(rec::mc_Pnnoo);
    rec_free(rec::mc_Dnno);
    rec_free(rec::mc_Dnnc);
  }
  // An open shell adds the exchange pair of the spin weights.
  int open = run_state.master && !z.Xs.empty() ? 1 : 0;
  message(&open, 1, MSG_INT, 0, 'b');
  if (!open) return;
  if (run_state.master) {
    rec_alloc(rec::ci_zP, 16 * N2);
    rec_write(rec::ci_zP, 0, z.Xs.data(), 8 * N2);
    rec_write(rec::ci_zP, 8 * N2, z.Ds.data(), 8 * N2);
  }
  mcscf_stored_pair_density_add(rec::ci_zP, st.eri, nullptr, 1);
  if (run_state.master) rec_free(rec::ci_zP);
}

} // namespace

std::vector<double> corr_ci_gradient_densities(const corr_ci_args& a, bool relaxed) {
  const int N = a.N, nc = a.nc, m = N - nc, na = a.na - nc, nb = a.nb - nc;
  const int full_level = std::min(na, m - na) + std::min(nb, m - nb);
  const int K = std::min(a.K, full_level);
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;

  mcscf_casscf_state st;
  st.s = {N, nc, m, 0};
  st.na = na;
  st.nb = nb;
  st.M = a.states;
  st.level = K;
  st.eri = a.integrals;
  st.e_nuc = a.e_nuc;
  st.ci_threshold = a.threshold;
  if (run_state.master) {
    std::vector<double> P(sz_determinant_ci_gradient(np));
    rec_read(rec::H, 0, P.data(), 8 * np);
    st.h.assign(sz_determinant_ci_gradient(N2), 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) st.h[sz_determinant_ci_gradient(p + i64(N) * q)] = P[sz_determinant_ci_gradient(pair_determinant_ci_gradient(p, q))];
    st.C.assign(sz_determinant_ci_gradient(N2), 0.0);
    rec_read(rec::Ca, 0, st.C.data(), 8 * N2);
  }
  mcscf_frozen_core_hamiltonian(st);

  // The CI in the level-blocked space of excitation level K (the complete
  // space when K reaches the full level), as the energy step solves it.
  std::vector<double> h, g;
  if (run_state.master) pack_active(st, h, g);
  dci_full_ci_args d;
  d.h = h.data();
  d.g = g.data();
  d.na = na;
  d.nb = nb;
  d.n = m;
  d.M = a.states;
  d.threshold = a.threshold;
  d.core_energy = st.e_core;
  d.print = 0;
  d.level_limit = K;
  message(&d.core_energy, 1, MSG_DOUBLE, 0, 'b');
  const dci_full_ci_result r = mcscf_full_ci_davidson(d);
  if (!r.converged)
    run_stop_not_converged("CI states of the gradient densities", 64, "trial vectors per state",
                           "a fixed limit of the in-memory Davidson iteration");

  // The state's densities from its level-blocked vector.
  const i64 v = i64(m) * (m + 1) / 2;
  if (run_state.master) {
    const i64 NK = i64(r.vectors.size()) / std::max<i64>(1, i64(r.energies.size()));
    rec_alloc(rec::ci_TI, 8 * NK);
    rec_write(rec::ci_TI, 0, r.vectors.data() + i64(a.state) * NK, 8 * NK);
  }
  mcscf_dci_state_densities(1.0, 0.0, rec::ci_TI, rec::ci_Da, rec::ci_Db, rec::ci_D, rec::ci_P, 0,
                            0, na, nb, m, K);
  if (run_state.master) {
    std::vector<double> D1(sz_determinant_ci_gradient(v)), D2(sz_determinant_ci_gradient(v * (v + 1) / 2));
    rec_read(rec::ci_D, 0, D1.data(), 8 * v);
    rec_read(rec::ci_P, 0, D2.data(), 8 * i64(D2.size()));
    for (const char* name :
         {rec::ci_D.text, rec::ci_P.text, rec::ci_Db.text, rec::ci_Da.text, rec::ci_TI.text})
      rec_free(name);
    unpack_densities(st, D1, D2);
  }

  // Generalised Fock matrix of the state, then "D", "W" and the AO
  // two-particle density; relaxed by the response of the Hartree-Fock
  // orbitals unless the energy is invariant under orbital rotations.
  mcscf_casscf_fock_matrices(st);
  if (!relaxed || (nc == 0 && K >= full_level)) {
    mcscf_write_gradient_densities(st);
    return r.energies;
  }
  corr_ci_response_input in;
  in.integrals = a.integrals;
  in.N = N;
  in.nc = nc;
  in.na = a.na;
  in.nb = a.nb;
  in.threshold = std::min(a.threshold, 1e-8);
  std::vector<double> X;
  if (run_state.master) {
    // X = 2 C^T G, the Lagrangian over every orbital.
    X.assign(sz_determinant_ci_gradient(N2), 0.0);
    mat_mult_blocked(st.C.data(), st.G.data(), X.data(), N, N, N, 2.0, 0.0, -1, 1, 1);
    in.C = st.C.data();
    in.h = st.h.data();
    in.X = X.data();
  }
  const corr_ci_response z = corr_ci_orbital_response(in);
  write_relaxed_densities(st, z);
  return r.energies;
}

} // namespace talvero
