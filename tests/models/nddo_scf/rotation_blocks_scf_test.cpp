// The rotation SCF over the atom-block two-electron model on a small
// non-orthogonal two-atom basis: the converged energy against a plain
// Roothaan-DIIS SCF written here over the same model Fock (built from the
// model kernels by the combination rule J' = Ja + X Jb X, K' = Ka +
// (Kb X + X Kb^T)/2), stationarity by central differences of the energy
// over orbital rotations (closed and open shell), the first-iteration
// gradient against those differences away from convergence, and the
// gradient outputs (S-derivative term, model-row density products, the
// atomic-basis density as the H derivative) against central differences of
// the converged energy.
#include "models/nddo_scf/model_kernels.hpp"
#include "models/nddo_scf/rotation_scf.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace talvero {
namespace rotation_blocks_scf_test {
namespace {
namespace blocks_scf {

using Vec = std::vector<double>;
using test::packed_at;

constexpr int kAtoms = 2, kN = 5, kNp = kN * (kN + 1) / 2, kRows = 9;
constexpr int kFirst[kAtoms + 1] = {0, 3, 5};
constexpr double kE0 = 0.25;

int atom_of(int i) { return i < 3 ? 0 : 1; }
double mult(int i, int j) { return i == j ? 1.0 : 2.0; }

// S (packed, positive definite), H (packed) and model rows (ij|kl) =
// sum_q b_ij,q b_kl,q with weaker two-centre ket pairs.
struct Problem {
  Vec S, H, rows;
  Problem() {
    S = test::dense_to_packed(test::random_positive_definite(kN, 5, 0.15), kN);
    H.assign(kNp, 0.0);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j <= i; ++j)
        H[packed_at(i, j)] = i == j ? -2.2 + 0.55 * i : 0.12 * std::sin(1.0 + i + 2.0 * j);
    auto b = [](int i, int j, int q) {
      const double s = atom_of(i) == atom_of(j) ? 1.0 : 0.3;
      return s * (0.2 * std::cos(0.9 * packed_at(i, j) + 1.7 * q + 0.4) +
                  (i == j && q == i ? 0.6 : 0.0));
    };
    for (int A = 0; A < kAtoms; ++A)
      for (int i = kFirst[A]; i < kFirst[A + 1]; ++i)
        for (int j = kFirst[A]; j <= i; ++j)
          for (int k = 0; k < kN; ++k)
            for (int l = 0; l <= k; ++l) {
              double v = 0.0;
              for (int q = 0; q < 7; ++q) v += b(i, j, q) * b(k, l, q);
              rows.push_back(v);
            }
  }
};

// Row-major n x n products (element (i, k) at i n + k) of the test.
Vec mul(const Vec& A, const Vec& B) {
  Vec C(kN * kN, 0.0);
  for (int i = 0; i < kN; ++i)
    for (int k = 0; k < kN; ++k)
      for (int j = 0; j < kN; ++j) C[i * kN + j] += A[i * kN + k] * B[k * kN + j];
  return C;
}
Vec full(const Vec& P) {
  Vec D(kN * kN);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) D[i * kN + j] = P[packed_at(i, j)];
  return D;
}
Vec packed(const Vec& D) {
  Vec P(kNp);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) P[packed_at(i, j)] = 0.5 * (D[i * kN + j] + D[j * kN + i]);
  return P;
}

// X = S^-1/2 (row-major, symmetric).
Vec inverse_sqrt(const Vec& S) {
  Vec A = S, U(kN * kN), w(kN), X(kN * kN, 0.0);
  eig_jacobi(A.data(), U.data(), w.data(), kN, 0);
  for (int k = 0; k < kN; ++k)
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) X[i * kN + j] += U[k * kN + i] * U[k * kN + j] / std::sqrt(w[k]);
  return X;
}

// P' = sum_{k<m} c_k c_k^T (packed), orbital k at C + k n.
Vec density(const Vec& C, int m) {
  Vec P(kNp, 0.0);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j <= i; ++j) P[packed_at(i, j)] += C[k * kN + i] * C[k * kN + j];
  return P;
}

// The model Fock matrices (orbital basis, packed) and the energy
// E0 + 1/2 sum_s tr(P_s' (F_s' + H')) of the orbitals C.
struct ModelFock {
  Vec Fa, Fb;
  double E;
};

