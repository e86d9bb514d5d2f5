#include "correlation/config_ci/gci_contracted.hpp"

#include "correlation/ci/ci_occupations.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Subspaces of at most M vectors per state, and this many of them.
constexpr int kRestarts = 16;
// Smallest magnitude of a preconditioner denominator.
constexpr double kShiftFloor = 1e-3;
// A new vector whose overlap norm falls below this fraction of its own on
// orthogonalisation adds nothing.
constexpr double kNewFraction = 1e-8;
// A contracted function whose squared norm is below this has cancelled to
// nothing (its couplings sum to round-off).
constexpr double kNoNorm = 1e-14;

// One reference determinant R contributing to the contracted function
// `index` on the determinants of internal configuration Q.
struct Coupling {
  i64 q;     // global internal configuration
  i64 r;     // reference determinant (class-0 entry)
  i64 index; // contracted function within its class
  double sign;
  int cls;
};

// The contracted space: class offsets of the contracted vectors and this
// process's couplings (internal configurations dealt by index).
struct Contracted {
  std::vector<i64> L; // cumulative, nclass + 1
  std::vector<Coupling> couplings;
};

// Per spin: the orbitals of R missing from Q and of Q missing from R; the
// key of the function is Q's hole orbitals and the differing active
// orbitals of both spins, with which of them are emptied.
Contracted build_space(const gci_class_tables_rec& t, const std::vector<int>& Ko) {
  Contracted s;
  s.L.assign(static_cast<std::size_t>(t.nclass) + 1, 0);
  const int la = t.la(), lb = t.lb(), len = la + lb;
  const i64 F = t.NTo[1];
  const int P = run_state.nproc, rank = run_state.rank;
  std::vector<int> ha(static_cast<std::size_t>(len) + 1), pa(ha.size()), hb(ha.size()), pb(ha.size());
  for (int c = 0; c < t.nclass; ++c) {
    const cci_class_rec& row = t.rows[c];
    const i64 size = corr_cci_class_size(t, c);
    s.L[c + 1] = s.L[c] + size;
    const i64 V = t.virtual_strings(c), functions = V > 0 ? size / V : 0;
    // A class without determinants (too few virtual orbitals) has no
    // functions, whatever its internal configurations.
    if (t.NT[c + 1] == t.NT[c]) continue;
    std::map<std::vector<int>, i64> keys;
    for (i64 q = t.NTo[c]; q < t.NTo[c + 1]; ++q) {
      const int* Q = Ko.data() + q * len;
      for (i64 r = 0; r < F; ++r) {
        const int* R = Ko.data() + r * len;
        int ka = 0, kb = 0, sa = 1, sb = 1;
        dci_occ_compare_general(R, Q, ha.data(), pa.data(), &ka, &sa, la);
        dci_occ_compare_general(R + la, Q + la, hb.data(), pb.data(), &kb, &sb, lb);
        const int lva = ka - std::max(row.ha, row.va), lvb = kb - std::max(row.hb, row.vb);
        if (lva < 0 || lvb < 0 || lva + lvb > row.level) continue;
        // Key: emptied orbitals of R (o holes and active), filled ones of Q
        // (active and virtual markers), per spin.
        std::vector<int> key;
        key.push_back(ka);
        key.insert(key.end(), ha.begin(), ha.begin() + ka);
        key.insert(key.end(), pa.begin(), pa.begin() + ka);
        key.push_back(kb);
        key.insert(key.end(), hb.begin(), hb.begin() + kb);
        key.insert(key.end(), pb.begin(), pb.begin() + kb);
        const auto found = keys.try_emplace(key, static_cast<i64>(keys.size())).first;
        if (found->second >= functions) {
          if (run_state.master)
            std::printf("ioo=%d ivv=%d L=%d,%d\n", corr_gci_pattern_code(row.ha, row.hb),
                        corr_gci_pattern_code(row.va, row.vb), ka, kb);
          run_stop_all();
        }
        if (q % P == rank) s.couplings.push_back({q, r, found->second, double(sa * sb), c});
      }
    }
  }
  return s;
}

