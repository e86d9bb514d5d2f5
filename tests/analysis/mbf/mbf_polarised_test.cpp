// Per-atom polarised function blocks and their Newton optimisation: the
// class-ordered transform against a slow dense reference and its adjoint by
// the inner-product identity; rotations at zero angles; the energy-plus-
// penalty angle gradient and Hessian against central and second
// differences (to the step squared) for one and two spins, with and
// without the core split; the in-class canonicalisation leaves energy and
// penalty unchanged; the all-atom penalty is zero, without slope, for
// shell-expanded reference functions on every atom; the shell projection
// recovers the reference span and is idempotent; the projection norms of
// a span member and of its S-complement; the core order keeps the total
// weight, and on one atom it diagonalises the weights B^T X X^T B of its
// rotated columns; the maximum-overlap orthonormalisation leaves a symmetric
// overlap with the shell functions; Newton reaches a
// stationary point and maxit = 0 or a full AO space do what they say.
#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/polarised_blocks.hpp"
#include "analysis/mbf/polarised_helpers.hpp"
#include "analysis/mbf/polarised_newton.hpp"
#include "analysis/mbf/shell_projection.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_polarised_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;

// One atom's shells: per l the shell count n_l, core c_l, valence o_l.
struct atom_shells {
  int lmax;
  std::vector<int> n_l, c_l, o_l;
  int n() const {
    int s = 0;
    for (int l = 0; l <= lmax; ++l) s += (2 * l + 1) * n_l[l];
    return s;
  }
  int count(const std::vector<int>& v) const {
    int s = 0;
    for (int l = 0; l <= lmax; ++l) s += (2 * l + 1) * v[l];
    return s;
  }
};