ModelFock model_fock(const Problem& p, const Vec& X, const Vec& C, int na, int nb) {
  const Vec Hp = packed(mul(X, mul(full(p.H), X)));
  const Vec Pa = density(C, na), Pb = density(C, nb);
  Vec Pt(kNp);
  for (int q = 0; q < kNp; ++q) Pt[q] = Pa[q] + Pb[q];
  const Vec P = packed(mul(X, mul(full(Pt), X)));
  Vec Ja(kNp), Jb(kNp), Ka(kNp), Kb(kN * kN);
  nddo_model_coulomb_build(Ja.data(), Jb.data(), Pt.data(), P.data(), p.rows.data(), kFirst, kAtoms);
  const Vec XJbX = packed(mul(X, mul(full(Jb), X)));
  ModelFock f{Vec(kNp), Vec(kNp), kE0};
  for (int s = 0; s < 2; ++s) {
    const Vec& Ps = s == 0 ? Pa : Pb;
    const Vec T = mul(full(Ps), X);
    nddo_model_exchange_build(Ka.data(), Kb.data(), Ps.data(), T.data(), p.rows.data(), kFirst,
                              kAtoms);
    const Vec KbX = mul(Kb, X);
    Vec& F = s == 0 ? f.Fa : f.Fb;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j <= i; ++j) {
        const std::size_t ij = packed_at(i, j);
        F[ij] = Hp[ij] + Ja[ij] + XJbX[ij] + Ka[ij] + 0.5 * (KbX[i * kN + j] + KbX[j * kN + i]);
      }
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j)
        f.E += 0.5 * Ps[packed_at(i, j)] * (F[packed_at(i, j)] + Hp[packed_at(i, j)]);
  }
  return f;
}

// Plain closed-shell Roothaan SCF with DIIS on the commutator F'P' - P'F'
// in the orthonormalised basis, from the core guess.
double reference_scf(const Problem& p, int nocc) {
  const Vec X = inverse_sqrt(p.S);
  Vec Fp = packed(mul(X, mul(full(p.H), X))), C(kN * kN), e(kN);
  std::vector<Vec> Fs, Es;
  double E = 0.0, err = 1.0;
  for (int it = 0; it < 200 && err > 1e-13; ++it) {
    Vec A = Fp;
    eig_jacobi(A.data(), C.data(), e.data(), kN, 0);
    const ModelFock f = model_fock(p, X, C, nocc, nocc);
    E = f.E;
    const Vec F = full(f.Fa), P = full(density(C, nocc));
    const Vec FP = mul(F, P), PF = mul(P, F);
    Vec R(kN * kN);
    err = 0.0;
    for (int q = 0; q < kN * kN; ++q) {
      R[q] = FP[q] - PF[q];
      err = std::max(err, std::fabs(R[q]));
    }
    Fs.push_back(f.Fa);
    Es.push_back(R);
    if (Fs.size() > 6) {
      Fs.erase(Fs.begin());
      Es.erase(Es.begin());
    }
    const int m = static_cast<int>(Fs.size()), d = m + 1;
    test::DenseMat B(static_cast<std::size_t>(d) * d, 0.0);
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) {
        double s = 0.0;
        for (int q = 0; q < kN * kN; ++q) s += Es[a][q] * Es[b][q];
        B[test::dense_at(a, b, d)] = s;
      }
      B[test::dense_at(a, m, d)] = B[test::dense_at(m, a, d)] = -1.0;
    }
    // Scaled by the newest error (the coefficients do not change).
    const double scale = B[test::dense_at(m - 1, m - 1, d)];
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) B[test::dense_at(a, b, d)] /= scale;
    const test::DenseMat Bi = test::dense_inverse(B, d);
    std::fill(Fp.begin(), Fp.end(), 0.0);
    for (int a = 0; a < m; ++a)
      for (int q = 0; q < kNp; ++q) Fp[q] -= Bi[test::dense_at(a, m, d)] * Fs[a][q];
  }
  EXPECT_LT(err, 1e-11);
  return E;
}

struct BlocksRun {
  double E;
  int unconverged;
  Vec C, e, g0, Ws, P, products;
  std::string out;
};

// The blocks scheme from the orbitals C (identity when empty).
BlocksRun run_blocks(const Problem& p, int na, int nb, Vec C = {}, int limit = 256, int print = 0) {
  const int m = (kN - na) * na + (na - nb) * nb;
  if (C.empty()) {
    C.assign(kN * kN, 0.0);
    for (int k = 0; k < kN; ++k) C[k * kN + k] = 1.0;
  }
  BlocksRun r{kE0, 0, C, Vec(kN), Vec(m), Vec(kNp), Vec(kNp), Vec(kRows * kNp), {}};
  nddo_rotation_scf_args a;
  a.S = p.S.data();
  a.H = p.H.data();
  a.rows = p.rows.data();
  a.Ws = r.Ws.data();
  a.P_total = r.P.data();
  a.row_density = r.products.data();
  a.C = r.C.data();
  a.e = r.e.data();
  a.E = &r.E;
  a.first_gradient = r.g0.data();
  a.first = kFirst;
  a.unconverged = &r.unconverged;
  a.na = na;
  a.nb = nb;
  a.n = kN;
  a.natom = kAtoms;
  a.limit = limit;
  a.print = print;
  r.out = test::capture_stdout([&] { nddo_scf_rotation_blocks(a); });
  return r;
}

