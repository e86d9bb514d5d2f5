// Unrestricted MP2 with an optimised virtual space, in core. Same-spin
// amplitudes t(ij,ab) = <ij||ab> / D (antisymmetric in a, b) and
// opposite-spin ones t(iJ,aB) = (ia|JB) / D make the Hylleraas functional
// stationary, so the derivative of E2 for the rotation C_e -> C_e + kappa C_u
// of one spin (u outside, e inside the correlated virtuals) is that of the
// functional at fixed amplitudes:
//   same spin:     sum_ijb t(ij,eb) <ij||ub> + sum_c F(u,c) P(c,e),
//                  P(c,e) = sum_ijb t(ij,eb) t(ij,cb);
//   opposite spin: 2 sum_iJB t(iJ,eB) (iu|JB) + 2 sum_c F(u,c) Q(c,e),
//                  Q(c,e) = sum_iJB t(iJ,eB) t(iJ,cB) (and the same for a
//                  beta rotation with the roles of the spins exchanged).
#include "correlation/mp2/omp2_open.hpp"

#include "correlation/mp2/ocid.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

using i64 = std::int64_t;

i64 tri_omp2_open(i64 x) { return x * (x + 1) / 2; }

// Per-spin pieces of the gradient: the amplitude-integral part G(u,e)
// (without Fock terms), P(c,e) weighted for the Fock term, and the energy
// attributed to each correlated virtual.
struct SpinTerms {
  std::vector<double> G, P, Ee;
  void init(int nu, int na) {
    G.assign(i64{nu} * na, 0.0);
    P.assign(i64{na} * na, 0.0);
    Ee.assign(na, 0.0);
  }
};

// Same-spin part of spin sp: energy, norm and terms.
void same_spin_omp2_open(const corr_omp2u_spin& s, const std::vector<double>& K, const std::vector<double>& F,
               double& e, double& t2, SpinTerms& w) {
  const int no = s.no, m = s.nvir, na = s.nva;
  auto k = [&](int i, int a, int j, int b) { return K[((i64{i} * m + a) * no + j) * m + b]; };
  std::vector<double> T(i64{no} * na * no * na, 0.0);
  auto t = [&](int i, int a, int j, int b) -> double& {
    return T[((i64{i} * na + a) * no + j) * na + b];
  };
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < na; ++a)
        for (int b = 0; b < na; ++b) {
          if (a == b) continue;
          const double g = k(i, a, j, b) - k(i, b, j, a);
          const double v = g / (s.eo[i] + s.eo[j] - F[a + i64{a} * m] - F[b + i64{b} * m]);
          t(i, a, j, b) = v;
          e += 0.25 * v * g;
          t2 += 0.25 * v * v;
          w.Ee[a] += 0.5 * v * g;
        }
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int e1 = 0; e1 < na; ++e1)
        for (int b = 0; b < na; ++b) {
          const double te = t(i, e1, j, b);
          if (te == 0.0) continue;
          for (int c = 0; c < na; ++c) w.P[c + i64{e1} * na] += te * t(i, c, j, b);
          for (int u = 0; u < m - na; ++u)
            w.G[i64{u} * na + e1] += te * (k(i, na + u, j, b) - k(i, b, j, na + u));
        }
}

// Opposite-spin part: alpha i a, beta j b.
void opposite_spin(const corr_omp2u_spin& A, const corr_omp2u_spin& B,
                   const std::vector<double>& K, const std::vector<double>& Fa,
                   const std::vector<double>& Fb, double& e, double& t2, SpinTerms& wa,
                   SpinTerms& wb) {
  const int oa = A.no, ma = A.nvir, va = A.nva, ob = B.no, mb = B.nvir, vb = B.nva;
  auto k = [&](int i, int a, int j, int b) { return K[((i64{i} * ma + a) * ob + j) * mb + b]; };
  std::vector<double> T(i64{oa} * va * ob * vb, 0.0);
  auto t = [&](int i, int a, int j, int b) -> double& {
    return T[((i64{i} * va + a) * ob + j) * vb + b];
  };
  for (int i = 0; i < oa; ++i)
    for (int a = 0; a < va; ++a)
      for (int j = 0; j < ob; ++j)
        for (int b = 0; b < vb; ++b) {
          const double g = k(i, a, j, b);
          const double v =
              g / (A.eo[i] + B.eo[j] - Fa[a + i64{a} * ma] - Fb[b + i64{b} * mb]);
          t(i, a, j, b) = v;
          e += v * g;
          t2 += v * v;
          wa.Ee[a] += v * g;
          wb.Ee[b] += v * g;
        }
  for (int i = 0; i < oa; ++i)
    for (int a = 0; a < va; ++a)
      for (int j = 0; j < ob; ++j)
        for (int b = 0; b < vb; ++b) {
          const double tv = t(i, a, j, b);
          if (tv == 0.0) continue;
          for (int c = 0; c < va; ++c) wa.P[c + i64{a} * va] += 2.0 * tv * t(i, c, j, b);
          for (int d = 0; d < vb; ++d) wb.P[d + i64{b} * vb] += 2.0 * tv * t(i, a, j, d);
          for (int u = 0; u < ma - va; ++u) wa.G[i64{u} * va + a] += 2.0 * tv * k(i, va + u, j, b);
          for (int u = 0; u < mb - vb; ++u) wb.G[i64{u} * vb + b] += 2.0 * tv * k(i, a, j, vb + u);
        }
}

