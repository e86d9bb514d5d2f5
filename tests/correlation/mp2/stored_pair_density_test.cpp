// Pair-density builds over the stored integral record: the sum over the
// stored (weighted) integrals times the written density equals the
// two-electron energy of the same densities formed from independent
// in-core integrals (Hartree-Fock, CAS-SCF, added matrix pairs, the
// distributed addition on one process), and the size query.
#include "correlation/mp2/stored_pair_density.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"

#include "records.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace stored_pair_density_test {
namespace {

using i64 = std::int64_t;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// All n * n entries are drawn before the lower triangle is mirrored, so the flag does not change
// the random sequence: one seed gives the same lower triangle either way.
std::vector<double> random_full(int n, unsigned seed, bool symmetric) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> M(i64(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) M[i64(p) * n + q] = u(gen);
  if (symmetric)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < p; ++q) M[i64(q) * n + p] = M[i64(p) * n + q];
  return M;
}

// Lower triangle row by row, element (p, q) at p (p + 1) / 2 + q; for n = 3 the order is 00, 10,
// 11, 20, 21, 22. Off-diagonal elements appear once and without a factor two, and the upper
// triangle is dropped, so M has to be symmetric for nothing to be lost.
std::vector<double> packed(const std::vector<double>& M, int n) {
  std::vector<double> P;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) P.push_back(M[i64(p) * n + q]);
  return P;
}

// sum (mn|ls) A_mn B_ls and sum (mn|ls) A_ml B_ns.
double coulomb(const test::SymTensor& t, const std::vector<double>& A, const std::vector<double>& B) {
  // The loops run over all n^4 index quadruples with no use of permutational symmetry, so the
  // reference needs none of the weights that the stored integrals carry.
  const int n = t.N;
  double s = 0.0;
  for (int m = 0; m < n; ++m)
    for (int nu = 0; nu < n; ++nu)
      for (int l = 0; l < n; ++l)
        for (int si = 0; si < n; ++si) s += t(m, nu, l, si) * A[m * n + nu] * B[l * n + si];
  return s;
}
double exchange(const test::SymTensor& t, const std::vector<double>& A, const std::vector<double>& B) {
  const int n = t.N;
  double s = 0.0;
  for (int m = 0; m < n; ++m)
    for (int nu = 0; nu < n; ++nu)
      for (int l = 0; l < n; ++l)
        for (int si = 0; si < n; ++si) s += t(m, nu, l, si) * A[m * n + l] * B[nu * n + si];
  return s;
}
std::vector<double> transposed(const std::vector<double>& M, int n) {
  std::vector<double> T(M.size());
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) T[q * i64(n) + p] = M[p * i64(n) + q];
  return T;
}
// Energy of one added pair: (1/2) sum (mn|ls) [X_ml Y_ns + X_lm Y_sn].
double pair_energy(const test::SymTensor& t, const std::vector<double>& X,
                   const std::vector<double>& Y) {
  // Transposing both matrices turns X_ml Y_ns into X_lm Y_sn. The matrices may be general; the
  // result enters with a plus sign, unlike the exchange part of a Hartree-Fock energy.
  const int n = t.N;
  return 0.5 * (exchange(t, X, Y) + exchange(t, transposed(X, n), transposed(Y, n)));
}

// Each test compares two routes to one energy: W, the weighted integrals from the record, dotted
// with the density that a build leaves in that record, and t, the full in-core tensor contracted
// with the same matrices. SetUp runs before every test and stores the integrals afresh, since the
// previous test has overwritten them.
class StoredPairDensity : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    test::store_stage_inputs(test::kStageWater, "6-31G*");
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    // F counts the packed function pairs, and the integrals are packed again over pairs of those:
    // nf = 3 gives F = 6 and 21 values.
    const i64 F = i64(basis->nf) * (basis->nf + 1) / 2;
    std::vector<double> ints(F * (F + 1) / 2);
    int2e_eri_full_incore(basis, ints.data(), 1e-14);
    t = test::tensor_of_incore(ints, basis->shell_first, basis->nshell);
    mem(mol, 0, -1);
    test::capture_stdout([] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
    });
    // Taken before any build, because the builds write their density into this same record; every
    // later dot product needs these original values.
    W = test::stored_integral_values(rec::VNNNN);
    n = t.N;
    // A nearly empty record would make the energy comparisons meaningless, so the test stops here.
    ASSERT_GT(W.size(), 1000u);
  }
  test::SymTensor t;
  std::vector<double> W;
  int n = 0;
};