// Pair (upper p, lower q) rotated by t: p' = cos t p - sin t q,
// q' = cos t q + sin t p.
Vec rotated(Vec C, int p, int q, double t) {
  for (int i = 0; i < kN; ++i) {
    const double cp = C[p * kN + i], cq = C[q * kN + i];
    C[p * kN + i] = std::cos(t) * cp - std::sin(t) * cq;
    C[q * kN + i] = std::cos(t) * cq + std::sin(t) * cp;
  }
  return C;
}

// Every rotation angle of the shell: upper and lower orbital, the index of
// the angle and dE/dtheta in units of the gradient element.
struct Angle {
  int upper, lower, index;
  double factor;
};

std::vector<Angle> angles(int na, int nb) {
  const int ns = na - nb, nv = kN - na;
  std::vector<Angle> list;
  for (int d = 0; d < nb; ++d)
    for (int s = 0; s < ns; ++s) list.push_back({nb + s, d, d * ns + s, 2.0});
  for (int d = 0; d < nb; ++d)
    for (int v = 0; v < nv; ++v) list.push_back({na + v, d, ns * nb + d * nv + v, 4.0});
  for (int s = 0; s < ns; ++s)
    for (int v = 0; v < nv; ++v) list.push_back({na + v, nb + s, (ns + nv) * nb + s * nv + v, 2.0});
  return list;
}

TEST(NddoRotationBlocksScf, EqualsAPlainScfOverTheModelFock) {
  test::init_runtime();
  const Problem p;
  const BlocksRun r = run_blocks(p, 2, 2, {}, 256, 1);
  EXPECT_EQ(r.unconverged, 0);
  EXPECT_NEAR(r.E, reference_scf(p, 2), 1e-10);
  // The returned orbitals: orthonormal, the energy and orbital energies of
  // the model Fock (canonical blocks).
  const ModelFock f = model_fock(p, inverse_sqrt(p.S), r.C, 2, 2);
  EXPECT_NEAR(f.E, r.E, 1e-12);
  for (int a = 0; a < kN; ++a)
    for (int b = 0; b < kN; ++b) {
      double s = 0.0, fab = 0.0;
      for (int i = 0; i < kN; ++i) {
        s += r.C[a * kN + i] * r.C[b * kN + i];
        for (int j = 0; j < kN; ++j) fab += r.C[a * kN + i] * f.Fa[packed_at(i, j)] * r.C[b * kN + j];
      }
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12);
      EXPECT_NEAR(fab, a == b ? r.e[a] : 0.0, 1e-9) << a << "," << b;
    }
  // Accepted energies never rise; the final print follows the iterations.
  std::istringstream in(r.out);
  std::string line;
  double last = 1e300;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.rfind(" it=", 0) != 0) continue;
    const double E = std::stod(line.substr(line.find("E=") + 2));
    EXPECT_LE(E, last + 1e-13) << line;
    last = E;
    ++lines;
  }
  EXPECT_GT(lines, 2);
  EXPECT_NE(r.out.find("e:"), std::string::npos);
  EXPECT_NE(r.out.find("C:"), std::string::npos);
  // Three iterations end unconverged and are counted.
  const BlocksRun stopped = run_blocks(p, 2, 2, {}, 3);
  EXPECT_EQ(stopped.unconverged, 1);
}

TEST(NddoRotationBlocksScf, StationaryAndFirstGradientAgainstRotationDifferences) {
  test::init_runtime();
  const Problem p;
  const Vec X = inverse_sqrt(p.S);
  const double h = 1e-4;
  for (const int na : {2, 3}) {
    const int nb = 2;
    // Converged: the energy does not change to first order along any angle.
    const BlocksRun r = run_blocks(p, na, nb);
    ASSERT_EQ(r.unconverged, 0);
    for (const Angle& a : angles(na, nb)) {
      const double fd = (model_fock(p, X, rotated(r.C, a.upper, a.lower, h), na, nb).E -
                         model_fock(p, X, rotated(r.C, a.upper, a.lower, -h), na, nb).E) / (2 * h);
      EXPECT_NEAR(fd, 0.0, 1e-8) << na << ": " << a.upper << "-" << a.lower;
    }
    // One iteration from a rotated start: the first gradient (of the
    // canonicalised orbitals returned) against differences of the energy,
    // which the scheme itself reports for the rotated orbitals.
    const Vec start = rotated(rotated(rotated(r.C, na, 0, 0.3), kN - 1, 1, -0.2), nb, 0, 0.15);
    const BlocksRun one = run_blocks(p, na, nb, start, 1);
    EXPECT_NEAR(one.E, model_fock(p, X, start, na, nb).E, 1e-12);
    double gmax = 0.0;
    for (const Angle& a : angles(na, nb)) {
      auto energy = [&](double t) {
        return run_blocks(p, na, nb, rotated(one.C, a.upper, a.lower, t), 1).E;
      };
      const double fd = (energy(h) - energy(-h)) / (2 * h);
      gmax = std::max(gmax, std::fabs(one.g0[a.index]));
      EXPECT_NEAR(a.factor * one.g0[a.index], fd, 1e-7) << na << ": " << a.upper << "-" << a.lower;
    }
    EXPECT_GT(gmax, 1e-2);
  }
}