// Rotation of one spin's virtual basis by the step x (layout of the grad).
std::vector<double> rotate_omp2_open(const corr_omp2u_spin& s, const std::vector<double>& U,
                           const double* x) {
  return corr_omp2_rotate(s, U, std::vector<double>(x, x + i64{s.nvir - s.nva} * s.nva));
}

} // namespace

corr_omp2u_point corr_omp2u_evaluate(const corr_omp2u_space& s, std::vector<double> Ua,
                                     std::vector<double> Ub) {
  corr_omp2u_point r;
  const std::vector<double> U_in[2] = {Ua, Ub};
  r.U[0] = std::move(Ua);
  r.U[1] = std::move(Ub);
  for (int sp = 0; sp < 2; ++sp) {
    const corr_omp2u_spin& x = s.s[sp];
    const std::vector<double> F = corr_omp2_virtual_fock(x.fvv0, r.U[sp], x.nvir);
    corr_omp2_canonicalise_block(r.U[sp], F, x.nvir, 0, x.nva);
    corr_omp2_canonicalise_block(r.U[sp], F, x.nvir, x.nva, x.nvir);
    r.F[sp] = corr_omp2_virtual_fock(x.fvv0, r.U[sp], x.nvir);
  }
  const corr_omp2u_spin &A = s.s[0], &B = s.s[1];
  SpinTerms w[2];
  w[0].init(A.nvir - A.nva, A.nva);
  w[1].init(B.nvir - B.nva, B.nva);
  same_spin_omp2_open(A, corr_omp2_rotate_virtuals(s.K0[0], A.no, A.nvir, A.no, A.nvir, r.U[0], r.U[0]), r.F[0],
            r.e_aa, r.t_aa, w[0]);
  same_spin_omp2_open(B, corr_omp2_rotate_virtuals(s.K0[1], B.no, B.nvir, B.no, B.nvir, r.U[1], r.U[1]), r.F[1],
            r.e_bb, r.t_bb, w[1]);
  opposite_spin(A, B, corr_omp2_rotate_virtuals(s.K0[2], A.no, A.nvir, B.no, B.nvir, r.U[0], r.U[1]),
                r.F[0], r.F[1], r.e_ab, r.t_ab, w[0], w[1]);
  r.e2 = r.e_aa + r.e_bb + r.e_ab;

  for (int sp = 0; sp < 2; ++sp) {
    const corr_omp2u_spin& x = s.s[sp];
    const int m = x.nvir, na = x.nva, nu = m - na;
    const std::vector<double>& F = r.F[sp];
    std::vector<double> g(i64{nu} * na);
    for (int u = 0; u < nu; ++u)
      for (int e = 0; e < na; ++e) {
        double v = w[sp].G[i64{u} * na + e];
        for (int c = 0; c < na; ++c) v += F[(na + u) + i64{c} * m] * w[sp].P[c + i64{e} * na];
        g[i64{u} * na + e] = v;
        const double h = 2.0 * ((F[(na + u) * (m + 1)] - F[e * (m + 1)]) * w[sp].P[e * (na + 1)] -
                                w[sp].Ee[e]);
        r.diag.push_back(std::max(h, 1e-3));
      }
    const std::vector<double> gin = corr_omp2_gradient_for_entry(U_in[sp], r.U[sp], g, m, na);
    r.grad.insert(r.grad.end(), g.begin(), g.end());
    r.grad_in.insert(r.grad_in.end(), gin.begin(), gin.end());
  }
  return r;
}