// Determinant vector x (NT) <-> contracted vector y (L) of state column C0
// (F reference coefficients): direction 1 x := T y, -1 y := T^T x. Inputs
// on the master; the result on the master.
void transform(const gci_class_tables_rec& t, const Contracted& s, const double* C0,
               std::vector<double>& x, std::vector<double>& y, int direction) {
  const i64 NT = t.NT.back(), L = s.L.back();
  std::vector<double>& in = direction == 1 ? y : x;
  std::vector<double>& out = direction == 1 ? x : y;
  in.resize(static_cast<std::size_t>(direction == 1 ? L : NT));
  message_long(in.data(), static_cast<i64>(in.size()), MSG_DOUBLE, 0, 'b');
  out.assign(static_cast<std::size_t>(direction == 1 ? NT : L), 0.0);
  for (const Coupling& k : s.couplings) {
    const int c = k.cls;
    const i64 V = t.virtual_strings(c);
    const double w = k.sign * C0[k.r];
    const i64 det = t.NT[c] + (k.q - t.NTo[c]) * V, con = s.L[c] + k.index * V;
    if (direction == 1)
      for (i64 v = 0; v < V; ++v) out[det + v] += w * in[con + v];
    else
      for (i64 v = 0; v < V; ++v) out[con + v] += w * in[det + v];
  }
  message_long(out.data(), static_cast<i64>(out.size()), MSG_DOUBLE, 0, '+');
}

double dot_contracted(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// Master: the lowest root of H c = lambda S c (packed N x N) by canonical
// orthogonalisation; directions of overlap below 1e-10 of the largest are
// dropped, so a near-dependent subspace stays finite.
double lowest_root(const std::vector<double>& S, const std::vector<double>& H, int N,
                   std::vector<double>& c) {
  std::vector<double> A(S.begin(), S.begin() + i64(N) * (N + 1) / 2), U(i64(N) * N), s(N);
  eig_sym(A.data(), U.data(), s.data(), N);
  const double big = *std::max_element(s.begin(), s.end());
  std::vector<int> keep;
  for (int i = 0; i < N; ++i)
    if (s[i] > 1e-10 * big) keep.push_back(i);
  const int K = static_cast<int>(keep.size());
  // B = columns U_i / sqrt(s_i); Hb = B^T H B.
  std::vector<double> B(static_cast<std::size_t>(i64(K) * N));
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < N; ++j) B[i64(k) * N + j] = U[i64(keep[k]) * N + j] / std::sqrt(s[keep[k]]);
  auto h = [&](int i, int j) { return i >= j ? H[i64(i) * (i + 1) / 2 + j] : H[i64(j) * (j + 1) / 2 + i]; };
  std::vector<double> HB(static_cast<std::size_t>(i64(K) * N), 0.0);
  for (int k = 0; k < K; ++k)
    for (int i = 0; i < N; ++i) {
      double x = 0.0;
      for (int j = 0; j < N; ++j) x += h(i, j) * B[i64(k) * N + j];
      HB[i64(k) * N + i] = x;
    }
  std::vector<double> Hp(static_cast<std::size_t>(i64(K) * (K + 1) / 2));
  for (int a = 0; a < K; ++a)
    for (int b = 0; b <= a; ++b) {
      double x = 0.0;
      for (int i = 0; i < N; ++i) x += B[i64(a) * N + i] * HB[i64(b) * N + i];
      Hp[i64(a) * (a + 1) / 2 + b] = x;
    }
  std::vector<double> W(static_cast<std::size_t>(i64(K) * K)), e(K);
  eig_sym(Hp.data(), W.data(), e.data(), K);
  c.assign(static_cast<std::size_t>(N), 0.0);
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < N; ++j) c[j] += W[k] * B[i64(k) * N + j];
  return e[0];
}