TEST(NddoRotationBlocksScf, GradientOutputsAgainstDifferencesOfTheConvergedEnergy) {
  test::init_runtime();
  const Problem p;
  const double h = 2e-5;
  for (const int na : {2, 3}) {
    const int nb = 2;
    const BlocksRun r = run_blocks(p, na, nb);
    ASSERT_EQ(r.unconverged, 0);
    auto energy = [&](const Problem& q) {
      const BlocksRun x = run_blocks(q, na, nb);
      EXPECT_EQ(x.unconverged, 0);
      return x.E;
    };
    // Along a direction dM of the packed S or H: sum over both triangles.
    auto along = [&](Vec Problem::*member, const Vec& D, const Vec& dM) {
      double analytic = 0.0;
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) analytic += D[packed_at(i, j)] * dM[packed_at(i, j)];
      Problem plus = p, minus = p;
      for (int q = 0; q < kNp; ++q) {
        (plus.*member)[q] += h * dM[q];
        (minus.*member)[q] -= h * dM[q];
      }
      EXPECT_NEAR(analytic, (energy(plus) - energy(minus)) / (2 * h), 1e-7) << na;
    };
    along(&Problem::S, r.Ws, test::random_values(kNp, 3));
    along(&Problem::H, r.P, test::random_values(kNp, 4));
    // Model rows: dE/dV_r,kl = m_ij m_kl products_r,kl, along a random
    // direction and element by element: diagonal and off-diagonal rows
    // against one-centre columns of either atom and a two-centre column.
    const Vec dV = test::random_values(p.rows.size(), 6);
    std::vector<double> weight(p.rows.size());
    {
      std::size_t t = 0;
      for (int A = 0; A < kAtoms; ++A)
        for (int i = kFirst[A]; i < kFirst[A + 1]; ++i)
          for (int j = kFirst[A]; j <= i; ++j)
            for (int k = 0; k < kN; ++k)
              for (int l = 0; l <= k; ++l) weight[t++] = mult(i, j) * mult(k, l);
    }
    auto rows_along = [&](const Vec& d) {
      double analytic = 0.0;
      Problem plus = p, minus = p;
      for (std::size_t t = 0; t < d.size(); ++t) {
        analytic += weight[t] * r.products[t] * d[t];
        plus.rows[t] += h * d[t];
        minus.rows[t] -= h * d[t];
      }
      return std::pair{analytic, (energy(plus) - energy(minus)) / (2 * h)};
    };
    const auto [a_all, fd_all] = rows_along(dV);
    EXPECT_NEAR(a_all, fd_all, 1e-7) << na;
    // Row 0 is the pair (0, 0) of atom 0; row 7 the pair (4, 3) of atom 1.
    for (const auto& [row, k, l] : {std::tuple{0, 1, 1}, std::tuple{0, 4, 3}, std::tuple{7, 2, 0},
                                    std::tuple{7, 4, 1}}) {
      Vec d(p.rows.size(), 0.0);
      d[static_cast<std::size_t>(row) * kNp + packed_at(k, l)] = 1.0;
      const auto [a1, fd1] = rows_along(d);
      EXPECT_NEAR(a1, fd1, 1e-7) << na << ": row " << row << " column " << k << "," << l;
    }
  }
}

TEST(NddoRotationBlocksScf, RangesThatDoNotCoverTheBasisStop) {
  const Problem p;
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime();
    nddo_rotation_scf_args a;
    Vec C(kN * kN, 0.0), e(kN);
    double E = 0.0;
    const int first[2] = {0, 4};
    a.S = p.S.data();
    a.H = p.H.data();
    a.rows = p.rows.data();
    a.C = C.data();
    a.e = e.data();
    a.E = &E;
    a.first = first;
    a.na = a.nb = 2;
    a.n = kN;
    a.natom = 1;
    a.print = 0;
    nddo_scf_rotation_blocks(a);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("atom function ranges"), std::string::npos) << r.out;
}

} // namespace blocks_scf
} // namespace
}  // namespace rotation_blocks_scf_test
} // namespace talvero