// A small molecule of per-atom shells with shell overlaps S_l, S_l-
// orthonormal reference contractions R_l and random packed AO matrices.
struct polar_system {
  std::vector<atom_shells> atoms;
  std::vector<int> n, c, v;
  std::vector<std::vector<dvec>> S_l, R_l;
  mbf_shell_atoms pen;
  std::vector<std::vector<const double*>> Sptr;
  dvec S, Fa, Fb, occ;
  mbf_polar_counts k;
  int N = 0;
  polar_system(std::vector<atom_shells> a, int split) : atoms(std::move(a)) {
    unsigned seed = 3;
    for (const atom_shells& s : atoms) {
      n.push_back(s.n());
      c.push_back(s.count(s.c_l));
      v.push_back(s.count(s.o_l));
      std::vector<dvec> Sl, Rl;
      for (int l = 0; l <= s.lmax; ++l) {
        const int nl = s.n_l[l];
        const dvec D = test::random_positive_definite(nl, ++seed);
        Sl.push_back(test::dense_to_packed(D, nl));
        // Gram-Schmidt of random columns in the metric S_l.
        dvec R = test::random_vec(static_cast<std::size_t>(nl) * nl, ++seed);
        for (int j = 0; j < nl; ++j) {
          for (int q = 0; q <= j; ++q) {
            double o = 0.0;
            for (int p = 0; p < nl; ++p)
              for (int r = 0; r < nl; ++r) o += R[p + q * nl] * D[p + r * nl] * R[r + j * nl];
            if (q < j)
              for (int p = 0; p < nl; ++p) R[p + j * nl] -= o * R[p + q * nl];
            else
              for (int p = 0; p < nl; ++p) R[p + j * nl] /= std::sqrt(o);
          }
        }
        Rl.push_back(R);
      }
      S_l.push_back(Sl);
      R_l.push_back(Rl);
    }
    for (int x : n) N += x;
    k.n = n.data();
    k.c = c.data();
    k.v = v.data();
    k.natoms = static_cast<int>(atoms.size());
    k.split = split;
    S = test::dense_to_packed(test::random_positive_definite(N, 91u), N);
    Fa = test::random_symmetric(N, 92u);
    Fb = test::random_symmetric(N, 93u);
    for (int i = 0; i < N; ++i) Fa[test::pk(i, i)] += 0.5 * i, Fb[test::pk(i, i)] += 0.4 * i;
    occ.assign(static_cast<std::size_t>(N), 1.0);
    Sptr.resize(atoms.size());
    pen.R.resize(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      for (auto& b : S_l[i]) Sptr[i].push_back(b.data());
      for (auto& b : R_l[i]) pen.R[i].push_back(b.data());
    }
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      mbf_shell_atom_rec r;
      r.S = Sptr[i].data();
      r.n_l = atoms[i].n_l.data();
      r.c_l = atoms[i].c_l.data();
      r.o_l = atoms[i].o_l.data();
      r.lmax = atoms[i].lmax;
      pen.atoms.push_back(r);
    }
    pen.w_ref = 1.0 / 16.0;
    pen.ws = 0.25;
  }
  mbf_block_energy_data energy(int two_spin, int na, int nb) const {
    mbf_block_energy_data d;
    d.Fa = Fa.data();
    d.Fb = Fb.data();
    d.S = S.data();
    d.occ_a = occ.data();
    d.occ_b = occ.data();
    d.k = k;
    d.na = na;
    d.nb = nb;
    d.two_spin = two_spin;
    return d;
  }
  // Block of atom i from per-l square blocks X_l: core columns (c_l of each
  // l), then valence (o_l of each l), then the rest, each over its 2l+1
  // components, rows in the atom's AO order.
  void expand(double* B, int i, const std::vector<dvec>& X) const {
    const atom_shells& s = atoms[i];
    const int ni = n[i];
    std::fill(B, B + static_cast<std::ptrdiff_t>(ni) * ni, 0.0);
    int col = 0;
    for (int cls = 0; cls < 3; ++cls) {
      int row0 = 0;
      for (int l = 0; l <= s.lmax; ++l) {
        const int nl = s.n_l[l], d = 2 * l + 1;
        const int first = cls == 0 ? 0 : cls == 1 ? s.c_l[l] : s.c_l[l] + s.o_l[l];
        const int last = cls == 0 ? s.c_l[l] : cls == 1 ? s.c_l[l] + s.o_l[l] : nl;
        for (int j = first; j < last; ++j)
          for (int m = 0; m < d; ++m, ++col)
            for (int q = 0; q < nl; ++q) B[(row0 + q * d + m) + static_cast<std::ptrdiff_t>(col) * ni] = X[l][q + j * nl];
        row0 += nl * d;
      }
    }
  }
};

std::vector<atom_shells> two_atoms() {
  // s, p atom (n = 2 + 3 = 5: 1 core s, 1 valence p, 1 rest s) and an
  // s atom (3 shells: 1 valence, 2 rest).
  return {atom_shells{1, {2, 1}, {1, 0}, {0, 1}}, atom_shells{0, {3}, {0}, {1}}};
}

mbf_polar_blocks random_blocks(const polar_system& s, unsigned seed) {
  mbf_polar_blocks B(s.k);
  for (int i = 0; i < s.k.natoms; ++i) {
    const int n = s.n[i];
    dvec r = test::random_vec(static_cast<std::size_t>(n) * n, seed + i);
    for (int q = 0; q < n * n; ++q) B.at[i][q] = 0.2 * r[q];
    for (int q = 0; q < n; ++q) B.at[i][q + q * n] += 1.0;
  }
  return B;
}

// Dense AO x (Nc + No) matrix of the class-ordered basis.
dvec class_matrix(const polar_system& s, const std::vector<double*>& B) {
  const int Nc = s.k.core_total(), m = Nc + s.k.valence_total();
  dvec M(static_cast<std::size_t>(s.N) * m, 0.0);
  int ao = 0, ic = 0, iv = Nc;
  for (int i = 0; i < s.k.natoms; ++i) {
    for (int q = 0; q < s.c[i] + s.v[i]; ++q) {
      const int col = q < s.c[i] ? ic++ : iv++;
      for (int p = 0; p < s.n[i]; ++p) M[ao + p + static_cast<std::size_t>(col) * s.N] = B[i][p + q * s.n[i]];
    }
    ao += s.n[i];
  }
  return M;
}

