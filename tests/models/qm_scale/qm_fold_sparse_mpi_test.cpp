// The second-set fold on distributed sparse blocks (1-4 processes, blocks
// dealt over them): over the full pattern it is the dense fold, in the
// plain and the shell-normalised form and with a shift of the gaps; its
// first-order change equals central differences of the fold along a
// change of both the coupling and the density.
#include "models/qm_scale/qm_fold_sparse.hpp"

#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_second_set_fold.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace qm_fold_sparse_mpi_test {

using Vec = std::vector<double>;
using ints = std::vector<int>;

constexpr int NAT = 4;
const ints OFF1 = {0, 4, 5, 9, 10};     // primary: s p, s, s p, s
const ints OFF2 = {0, 1, 5, 6, 7};      // secondary: s, s p, s, s
const ints SHELLS = {1, 3, 1, 1, 3, 1, 0};
constexpr int NP = 10, NS = 7;

std::size_t pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Every pair of the four atoms, the entries dealt over the processes.
struct Layout {
  ints all_cols, all_rows{0}, owners, atom_owner, lcols, lrows, fcols, frows;
  qm_pair_pattern global, lower, full;
  Layout() {
    for (int i = 0; i < NAT; ++i) {
      for (int j = 0; j < NAT; ++j) all_cols.push_back(j);
      all_rows.push_back(static_cast<int>(all_cols.size()));
      atom_owner.push_back(i % run_state.nproc);
    }
    global = {all_cols.data(), all_rows.data(), NAT};
    owners.assign(all_cols.size(), 0);
    qm_assign_entry_owners(owners.data(), global, atom_owner.data(), run_state.nproc, 0);
    for (int all : {0, 1}) {
      ints& rows = all ? frows : lrows;
      ints& cols = all ? fcols : lcols;
      rows.assign(NAT + 1, 0);
      cols.assign(static_cast<std::size_t>(
                      qm_select_owned_entries(nullptr, rows.data(), global, owners.data(), run_state.rank, all)),
                  0);
      qm_select_owned_entries(cols.data(), rows.data(), global, owners.data(), run_state.rank, all);
    }
    lower = {lcols.data(), lrows.data(), NAT};
    full = {fcols.data(), frows.data(), NAT};
  }
};

struct Store {
  Vec data;
  std::vector<double*> table;
  Store(const int* off1, const int* off2, const qm_pair_pattern& p) {
    data.assign(static_cast<std::size_t>(std::max<std::int64_t>(qm_block_layout(nullptr, off1, off2, p, 0), 1)), 0.0);
    table.assign(static_cast<std::size_t>(p.row_offsets[p.n]) + 1, data.data());
    if (p.row_offsets[p.n] > 0) qm_block_layout(table.data(), off1, off2, p, 0);
  }
  double** get() { return table.data(); }
};

// f(block element, row function, column function) over the list's blocks,
// rows from offr, columns from offc.
template <class F>
void each(const qm_pair_pattern& p, Store& s, const ints& offr, const ints& offc, const F& f) {
  for (int i = 0; i < NAT; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e], nc = offc[j + 1] - offc[j];
      for (int r = 0; r < offr[i + 1] - offr[i]; ++r)
        for (int c = 0; c < nc; ++c) f(s.table[e][r * nc + c], offr[i] + r, offc[j] + c);
    }
}

// The sparse fold of the dense coupling G (NP x NS) and density P (packed):
// F2 (packed, this process's lower entries, others zero) and W (NP x NS,
// likewise).
struct Result {
  Vec F2, W;
};

struct Fold {
  Layout l;
  Store R, Q, F2, W, T, Z;
  Vec levels;
  Fold()
      : R(OFF2.data(), OFF1.data(), l.full), Q(OFF1.data(), OFF1.data(), l.lower),
        F2(OFF1.data(), OFF1.data(), l.lower), W(OFF2.data(), OFF1.data(), l.full),
        T(OFF2.data(), OFF1.data(), l.full), Z(OFF2.data(), OFF1.data(), l.full) {
    for (int k = 0; k < NP + NS; ++k) levels.push_back(k < NP ? -1.0 + 0.13 * k : 0.6 + 0.21 * (k - NP));
  }
  qm_sparse_fold_args args(double sigma, int normalised) {
    qm_sparse_fold_args a;
    a.F2 = F2.get();
    a.W = W.get();
    a.R = R.get();
    a.Q = Q.get();
    a.T = T.get();
    a.Z = Z.get();
    a.lower = l.lower;
    a.full = l.full;
    a.global = l.global;
    a.owners = l.owners.data();
    a.off1 = OFF1.data();
    a.off2 = OFF2.data();
    a.levels = levels.data();
    a.shells = SHELLS.data();
    a.sigma = sigma;
    a.normalised = normalised;
    a.natoms = NAT;
    return a;
  }
  void load(const Vec& G, const Vec& P) {
    each(l.full, R, OFF1, OFF2, [&](double& x, int i, int a) { x = G[static_cast<std::size_t>(i) * NS + a]; });
    each(l.lower, Q, OFF1, OFF1, [&](double& x, int i, int j) { x = P[pk(i, j)]; });
  }
  Result run(const Vec& G, const Vec& P, double sigma, int normalised) {
    load(G, P);
    for (double& x : F2.data) x = 0.0;
    qm_fold_second_set_sparse(args(sigma, normalised));
    return collect(F2, W);
  }
  Result collect(Store& f2, Store& w) {
    Result r{Vec(NP * (NP + 1) / 2, 0.0), Vec(NP * NS, 0.0)};
    each(l.lower, f2, OFF1, OFF1, [&](double& x, int i, int j) { r.F2[pk(i, j)] = x; });
    each(l.full, w, OFF1, OFF2, [&](double& x, int i, int a) { r.W[static_cast<std::size_t>(i) * NS + a] = x; });
    return r;
  }
};