// Collective. The diagonals of the contracted overlap T^T T and of T^T D T,
// D the determinant diagonal of H (d, NT values, master), for the state
// column C0: per internal configuration Q the weight of function K is the
// sum of its couplings, shared by the virtual strings. Results on the
// master.
void contracted_diagonals(const gci_class_tables_rec& t, const Contracted& s, const double* C0,
                          std::vector<double>& d, std::vector<double>& dS,
                          std::vector<double>& dH) {
  const i64 NT = t.NT.back(), L = s.L.back();
  d.resize(static_cast<std::size_t>(NT));
  message_long(d.data(), NT, MSG_DOUBLE, 0, 'b');
  dS.assign(static_cast<std::size_t>(L), 0.0);
  dH.assign(static_cast<std::size_t>(L), 0.0);
  // The couplings of one Q are consecutive (they were made Q by Q).
  std::map<i64, double> weight;
  auto flush = [&](const Coupling& k) {
    const int c = k.cls;
    const i64 V = t.virtual_strings(c);
    for (const auto& [index, w] : weight) {
      const i64 con = s.L[c] + index * V, det = t.NT[c] + (k.q - t.NTo[c]) * V;
      for (i64 v = 0; v < V; ++v) {
        dS[con + v] += w * w;
        dH[con + v] += w * w * d[det + v];
      }
    }
    weight.clear();
  };
  for (std::size_t j = 0; j < s.couplings.size(); ++j) {
    const Coupling& k = s.couplings[j];
    weight[k.index] += k.sign * C0[k.r];
    if (j + 1 == s.couplings.size() || s.couplings[j + 1].q != k.q) flush(k);
  }
  message_long(dS.data(), L, MSG_DOUBLE, 0, '+');
  message_long(dH.data(), L, MSG_DOUBLE, 0, '+');
}

} // namespace

i64 corr_cci_class_size(const gci_class_tables_rec& t, int c) {
  const cci_class_rec& r = t.rows[c];
  const int da = std::abs(r.ha - r.va), db = std::abs(r.hb - r.vb), f = t.Nf;
  const i64 X = mcscf_binomial(t.No, r.ha) * mcscf_binomial(t.No, r.hb);
  const i64 V = mcscf_binomial(t.Nv, r.va) * mcscf_binomial(t.Nv, r.vb);
  const i64 a0 = mcscf_binomial(f, da), b0 = mcscf_binomial(f, db);
  const i64 a1 = (da + 2) * mcscf_binomial(f, da + 2), b1 = (db + 2) * mcscf_binomial(f, db + 2);
  const i64 a2 = 6 * mcscf_binomial(f, 4), b2 = a2;
  // A class whose active counts are impossible has no functions.
  if (t.NT[c + 1] == t.NT[c]) return 0;
  i64 n = a0 * b0;
  if (r.level >= 1) n += a1 * b0 + a0 * b1;
  if (r.level >= 2) n += a2 * b0 + a0 * b2 + a1 * b1;
  return X * n * V;
}