TEST(MbfPolarisedBlocks, TransformMatchesDenseReferenceAndItsAdjoint) {
  test::init_runtime();
  const polar_system s(two_atoms(), 0);
  const mbf_polar_blocks B = random_blocks(s, 11u), I = random_blocks(s, 21u);
  const int m = s.k.core_total() + s.k.valence_total();
  dvec Y(static_cast<std::size_t>(m) * (m + 1) / 2), dY(Y.size());
  mbf_block_transform_sym(Y.data(), s.Fa.data(), B.at, nullptr, s.k);
  mbf_block_transform_sym(dY.data(), s.Fa.data(), B.at, &I.at, s.k);
  const dvec MB = class_matrix(s, B.at), MI = class_matrix(s, I.at);
  const dvec A = test::packed_to_dense(s.Fa, s.N);
  const dvec ref = test::dense_mul(MB, test::dense_mul(A, MB, s.N, s.N, m), m, s.N, m, true);
  const dvec AI = test::dense_mul(A, MI, s.N, s.N, m);
  dvec dref = test::dense_mul(MB, AI, m, s.N, m, true);
  const dvec t = test::dense_mul(MI, test::dense_mul(A, MB, s.N, s.N, m), m, s.N, m, true);
  for (std::size_t q = 0; q < dref.size(); ++q) dref[q] += t[q];
  EXPECT_LT(test::dense_max_diff(Y, test::dense_to_packed(ref, m)), 1e-13);
  EXPECT_LT(test::dense_max_diff(dY, test::dense_to_packed(dref, m)), 1e-13);
  // Adjoint: sum_pq W_pq dY_pq = <G, I> with G the gradient of sum W Y.
  const dvec W = test::random_symmetric(m, 5u);
  mbf_polar_blocks G(s.k);
  mbf_block_transform_sym_grad(W.data(), s.Fa.data(), B.at, G.at, s.k);
  double lhs = 0.0, rhs = 0.0;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) lhs += W[test::pk(p, q)] * dY[test::pk(p, q)];
  for (std::size_t q = 0; q < G.data.size(); ++q) rhs += G.data[q] * I.data[q];
  EXPECT_NEAR(lhs, rhs, 1e-12 * std::max(1.0, std::fabs(lhs)));
}

TEST(MbfPolarisedBlocks, RotationAtZeroAnglesAndOrthogonality) {
  test::init_runtime();
  for (int split : {0, 1}) {
    const polar_system s(two_atoms(), split);
    const mbf_polar_blocks B = random_blocks(s, 11u);
    const int nx = s.k.angles();
    EXPECT_EQ(nx, (5 - 4) * 4 + (3 - 1) * 1 + (split ? 1 * 3 : 0));
    dvec x(static_cast<std::size_t>(nx), 0.0);
    mbf_polar_blocks R(s.k);
    for (int mode : {0, 1}) {
      mbf_block_rotate(x.data(), R.at, B.at, s.k, mode);
      EXPECT_EQ(test::dense_max_diff(R.data, B.data), 0.0);
    }
    mbf_block_rotate(x.data(), R.at, B.at, s.k, -1);
    for (double e : R.data) EXPECT_EQ(e, 0.0);
    // Mode 1 keeps B B^T: the rotation is orthogonal.
    x = test::random_vec(x.size(), 7u);
    mbf_block_rotate(x.data(), R.at, B.at, s.k, 1);
    for (int i = 0; i < s.k.natoms; ++i) {
      const int n = s.n[i];
      const dvec b(B.at[i], B.at[i] + n * n), r(R.at[i], R.at[i] + n * n);
      EXPECT_LT(test::dense_max_diff(test::dense_mul(b, b, n, n, n, false, true),
                                     test::dense_mul(r, r, n, n, n, false, true)), 1e-13);
    }
  }
}