corr_omp2u_point corr_omp2u_optimise(const corr_omp2u_space& s, double threshold, double e_ref) {
  const corr_omp2u_spin &A = s.s[0], &B = s.s[1];
  const i64 nra = i64{A.nvir - A.nva} * A.nva;
  auto unit = [](int m) {
    std::vector<double> U(i64{m} * m, 0.0);
    for (int x = 0; x < m; ++x) U[x * (m + 1)] = 1.0;
    return U;
  };
  std::vector<double> Ua = unit(A.nvir), Ub = unit(B.nvir), Una, Unb;
  corr_omp2u_point P = corr_omp2u_evaluate(s, Ua, Ub), Pn;
  corr_omp2_qn_problem q;
  q.nr = nra + i64{B.nvir - B.nva} * B.nva;
  q.print = [&] {
    const double e[3] = {P.e_aa, P.e_bb, P.e_ab}, t[3] = {P.t_aa, P.t_bb, P.t_ab};
    const double t2 = P.t_aa + P.t_bb + P.t_ab;
    corr_omp2_print_pairs(e, t, P.e2, t2);
    corr_omp2_print_total(t2, e_ref + P.e2);
  };
  q.energy = [&] { return P.e2; };
  q.gradient = [&]() -> const std::vector<double>& { return P.grad_in; };
  q.diagonal = [&]() -> const std::vector<double>& { return P.diag; };
  q.trial = [&](const std::vector<double>& x) {
    Una = rotate_omp2_open(A, Ua, x.data());
    Unb = rotate_omp2_open(B, Ub, x.data() + nra);
    Pn = corr_omp2u_evaluate(s, Una, Unb);
    return Pn.e2;
  };
  q.accept = [&] {
    Ua = std::move(Una);
    Ub = std::move(Unb);
    P = std::move(Pn);
  };
  bool converged = false;
  corr_omp2_qn_minimise(q, threshold, &converged);
  P.converged = converged;
  return P;
}

namespace {

// The second-order energy over every virtual of the final basis, split by
// how many of the pair's virtuals are correlated: [2] both, [1] one, [0]
// none (the Fock blocks diagonal, the coupling between them left out).
void energy_split(const corr_omp2u_space& s, const corr_omp2u_point& P, double out[3]) {
  const corr_omp2u_spin* sp = s.s;
  for (int c = 0; c < 3; ++c) {
    const int x = c == 1 ? 1 : 0, y = c == 0 ? 0 : 1;
    const corr_omp2u_spin &A = sp[x], &B = sp[y];
    const std::vector<double> K =
        corr_omp2_rotate_virtuals(s.K0[c], A.no, A.nvir, B.no, B.nvir, P.U[x], P.U[y]);
    auto k = [&](int i, int a, int j, int b) {
      return K[((i64{i} * A.nvir + a) * B.no + j) * B.nvir + b];
    };
    for (int i = 0; i < A.no; ++i)
      for (int a = 0; a < A.nvir; ++a)
        for (int j = 0; j < B.no; ++j)
          for (int b = 0; b < B.nvir; ++b) {
            const double D = A.eo[i] + B.eo[j] - P.F[x][a * (A.nvir + 1)] -
                             P.F[y][b * (B.nvir + 1)];
            const double g = c == 2 ? k(i, a, j, b) : k(i, a, j, b) - k(i, b, j, a);
            const double v = (c == 2 ? 1.0 : 0.25) * g * g / D;
            out[(a < A.nva) + (b < B.nva)] += v;
          }
  }
}

} // namespace