Vec pattern_values(std::size_t n, double phase) {
  Vec v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = 0.4 * std::sin(1.3 * k + phase) + 0.1 * std::cos(0.7 * k * k + phase);
  return v;
}

// Compares the process's entries with the dense values.
void expect_local(const Fold& f, const Result& r, const Vec& F2, const Vec& W, double tol) {
  for (int i = 0; i < NAT; ++i)
    for (int e = f.l.lower.row_offsets[i]; e < f.l.lower.row_offsets[i + 1]; ++e) {
      const int j = f.l.lower.columns[e];
      for (int a = OFF1[i]; a < OFF1[i + 1]; ++a)
        for (int b = OFF1[j]; b < OFF1[j + 1]; ++b) EXPECT_NEAR(r.F2[pk(a, b)], F2[pk(a, b)], tol) << a << " " << b;
    }
  for (int i = 0; i < NAT; ++i)
    for (int e = f.l.full.row_offsets[i]; e < f.l.full.row_offsets[i + 1]; ++e) {
      const int j = f.l.full.columns[e];
      for (int a = OFF1[i]; a < OFF1[i + 1]; ++a)
        for (int c = OFF2[j]; c < OFF2[j + 1]; ++c)
          EXPECT_NEAR(r.W[static_cast<std::size_t>(a) * NS + c], W[static_cast<std::size_t>(a) * NS + c], tol)
              << a << " " << c;
    }
}

TEST(QmFoldSparseMpi, OverTheFullPatternIsTheDenseFold) {
  Fold f;
  const Vec G = pattern_values(NP * NS, 0.3), P = pattern_values(NP * (NP + 1) / 2, 1.1);
  Vec F2(NP * (NP + 1) / 2), W(NP * NS), Tw(NP * NS), Zw(NP * NS);
  // The normalised fold without a shift: the fold of the two-set models.
  qm_fold_second_set(F2.data(), W.data(), G.data(), P.data(), f.levels.data(), SHELLS.data(), NP, NS);
  expect_local(f, f.run(G, P, 0.0, 1), F2, W, 1e-13);
  // Both forms with a shift of the gaps.
  qm_normalised_denominator_terms(F2.data(), W.data(), Tw.data(), Zw.data(), P.data(), G.data(), 0.7,
                                  SHELLS.data(), f.levels.data(), NP, NS);
  expect_local(f, f.run(G, P, 0.7, 1), F2, W, 1e-13);
  qm_denominator_terms(F2.data(), W.data(), Tw.data(), P.data(), G.data(), f.levels.data(), 0.7, NP, NS);
  expect_local(f, f.run(G, P, 0.7, 0), F2, W, 1e-13);
}

TEST(QmFoldSparseMpi, LinearChangeIsCentralDifferences) {
  const Vec G = pattern_values(NP * NS, 0.3), P = pattern_values(NP * (NP + 1) / 2, 1.1);
  const Vec dG = pattern_values(NP * NS, 2.3), dP = pattern_values(NP * (NP + 1) / 2, 0.2);
  const double h = 1e-5;
  for (int normalised : {0, 1}) {
    SCOPED_TRACE(normalised);
    Fold f;
    auto shifted = [&](double t, Vec& Gt, Vec& Pt) {
      Gt = G;
      Pt = P;
      for (std::size_t k = 0; k < G.size(); ++k) Gt[k] += t * dG[k];
      for (std::size_t k = 0; k < P.size(); ++k) Pt[k] += t * dP[k];
    };
    Vec Gt, Pt;
    shifted(h, Gt, Pt);
    const Result plus = f.run(Gt, Pt, 0.7, normalised);
    shifted(-h, Gt, Pt);
    const Result minus = f.run(Gt, Pt, 0.7, normalised);
    Vec F2(plus.F2.size()), W(plus.W.size());
    for (std::size_t k = 0; k < F2.size(); ++k) F2[k] = (plus.F2[k] - minus.F2[k]) / (2 * h);
    for (std::size_t k = 0; k < W.size(); ++k) W[k] = (plus.W[k] - minus.W[k]) / (2 * h);
    // The unperturbed fold, then its change along (dG, dP).
    f.run(G, P, 0.7, normalised);
    Store dR(OFF2.data(), OFF1.data(), f.l.full), dQ(OFF1.data(), OFF1.data(), f.l.lower),
        dF2(OFF1.data(), OFF1.data(), f.l.lower), dW(OFF2.data(), OFF1.data(), f.l.full),
        dT(OFF2.data(), OFF1.data(), f.l.full), dZ(OFF2.data(), OFF1.data(), f.l.full);
    each(f.l.full, dR, OFF1, OFF2, [&](double& x, int i, int a) { x = dG[static_cast<std::size_t>(i) * NS + a]; });
    each(f.l.lower, dQ, OFF1, OFF1, [&](double& x, int i, int j) { x = dP[pk(i, j)]; });
    qm_sparse_fold_linear_args d;
    d.dF2 = dF2.get();
    d.dW = dW.get();
    d.dR = dR.get();
    d.dQ = dQ.get();
    d.dT = dT.get();
    d.dZ = dZ.get();
    qm_fold_second_set_sparse_linear(f.args(0.7, normalised), d);
    expect_local(f, f.collect(dF2, dW), F2, W, 1e-8);
  }
}

} // namespace qm_fold_sparse_mpi_test
} // namespace talvero