TEST(MbfPolarisedNewton, AngleGradientAndHessianAgainstDifferences) {
  test::init_runtime();
  struct Case {
    int two_spin, split;
    double ws;
  };
  for (const Case& c : {Case{0, 0, 0.0}, Case{0, 0, 0.25}, Case{1, 0, 0.25}, Case{0, 1, 0.25},
                        Case{1, 1, 0.0}}) {
    const polar_system s(two_atoms(), c.split);
    mbf_shell_atoms pen = s.pen;
    pen.ws = c.ws;
    const mbf_polar_blocks B = random_blocks(s, 41u);
    const mbf_block_energy_data d = s.energy(c.two_spin, 3, c.two_spin ? 2 : 3);
    double dg = 1.0, dh = 1.0;
    test::capture_stdout([&] { mbf_block_derivative_check(&dg, &dh, B.at, d, &pen); });
    EXPECT_LT(dg, 1e-7) << c.two_spin << c.split << c.ws;
    EXPECT_LT(dh, 1e-5) << c.two_spin << c.split << c.ws;
  }
}

TEST(MbfPolarisedBlocks, CanonicalisationKeepsEnergyAndPenalty) {
  test::init_runtime();
  for (int split : {0, 1}) {
    const polar_system s(two_atoms(), split);
    mbf_polar_blocks B = random_blocks(s, 51u), eps(s.k);
    const mbf_block_energy_data d = s.energy(0, 3, 3);
    dvec g(static_cast<std::size_t>(s.k.angles()));
    double P0 = 0.0, P1 = 0.0;
    const double E0 = mbf_block_objective(g.data(), nullptr, &P0, B.at, d, &s.pen);
    mbf_atom_block_canonicalize(B.at, eps.at, s.Fa.data(), s.Fb.data(), s.k);
    const double E1 = mbf_block_objective(g.data(), nullptr, &P1, B.at, d, &s.pen);
    EXPECT_NEAR(E0, E1, 1e-11);
    EXPECT_NEAR(P0, P1, 1e-11);
    // Each class block of B^T Fbar B is diagonal, with eps on its diagonal.
    int o = 0;
    for (int i = 0; i < s.k.natoms; ++i) {
      const int n = s.n[i], cc = s.c[i], m = cc + s.v[i];
      auto cls = [&](int q) { return q < (split ? cc : m) ? 0 : q < m ? 1 : 2; };
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          if (cls(p) != cls(q)) continue;
          double f = 0.0;
          for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
              f += B.at[i][a + p * n] * 0.5 * (s.Fa[test::pk(o + a, o + b)] + s.Fb[test::pk(o + a, o + b)]) *
                   B.at[i][b + q * n];
          EXPECT_NEAR(f, p == q ? eps.at[i][p] : 0.0, 1e-11);
        }
      o += n;
    }
  }
}

TEST(MbfShellPenalty, ZeroForShellExpandedReferenceOnEveryAtom) {
  test::init_runtime();
  const polar_system s(two_atoms(), 0);
  mbf_polar_blocks B(s.k), G(s.k);
  for (int i = 0; i < s.k.natoms; ++i) s.expand(B.at[i], i, s.R_l[i]);
  double P = 0.0;
  mbf_shell_penalty(&P, &G.at, nullptr, B.at, nullptr, s.pen, 0);
  EXPECT_NEAR(P, 0.0, 1e-12);
  dvec g(static_cast<std::size_t>(s.k.angles()), 0.0);
  mbf_block_rotation_gradient(g.data(), G.at, B.at, s.k);
  for (double x : g) EXPECT_NEAR(x, 0.0, 1e-12);
  // A rotation away from the shells costs.
  dvec x = test::random_vec(g.size(), 3u);
  for (double& e : x) e *= 0.1;
  mbf_block_rotate(x.data(), B.at, B.at, s.k, 1);
  double P1 = 0.0;
  mbf_shell_penalty(&P1, nullptr, nullptr, B.at, nullptr, s.pen, 0);
  EXPECT_GT(P1, 1e-6);
}