double corr_omp2_unrestricted_driver(const corr_omp2u_args& a) {
  const int n = a.n, nc = a.nc, na = a.na, nb = a.nb;
  const int nh = (a.nh <= std::max(na, nb) || a.nh > n) ? n : a.nh;
  double total = a.e_ref;
  const char* timer = "Optimized Virtual Space";
  timer_op(timer, '0');
  timer_op(timer, '-');
  const bool stored = a.integrals != nullptr;
  const i64 np = tri_omp2_open(n);
  // The in-core integrals are the master's, on one process only: a job of
  // more stops on every process.
  if (!stored) int2e_eri_incore_require_one_process();
  // The master's memory check while the others wait: its stop ends every
  // process.
  run_master_only([&] {
    const int noa = na - nc, nob = nb - nc, nva = nh - na, nvb = nh - nb;
    corr_omp2_print_dims("Second-Order Correlation Energy with Optimized Virtual Space", nc, noa,
                         nob, nva, nvb);
    // The integrals live outside the memory stack; stop with a message when
    // they would not fit into what it has left.
    const double v = n - std::min(na, nb), o = std::max(noa, nob);
    const double need =
        stored ? 8.0 * (double(n) * (double(np) + 3.0 * n + o * v) + 11.0 * o * o * v * v)
               : 8.0 * (0.5 * np * (np + 1.0) + double(n) * np + v * np + 9.0 * o * o * v * v);
    corr_omp2_check_memory(need, "OMP2: the in-core integrals");
  });
  const char* Fname[2] = {a.Fa, a.Fb};
  const char* Cname[2] = {a.Ca, a.Cb};
  const char* ename[2] = {a.ea, a.eb};
  const int occ[2] = {na, nb};
  // (ia|jb) over the orbitals as stored (alpha-alpha, beta-beta,
  // alpha-beta), each summed onto the master in turn.
  corr_omp2u_space s;
  std::vector<double> R[2], Cw[2]; // occupied rotations; orbitals with canonical occupied ones
  for (int sp = 0; run_state.master && sp < 2; ++sp) {
    std::vector<double> Fp(np);
    Cw[sp].resize(i64{n} * n);
    rec_read(Cname[sp], 0, Cw[sp].data(), 8 * i64{n} * n);
    corr_omp2u_spin& x = s.s[sp];
    x.no = occ[sp] - nc;
    x.nvir = n - occ[sp];
    x.nva = nh - occ[sp];
    // The kept virtuals of the reference are not canonical: the Fock
    // blocks come from the Fock matrix in these orbitals.
    rec_read(Fname[sp], 0, Fp.data(), 8 * np);
    corr_omp2_fock_blocks(Fp.data(), Cw[sp].data(), n, nc, occ[sp], x.eo, x.fvv0, &R[sp]);
  }
  if (stored) {
    const int pairs[3][2] = {{0, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
      const int s1 = pairs[k][0], s2 = pairs[k][1];
      const int o1 = occ[s1] - nc, m1 = n - occ[s1], o2 = occ[s2] - nc, m2 = n - occ[s2];
      const std::vector<double> g = corr_ocid_integrals(
          a.integrals,
          corr_ocid_window{Cname[s1], Cname[s2], nc, o1, occ[s1], m1, nc, o2, occ[s2], m2}, n);
      if (run_state.master) s.K0[k] = corr_omp2_rotate_occupied(g, o1, m1, R[s1], o2, m2, R[s2]);
    }
  }
  std::vector<double> C[2], e[2];
  corr_omp2u_point P;
  int unconverged = 0;
  if (run_state.master) {
    for (int sp = 0; sp < 2; ++sp) {
      C[sp].assign(i64{n} * n, 0.0);
      e[sp].assign(n, 0.0);
      rec_read(Cname[sp], 0, C[sp].data(), 8 * i64{n} * n);
      rec_read(ename[sp], 0, e[sp].data(), 8 * i64{n});
    }
    if (!stored) {
      const std::vector<double> eri = corr_omp2_incore_eri(a.molecule, a.basis, n);
      s.K0[0] = corr_omp2_integrals_pair(eri.data(), Cw[0].data(), na, Cw[0].data(), na, n, nc);
      s.K0[1] = corr_omp2_integrals_pair(eri.data(), Cw[1].data(), nb, Cw[1].data(), nb, n, nc);
      s.K0[2] = corr_omp2_integrals_pair(eri.data(), Cw[0].data(), na, Cw[1].data(), nb, n, nc);
    }
    Cw[0] = {};
    Cw[1] = {};

    P = corr_omp2u_optimise(s, a.threshold, a.e_ref);
    unconverged = P.converged ? 0 : 1;
  }
  // Orbitals that missed the threshold in the cycles allowed are no result
  // (the master's flag, sent to every process).
  message(&unconverged, 1, MSG_INT, 0, 'b');
  if (unconverged)
    run_stop_not_converged("OMP2 virtual-orbital equations", 64, "cycles",
                           "a fixed limit of the OMP2 optimisation");
  if (run_state.master) {
    total = a.e_ref + P.e2;
    double split[3] = {0.0, 0.0, 0.0};
    energy_split(s, P, split);
    corr_omp2_print_split(split[2], split[1], split[0], split[0] + split[1] + split[2]);

    // The optimised virtual orbitals and their energies replace the stored ones.
    for (int sp = 0; sp < 2; ++sp) {
      const int m = s.s[sp].nvir;
      std::vector<double> ev(m);
      for (int x = 0; x < m; ++x) ev[x] = P.F[sp][x * (m + 1)];
      corr_omp2_write_virtuals(Cname[sp], ename[sp], P.U[sp], ev, C[sp], e[sp], n, occ[sp]);
    }
    std::fflush(stdout);
  }
  return corr_omp2_driver_end(total, timer);
}

} // namespace talvero