TEST_F(StoredPairDensity, HartreeFockAndCasScfEnergies) {
  const std::vector<double> D = random_full(n, 1, true);
  const std::vector<double> Dp = packed(D, n);
  rec_write(rec::D, 0, Dp.data(), 8 * i64(Dp.size()));
  mcscf_stored_pair_density(rec::VNNNN, rec::D, rec::D, n);
  // Passing the same matrix twice is the special case D2' = 2 D - D = D of the separable density,
  // which leaves 2 J(D, D) - K(D, D).
  EXPECT_NEAR(dot(W, test::stored_integral_values(rec::VNNNN)), 2 * coulomb(t, D, D) - exchange(t, D, D), 1e-10);

  // Two inactive-type matrix pairs and two active orbitals (three pairs).
  const int nc = 1, na = 2;
  std::vector<double> C[2], E[2], first, second, pairs;
  for (int k = 0; k < 2; ++k) {
    C[k] = random_full(n, 10 + k, true);
    E[k] = random_full(n, 20 + k, true);
    const std::vector<double> pc = packed(C[k], n), pe = packed(E[k], n);
    first.insert(first.end(), pc.begin(), pc.end());
    second.insert(second.end(), pe.begin(), pe.end());
  }
  // The orbitals are random and not orthonormal, as the energy identity needs neither. Orbital k
  // occupies the n consecutive values from k * n; with nc = 1 the active ones are k = 1 and 2.
  const std::vector<double> coef = random_full(n, 30, false);
  std::vector<std::vector<double>> P;
  for (int tu = 0; tu < 3; ++tu) {
    P.push_back(random_full(n, 40 + tu, true));
    const std::vector<double> pp = packed(P.back(), n);
    pairs.insert(pairs.end(), pp.begin(), pp.end());
  }
  rec_write(rec::test::C1, 0, first.data(), 8 * i64(first.size()));
  rec_write(rec::test::E1, 0, second.data(), 8 * i64(second.size()));
  rec_write(rec::test::Ptu, 0, pairs.data(), 8 * i64(pairs.size()));
  rec_write(rec::test::Cmo, 0, coef.data(), 8 * i64(coef.size()));
  mcscf_stored_pair_density_casscf(rec::test::C1, rec::test::E1, rec::test::Ptu, rec::test::Cmo, rec::VNNNN, n, nc, na);
  double expect = 0.0;
  for (int k = 0; k < 2; ++k) expect += coulomb(t, C[k], E[k]) - 0.5 * exchange(t, C[k], E[k]);
  // tu follows the packed order of the records written above: (0,0), (1,0), (1,1) are 0, 1, 2.
  // Each pair enters once, with no factor two for tt != u; the orbital product is symmetrised
  // instead, which for tt == u is just c_p c_q.
  for (int tt = 0, tu = 0; tt < na; ++tt)
    for (int u = 0; u <= tt; ++u, ++tu) {
      std::vector<double> X(i64(n) * n);
      const double* ct = coef.data() + i64(nc + tt) * n;
      const double* cu = coef.data() + i64(nc + u) * n;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) X[p * i64(n) + q] = 0.5 * (ct[p] * cu[q] + cu[p] * ct[q]);
      expect += coulomb(t, P[tu], X);
    }
  // The expected value has no Hartree-Fock term although that density was in the record before:
  // this build replaces the contents rather than adding to them.
  EXPECT_NEAR(dot(W, test::stored_integral_values(rec::VNNNN)), expect, 1e-10);
  for (const char* name : {rec::test::Cmo, rec::test::Ptu, rec::test::E1, rec::test::C1, rec::D})
    rec_free(name);
}