// Largest difference of the S_l projectors onto columns [a, b) of X and Y.
double span_diff(const dvec& X, const dvec& Y, const dvec& Sp, int nl, int a, int b) {
  const dvec S = test::packed_to_dense(Sp, nl);
  auto proj = [&](const dvec& Z) {
    dvec P(static_cast<std::size_t>(nl) * nl, 0.0);
    for (int i = 0; i < nl; ++i)
      for (int j = 0; j < nl; ++j)
        for (int q = a; q < b; ++q) P[i + j * nl] += Z[i + q * nl] * Z[j + q * nl];
    return test::dense_mul(P, S, nl, nl, nl);
  };
  return test::dense_max_diff(proj(X), proj(Y));
}

TEST(MbfShellProjection, RecoversTheReferenceAndIsIdempotent) {
  test::init_runtime();
  const polar_system s(two_atoms(), 0);
  mbf_polar_blocks B(s.k);
  for (int i = 0; i < s.k.natoms; ++i) s.expand(B.at[i], i, s.R_l[i]);
  std::vector<const int*> nl;
  std::vector<int> lmax;
  for (const atom_shells& a : s.atoms) nl.push_back(a.n_l.data()), lmax.push_back(a.lmax);
  mbf_block_table D, e, D2, e2;
  mbf_alloc_element_blocks(&D, nl.data(), lmax.data(), s.k.natoms, 1);
  mbf_alloc_element_blocks(&e, nl.data(), lmax.data(), s.k.natoms, -1);
  D2 = D;
  e2 = e;
  for (int split : {0, 1}) {
    mbf_shell_atoms plain = s.pen;
    plain.R.clear();
    mbf_shell_projection(B.at, e, D, plain, split);
    for (int i = 0; i < s.k.natoms; ++i)
      for (int l = 0; l <= s.atoms[i].lmax; ++l) {
        const int n_l = s.atoms[i].n_l[l], cl = s.atoms[i].c_l[l], ol = s.atoms[i].o_l[l];
        const dvec Dl(D.at(i, l), D.at(i, l) + n_l * n_l);
        // S_l-orthonormal columns; the leading ones span the reference shells.
        const dvec Sd = test::packed_to_dense(s.S_l[i][l], n_l);
        const dvec O = test::dense_mul(Dl, test::dense_mul(Sd, Dl, n_l, n_l, n_l), n_l, n_l, n_l, true);
        EXPECT_LT(test::dense_max_diff(O, test::dense_identity(n_l)), 1e-12);
        EXPECT_LT(span_diff(Dl, s.R_l[i][l], s.S_l[i][l], n_l, 0, cl + ol), 1e-11);
        if (split) {
          EXPECT_LT(span_diff(Dl, s.R_l[i][l], s.S_l[i][l], n_l, 0, cl), 1e-11);
        }
        EXPECT_NEAR(e.at(i, l)[0], -1.0, 1e-12);
      }
  }
  // Polarised functions: without the reference term, projecting the
  // expansion of the projection again gives the same spans.
  mbf_shell_atoms plain = s.pen;
  plain.R.clear();
  dvec x = test::random_vec(static_cast<std::size_t>(s.k.angles()), 9u);
  for (double& q : x) q *= 0.2;
  mbf_block_rotate(x.data(), B.at, B.at, s.k, 1);
  mbf_shell_projection(B.at, e, D, plain, 1);
  mbf_polar_blocks B2(s.k);
  for (int i = 0; i < s.k.natoms; ++i) {
    std::vector<dvec> X;
    for (int l = 0; l <= s.atoms[i].lmax; ++l) X.emplace_back(D.at(i, l), D.at(i, l) + s.atoms[i].n_l[l] * s.atoms[i].n_l[l]);
    s.expand(B2.at[i], i, X);
  }
  mbf_shell_projection(B2.at, e2, D2, plain, 1);
  for (int i = 0; i < s.k.natoms; ++i)
    for (int l = 0; l <= s.atoms[i].lmax; ++l) {
      const int n_l = s.atoms[i].n_l[l], cl = s.atoms[i].c_l[l], ol = s.atoms[i].o_l[l];
      const dvec A(D.at(i, l), D.at(i, l) + n_l * n_l), C(D2.at(i, l), D2.at(i, l) + n_l * n_l);
      EXPECT_LT(span_diff(A, C, s.S_l[i][l], n_l, 0, cl), 1e-10);
      EXPECT_LT(span_diff(A, C, s.S_l[i][l], n_l, cl, cl + ol), 1e-10);
    }
}