void corr_cci_solve(const gci_solver_args& s) {
  const gci_class_tables_rec& t = *s.e.t;
  const i64 F = t.NT[1], NT = t.NT.back();
  const int la = t.la(), lb = t.lb(), len = la + lb;
  std::vector<int> Ko(static_cast<std::size_t>(t.NTo.back() * len));
  if (run_state.master) rec_read(s.e.Ko, 0, Ko.data(), 4 * static_cast<i64>(Ko.size()));
  message_long(Ko.data(), static_cast<i64>(Ko.size()), MSG_INT, 0, 'b');
  const Contracted cs = build_space(t, Ko);
  const i64 L = cs.L.back();
  if (run_state.master) {
    std::printf("\n");
    for (int c = 0; c < t.nclass; ++c) {
      const cci_class_rec& r = t.rows[c];
      std::printf(" no=%d,%d nv=%d,%d L=%5lld,%6lld\n", r.ha, r.hb, r.va, r.vb,
                  static_cast<long long>(cs.L[c + 1] - cs.L[c]),
                  static_cast<long long>(t.NT[c + 1] - t.NT[c]));
    }
    std::printf(" L=%5lld,%6lld\n", static_cast<long long>(L), static_cast<long long>(NT));
    std::fflush(stdout);
  }
  const int M = static_cast<int>(std::min<i64>(L, 256));

  // Reference block, its eigenvectors on every process.
  std::vector<double> C0(static_cast<std::size_t>(F * F)), e0(static_cast<std::size_t>(F));
  if (run_state.master) rec_alloc(rec::cci_H0, 8 * (F * (F + 1) / 2));
  corr_gci_reference_hamiltonian(rec::cci_H0, s.e, F);
  if (run_state.master) {
    std::vector<double> H(static_cast<std::size_t>(F * (F + 1) / 2));
    rec_read(rec::cci_H0, 0, H.data(), 8 * static_cast<i64>(H.size()));
    eig_sym(H.data(), C0.data(), e0.data(), static_cast<int>(F));
    for (double& x : e0) x += s.E0;
    const int n = static_cast<int>(std::min<i64>(s.n, F));
    std::printf(" E0:\n");
    out_print_matrix(e0.data(), 1, n, 0);
    std::printf(" C0:\n");
    out_print_matrix(C0.data(), static_cast<int>(F), n, 0);
    std::fflush(stdout);
  }
  message_long(C0.data(), F * F, MSG_DOUBLE, 0, 'b');
  if (s.n < 1) {
    if (run_state.master) rec_free(rec::cci_H0);
    return;
  }
  if (run_state.master) {
    rec_alloc(rec::cci_T1, 8 * NT);
    rec_alloc(rec::cci_G1, 8 * NT);
  }
  // The determinant diagonal of H for the preconditioner (through "ci_G1",
  // which the sigma vectors overwrite later).
  std::vector<double> d;
  corr_gci_diagonal(rec::cci_G1, s.e);
  if (run_state.master) {
    d.resize(static_cast<std::size_t>(NT));
    rec_read(rec::cci_G1, 0, d.data(), 8 * NT);
  }

  // Per state a subspace iteration on H c = lambda S c in the contracted
  // space to the residual threshold of the settings: each new vector is the
  // residual divided by the diagonal of H - lambda S (the diagonal of H over
  // the determinants carried into the contracted basis), orthonormal to the
  // subspace; a full subspace restarts from its best vector. A raw residual
  // as the new vector (no preconditioner) gained too little per vector: 256
  // of them left water 6-31G CCI2 at a residual of 1e-4, 1e-6 hartree from
  // convergence and apart on different process counts.
  const int limit = kRestarts * M;
  std::vector<double> x, y, g, dS, dH;
  for (int st = 0; st < s.n; ++st) {
    const double* C = C0.data() + i64(st) * F;
    contracted_diagonals(t, cs, C, d, dS, dH);
    std::vector<std::vector<double>> XI, SX, HX;
    std::vector<double> Sp, Hp, X(static_cast<std::size_t>(L), 0.0), c;
    X[0] = 1.0;
    XI.push_back(X);
    double gn = 0.0;
    int done = 0;
    for (int u = 0; u < limit && !done; ++u) {
      if (run_state.master) y = XI.back();
      transform(t, cs, C, x, y, 1);
      if (run_state.master) rec_write(rec::cci_T1, 0, x.data(), 8 * NT);
      std::vector<double> sx, hx;
      transform(t, cs, C, x, sx, -1);
      corr_gci_sigma(rec::cci_G1, rec::cci_T1, s.e, 0, 0);
      if (run_state.master) {
        g.resize(static_cast<std::size_t>(NT));
        rec_read(rec::cci_G1, 0, g.data(), 8 * NT);
      }
      transform(t, cs, C, g, hx, -1);
      if (run_state.master) {
        // The new vector orthonormal to the subspace in the overlap metric
        // (its products follow linearly). The contracted functions are
        // linearly dependent: a basis orthonormal only in coefficients takes
        // in directions of nearly no overlap, whose Rayleigh quotients are
        // round-off and pulled the lowest root below the solution.
        std::vector<double>& v = XI.back();
        const double before = std::sqrt(std::max(dot_contracted(v, sx), 0.0));
        for (int pass = 0; pass < 2; ++pass)
          for (std::size_t j = 0; j + 1 < XI.size(); ++j) {
            const double o = dot_contracted(XI[j], sx);
            for (i64 k = 0; k < L; ++k) {
              v[k] -= o * XI[j][k];
              sx[k] -= o * SX[j][k];
              hx[k] -= o * HX[j][k];
            }
          }
        const double norm = std::sqrt(std::max(dot_contracted(v, sx), 0.0));
        if (!(norm > kNewFraction * before)) {
          // Nothing new: the subspace cannot improve the state.
          done = -1;
        } else {
          for (i64 k = 0; k < L; ++k) {
            v[k] /= norm;
            sx[k] /= norm;
            hx[k] /= norm;
          }
        }
      }
      message(&done, 1, MSG_INT, 0, 'b');
      if (done) break;
      if (run_state.master) {
        SX.push_back(sx);
        HX.push_back(hx);
        const int n = static_cast<int>(XI.size());
        for (int j = 0; j < n; ++j) {
          Sp.push_back(dot_contracted(XI[n - 1], SX[j]));
          Hp.push_back(dot_contracted(XI[n - 1], HX[j]));
        }
        const double lambda = lowest_root(Sp, Hp, n, c);
        std::fill(X.begin(), X.end(), 0.0);
        std::vector<double> r(static_cast<std::size_t>(L), 0.0), sb(r), hb(r);
        for (int j = 0; j < n; ++j)
          for (i64 k = 0; k < L; ++k) {
            X[k] += c[j] * XI[j][k];
            sb[k] += c[j] * SX[j][k];
            hb[k] += c[j] * HX[j][k];
          }
        // The residual over normalised functions: a function of small norm
        // carries a small coefficient residual however far its coefficient
        // is from converged (one that has cancelled to nothing counts not).
        gn = 0.0;
        for (i64 k = 0; k < L; ++k) {
          r[k] = hb[k] - lambda * sb[k];
          if (dS[k] > kNoNorm) gn += r[k] * r[k] / dS[k];
        }
        gn = std::sqrt(gn);
        const double E = lambda + s.E0;
        rec_write(s.E, 8 * i64(st), &E, 8);
        std::printf(" it=%3d: E=%14.10lf g=%12.10lf\n", u + 1, E, gn);
        std::fflush(stdout);
        done = gn <= s.eps ? 1 : 0;
        if (!done) {
          if (n == M) {
            // Restart from the best vector (its products are known).
            const double norm = std::sqrt(dot_contracted(X, sb));
            for (i64 k = 0; k < L; ++k) {
              X[k] /= norm;
              sb[k] /= norm;
              hb[k] /= norm;
            }
            XI.assign(1, X);
            SX.assign(1, sb);
            HX.assign(1, hb);
            Sp.assign(1, dot_contracted(X, sb));
            Hp.assign(1, dot_contracted(X, hb));
          }
          for (i64 k = 0; k < L; ++k) {
            double den = dH[k] - lambda * dS[k];
            if (std::fabs(den) < kShiftFloor) den = den < 0.0 ? -kShiftFloor : kShiftFloor;
            r[k] /= den;
          }
          XI.push_back(r);
        }
      }
      message(&done, 1, MSG_INT, 0, 'b');
    }
    message(&gn, 1, MSG_DOUBLE, 0, 'b');
    if (done != 1) {
      if (run_state.master) {
        std::printf("\n contracted CI: state %d not converged (residual %.1e above %.1e): no"
                    " result is reported\n",
                    st, gn, s.eps);
        std::fflush(stdout);
      }
      run_stop_all();
    }
    // The state's determinant vector.
    y = X;
    transform(t, cs, C, x, y, 1);
    if (run_state.master) rec_write(s.T, 8 * i64(st) * NT, x.data(), 8 * NT);
  }
  if (run_state.master) {
    rec_free(rec::cci_G1);
    rec_free(rec::cci_T1);
    rec_free(rec::cci_H0);
  }
}

} // namespace talvero