TEST_F(StoredPairDensity, AddedMatrixPairs) {
  const std::vector<double> D = random_full(n, 2, true);
  const std::vector<double> Dp = packed(D, n);
  rec_write(rec::D, 0, Dp.data(), 8 * i64(Dp.size()));
  mcscf_stored_pair_density(rec::VNNNN, rec::D, rec::D, n);
  const double e_hf = 2 * coulomb(t, D, D) - exchange(t, D, D);
  int fit = 0;
  // With no pair record and a count of zero the call only reports through fit how many pairs it
  // can take at once; the addition below needs room for two.
  mcscf_stored_pair_density_add(nullptr, rec::VNNNN, &fit, 0);
  EXPECT_GE(fit, 2);

  // Two general pairs held on the master.
  std::vector<double> X[2], Y[2], block;
  double e_add = 0.0;
  for (int k = 0; k < 2; ++k) {
    X[k] = random_full(n, 50 + k, false);
    Y[k] = random_full(n, 60 + k, false);
    // The record alternates X0, Y0, X1, Y1, each a full n x n matrix, since these matrices are not
    // symmetric and cannot be packed.
    block.insert(block.end(), X[k].begin(), X[k].end());
    block.insert(block.end(), Y[k].begin(), Y[k].end());
    e_add += pair_energy(t, X[k], Y[k]);
  }
  rec_write(rec::test::XY, 0, block.data(), 8 * i64(block.size()));
  mcscf_stored_pair_density_add(rec::test::XY, rec::VNNNN, nullptr, 2);
  EXPECT_NEAR(dot(W, test::stored_integral_values(rec::VNNNN)), e_hf + e_add, 1e-10);

  // Distributed pairs on one process: triangular (mode 2: off-diagonal X
  // doubled, Y -> 2 Y - Y^T) and rectangular (mode 0, scaled Y).
  for (int mode : {2, 0}) {
    // Rebuilding the Hartree-Fock density discards the pairs added before, so each mode starts
    // again from e_hf.
    mcscf_stored_pair_density(rec::VNNNN, rec::D, rec::D, n);
    const int a = 2, b = mode == 0 ? 2 : 0;
    const double scale = mode == 0 ? 0.25 : 1.0;
    const int nw = mode == 0 ? b : a;
    std::vector<double> xs, ys;
    double expect = e_hf;
    for (int w = 0; w < nw; ++w)
      for (int u = 0; u < a; ++u) {
        std::vector<double> x = random_full(n, 70 + 10 * w + u, false);
        std::vector<double> y = random_full(n, 90 + 10 * w + u, false);
        // The records get the raw matrices for every (u, w), including those a triangular mode
        // ignores. The doubling, scaling and transposition below touch only the local copies, so
        // the call under test has to do them itself.
        xs.insert(xs.end(), x.begin(), x.end());
        ys.insert(ys.end(), y.begin(), y.end());
        // With a = 2, mode 2 keeps (u, w) = (0,0), (0,1) and (1,1), three pairs; mode 0 keeps all
        // four.
        if (mode != 0 && u > w) continue;
        if (mode != 0 && u != w)
          for (double& v : x) v *= 2.0;
        for (double& v : y) v *= scale;
        if (mode == 2) {
          const std::vector<double> yt = transposed(y, n);
          for (std::size_t k = 0; k < y.size(); ++k) y[k] = 2 * y[k] - yt[k];
        }
        expect += pair_energy(t, x, y);
      }
    rec_write(rec::test::Xd, 0, xs.data(), 8 * i64(xs.size()));
    rec_write(rec::test::Yd, 0, ys.data(), 8 * i64(ys.size()));
    mcscf_stored_pair_density_add_dist(rec::test::Yd, "Xd", rec::VNNNN, a, b, mode, scale);
    EXPECT_NEAR(dot(W, test::stored_integral_values(rec::VNNNN)), expect, 1e-10) << mode;
    rec_free(rec::test::Yd);
    rec_free(rec::test::Xd);
  }
  rec_free(rec::test::XY);
  rec_free(rec::D);
}

// Separable densities from two different matrices, closed-shell and per
// spin: with D2' = 2 D2 - D1 the energies are 2 J(D1, D2') - K(D1, D2') and
// J(S1, S2') / 2 - (K(A1, A2') + K(B1, B2')) / 2.
TEST_F(StoredPairDensity, SeparableDensitiesOfTwoMatrices) {
  std::vector<double> M[4], Mp[4];
  const char* names[4] = {rec::test::A1, rec::test::B1, rec::test::A2, rec::test::B2};
  for (int k = 0; k < 4; ++k) {
    M[k] = random_full(n, 80 + k, true);
    const std::vector<double> pk = packed(M[k], n);
    rec_write(names[k], 0, pk.data(), 8 * i64(pk.size()));
    Mp[k] = M[k];
  }
  // Only the reference matrices change; the records still hold the plain second matrices, so the
  // builds must form the combination themselves. Elements 0.4 of the second and 0.1 of the first
  // matrix give 0.7.
  for (int k = 2; k < 4; ++k)
    for (std::size_t e = 0; e < Mp[k].size(); ++e) Mp[k][e] = 2 * M[k][e] - M[k - 2][e];
  mcscf_stored_pair_density(rec::VNNNN, rec::test::A1, rec::test::A2, n);
  EXPECT_NEAR(dot(W, test::stored_integral_values(rec::VNNNN)),
              2 * coulomb(t, M[0], Mp[2]) - exchange(t, M[0], Mp[2]), 1e-10);
  mcscf_stored_pair_density_spin(rec::VNNNN, rec::test::A1, rec::test::B1, rec::test::A2, rec::test::B2, n);
  // Coulomb couples the spin-summed matrices, while exchange acts within one spin. For equal spin
  // matrices, S1 = 2 D1 and S2 = 2 D2' turn the expectation below into 2 J - K, the closed-shell
  // form checked above.
  std::vector<double> S1(M[0].size()), S2(M[0].size());
  for (std::size_t e = 0; e < S1.size(); ++e) {
    S1[e] = M[0][e] + M[1][e];
    S2[e] = Mp[2][e] + Mp[3][e];
  }
  EXPECT_NEAR(dot(W, test::stored_integral_values(rec::VNNNN)),
              0.5 * coulomb(t, S1, S2) -
                  0.5 * (exchange(t, M[0], Mp[2]) + exchange(t, M[1], Mp[3])),
              1e-10);
  for (int k = 3; k >= 0; --k) rec_free(names[k]);
}

} // namespace
}  // namespace stored_pair_density_test
} // namespace talvero