TEST(MbfPolarisedNewton, ReachesAStationaryPointAndHonoursItsLimits) {
  test::init_runtime();
  const polar_system s(two_atoms(), 0);
  const mbf_block_energy_data d = s.energy(1, 3, 2);
  mbf_polar_blocks B = random_blocks(s, 61u), eps(s.k);
  double E = 0.0;
  mbf_mpbf_newton_args a;
  a.B = &B;
  a.eps = &eps;
  a.E = &E;
  a.energy = d;
  a.penalty = &s.pen;
  a.tol = 5.960464477539063e-08;
  a.maxit = 0;
  const mbf_polar_blocks start = B;
  int rc = -1;
  std::string out = test::capture_stdout([&] { rc = mbf_mpbf_newton(a); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, " nx = 6\n");
  EXPECT_EQ(test::dense_max_diff(B.data, start.data), 0.0);
  // One evaluation: one line, ending at the limit, B unchanged.
  a.maxit = 1;
  out = test::capture_stdout([&] { rc = mbf_mpbf_newton(a); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::count_of(out, " it="), 1) << out;
  EXPECT_EQ(out.substr(out.size() - 3), " ?\n") << out;
  EXPECT_EQ(test::dense_max_diff(B.data, start.data), 0.0);
  a.maxit = 64;
  dvec g(static_cast<std::size_t>(s.k.angles()));
  double P = 0.0;
  const double f0 = mbf_block_objective(g.data(), nullptr, &P, B.at, d, &s.pen) + P;
  out = test::capture_stdout([&] { rc = mbf_mpbf_newton(a); });
  ASSERT_EQ(rc, 1) << out;
  EXPECT_NE(out.find(" conv!\n"), std::string::npos);
  const double f1 = mbf_block_objective(g.data(), nullptr, &P, B.at, d, &s.pen) + P;
  EXPECT_LT(f1, f0);
  EXPECT_NEAR(E + P, f1, 1e-12);
  for (double x : g) EXPECT_NEAR(x, 0.0, 1e-7);
  // Every atom's functions fill its AO space: no angles, converged at once.
  const polar_system full({atom_shells{0, {2}, {1}, {1}}, atom_shells{1, {1, 1}, {0, 0}, {1, 1}}}, 0);
  mbf_polar_blocks Bf = random_blocks(full, 71u), ef(full.k);
  a.B = &Bf;
  a.eps = &ef;
  a.energy = full.energy(0, 2, 2);
  a.penalty = &full.pen;
  EXPECT_EQ(full.k.angles(), 0);
  out = test::capture_stdout([&] { rc = mbf_mpbf_newton(a); });
  EXPECT_EQ(rc, 1);
  // Two evaluation lines, the second converged.
  EXPECT_EQ(test::count_of(out, " it="), 2) << out;
  EXPECT_NE(out.find(" conv!\n"), std::string::npos) << out;
}

TEST(MbfPolarisedHelpers, ProjectionNormsOfSpanAndComplement) {
  test::init_runtime();
  const int a = 6, b = 2;
  const dvec Sd = test::random_positive_definite(a, 13u);
  const dvec S = test::dense_to_packed(Sd, a);
  const dvec Q = test::random_vec(static_cast<std::size_t>(a) * b, 14u);
  // V: a combination of Q's columns, and a column made S-orthogonal to Q.
  dvec V(static_cast<std::size_t>(a) * 2, 0.0);
  for (int p = 0; p < a; ++p) V[p] = 0.3 * Q[p] - 1.1 * Q[p + a];
  dvec y = test::random_vec(static_cast<std::size_t>(a), 15u);
  const dvec SQ = test::dense_mul(Sd, Q, a, a, b);
  const dvec G = test::dense_mul(Q, SQ, b, a, b, true), Gi = test::dense_inverse(G, b);
  const dvec c = test::dense_mul(Gi, test::dense_mul(SQ, y, b, a, 1, true), b, b, 1);
  for (int p = 0; p < a; ++p) V[a + p] = y[p] - Q[p] * c[0] - Q[p + a] * c[1];
  double out[2] = {-1.0, -1.0};
  mbf_projection_norms(out, S.data(), Q.data(), V.data(), a, b, 2);
  const dvec SV = test::dense_mul(Sd, V, a, a, 1);
  double norm = 0.0;
  for (int p = 0; p < a; ++p) norm += V[p] * SV[p];
  EXPECT_NEAR(out[0], norm, 1e-12);
  EXPECT_NEAR(out[1], 0.0, 1e-12);
}

TEST(MbfPolarisedHelpers, CoreOrderAndMaximumOverlapOrthonormalisation) {
  test::init_runtime();
  const polar_system s(two_atoms(), 0);
  mbf_polar_blocks B = random_blocks(s, 81u), eps(s.k);
  const int kc = 2;
  const dvec Qa = test::random_vec(static_cast<std::size_t>(s.N) * kc, 82u),
             Qb = test::random_vec(static_cast<std::size_t>(s.N) * kc, 83u);
  // The weights: descending, summing to the trace of B_m^T X X^T B_m for
  // the original columns (a rotation invariant).
  int o = 0;
  std::vector<double> trace;
  for (int i = 0; i < s.k.natoms; ++i) {
    const int n = s.n[i], m = s.k.kept(i);
    double t = 0.0;
    for (int j = 0; j < m; ++j)
      for (int q = 0; q < 2 * kc; ++q) {
        const double* Q = q < kc ? Qa.data() + q * s.N : Qb.data() + (q - kc) * s.N;
        double x = 0.0;
        for (int p = 0; p < n; ++p) x += Q[o + p] * B.at[i][p + j * n];
        t += x * x;
      }
    trace.push_back(t);
    o += n;
  }
  mbf_core_order(B.at, eps.at, Qa.data(), Qb.data(), s.k, kc);
  for (int i = 0; i < s.k.natoms; ++i) {
    double t = 0.0;
    for (int j = 0; j < s.k.kept(i); ++j) {
      t += eps.at[i][j];
      if (j > 0) {
        EXPECT_GE(eps.at[i][j - 1], eps.at[i][j]);
      }
    }
    EXPECT_NEAR(t, trace[i], 1e-12);
  }
  // After the orthonormalisation M_block^T X_block is symmetric positive
  // definite in each block (core apart with the flag set).
  std::vector<const int*> nl;
  std::vector<int> lmax;
  for (const atom_shells& a : s.atoms) nl.push_back(a.n_l.data()), lmax.push_back(a.lmax);
  mbf_block_table Cat, Sb;
  mbf_alloc_element_blocks(&Cat, nl.data(), lmax.data(), s.k.natoms, 1);
  mbf_alloc_element_blocks(&Sb, nl.data(), lmax.data(), s.k.natoms, 0);
  for (int i = 0; i < s.k.natoms; ++i)
    for (int l = 0; l <= s.atoms[i].lmax; ++l) {
      std::copy(s.R_l[i][l].begin(), s.R_l[i][l].end(), Cat.at(i, l));
      std::copy(s.S_l[i][l].begin(), s.S_l[i][l].end(), Sb.at(i, l));
    }
  for (int flag : {0, 1}) {
    mbf_polar_blocks X = random_blocks(s, 91u);
    for (int i = 0; i < s.k.natoms; ++i) {
      const atom_shells& a = s.atoms[i];
      const mbf_atom_shell_counts t{a.n_l.data(), a.c_l.data(), a.o_l.data(), a.lmax};
      const int n = s.n[i], c = s.c[i], m = c + s.v[i];
      mbf_atom_orthonormalize(X.at[i], eps.at[i], Cat, Sb, i, t, flag);
      // M: expansion of S_l R_l.
      std::vector<dvec> T;
      for (int l = 0; l <= a.lmax; ++l) {
        const int n_l = a.n_l[l];
        T.push_back(test::dense_mul(test::packed_to_dense(s.S_l[i][l], n_l), s.R_l[i][l], n_l, n_l, n_l));
      }
      dvec M(static_cast<std::size_t>(n) * n);
      s.expand(M.data(), i, T);
      const int bounds[3] = {0, flag ? c : m, m};
      for (int blk = 0; blk < (flag ? 2 : 1); ++blk)
        for (int p = bounds[blk]; p < bounds[blk + 1]; ++p)
          for (int q = bounds[blk]; q < bounds[blk + 1]; ++q) {
            double gpq = 0.0, gqp = 0.0;
            for (int r = 0; r < n; ++r) gpq += M[r + p * n] * X.at[i][r + q * n], gqp += M[r + q * n] * X.at[i][r + p * n];
            EXPECT_NEAR(gpq, gqp, 1e-11) << flag << " " << i << " " << p << "," << q;
            if (p == q) {
              EXPECT_GT(gpq, 0.0);
            }
          }
    }
  }
}

TEST(MbfPolarisedHelpers, AtomCoreOrderDiagonalisesTheWeights) {
  const int n = 5, m = 3, kx = 4;
  const dvec B0 = test::random_vec(static_cast<std::size_t>(n * n), 101u);
  const dvec X = test::random_vec(static_cast<std::size_t>(n * kx), 102u);
  dvec B = B0, eps(static_cast<std::size_t>(n), 7.0);
  mbf_atom_core_order(B.data(), eps.data(), X.data(), n, m, kx);
  // Z = X^T B over the rotated columns: Z^T Z = diag(eps), descending.
  const dvec Z = test::dense_mul(X, B, kx, n, m, true, false);
  const dvec W = test::dense_mul(Z, Z, m, kx, m, true, false);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) EXPECT_NEAR(W[i + j * m], i == j ? eps[i] : 0.0, 1e-12) << i << " " << j;
  for (int j = 1; j < m; ++j) EXPECT_GE(eps[j - 1], eps[j]);
  for (int j = m; j < n; ++j) EXPECT_EQ(eps[j], 7.0);
  // Columns beyond m untouched; the first m span the same space (B0^T B0
  // of the kept block is rotation invariant).
  for (int q = m * n; q < n * n; ++q) EXPECT_EQ(B[q], B0[q]);
  const dvec G0 = test::dense_mul(B0, B0, n, m, n, false, true), G1 = test::dense_mul(B, B, n, m, n, false, true);
  for (std::size_t q = 0; q < G0.size(); ++q) EXPECT_NEAR(G1[q], G0[q], 1e-12);
}

} // namespace
}  // namespace mbf_polarised_test
} // namespace talvero
