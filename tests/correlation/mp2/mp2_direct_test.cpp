// Integral-direct orbital-pair blocks (i a|j b) against a slow
// transformation of independent in-core integrals, the pair sort and the
// pair energies against a brute-force MP2 sum over the same blocks (also
// with the smallest sort windows), and the atom-pair balance.
#include "correlation/mp2/half_transformed_stage.hpp"
#include "correlation/mp2/mp2_pair_energies.hpp"
#include "correlation/mp2/pair_block_sort.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace mp2_direct_test {
namespace {

using i64 = std::int64_t;

struct System {
  test::SymTensor t;
  int N = 0, nsh = 0;
  std::vector<int> first;
  std::vector<double> C, e; // N x N column-major, N energies
};

// Water cc-pVDZ (s, p and d shells on three atoms), random coefficients and
// energies; "QNN", "Ca" and "ea" stored.
System make_system(int nocc) {
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  System s;
  s.N = basis->nf;
  s.nsh = basis->nshell;
  s.first.assign(basis->shell_first, basis->shell_first + s.nsh + 1);
  const i64 F = i64(s.N) * (s.N + 1) / 2;
  std::vector<double> ints(F * (F + 1) / 2);
  int2e_eri_full_incore(basis, ints.data(), 1e-14);
  s.t = test::tensor_of_incore(ints, basis->shell_first, s.nsh);
  mem(mol, 0, -1);
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, no_record, no_record, 0, 1e-14, 1, 1); });
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  s.C.resize(i64(s.N) * s.N);
  for (double& x : s.C) x = u(gen);
  s.e.resize(s.N);
  for (int p = 0; p < s.N; ++p) s.e[p] = p < nocc ? -1.6 + 0.2 * p : 0.4 + 0.07 * (p - nocc);
  rec_write(rec::Ca, 0, s.C.data(), 8 * i64(s.N) * s.N);
  rec_write(rec::ea, 0, s.e.data(), 8 * i64(s.N));
  return s;
}

// X[((i N + a) n + j) N + b] = (i a|j b) for orbitals first .. first+n-1.
std::vector<double> reference_blocks(const System& s, int first, int n) {
  const int N = s.N;
  std::vector<double> H(i64(n) * N * N * N, 0.0), X(i64(n) * N * n * N, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < N; ++k) {
      const double c = s.C[k + i64(N) * (first + i)];
      for (int a = 0; a < N; ++a)
        for (int l = 0; l < N; ++l)
          for (int b = 0; b < N; ++b) H[((i64(i) * N + a) * N + l) * N + b] += c * s.t(k, a, l, b);
    }
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < N; ++a)
      for (int j = 0; j < n; ++j)
        for (int b = 0; b < N; ++b) {
          double x = 0.0;
          for (int l = 0; l < N; ++l)
            x += s.C[l + i64(N) * (first + j)] * H[((i64(i) * N + a) * N + l) * N + b];
          X[((i64(i) * N + a) * n + j) * N + b] = x;
        }
  return X;
}

// Closed-shell MP2 over the reference blocks, virtual orbitals after nc + n.
double brute_force_e2(const System& s, const std::vector<double>& X, int nc, int n) {
  const int N = s.N, nv = N - nc - n;
  double e2 = 0.0;
  std::vector<double> K(i64(nv) * nv);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          double x = 0.0;
          for (int mu = 0; mu < N; ++mu)
            for (int nu = 0; nu < N; ++nu)
              x += s.C[mu + i64(N) * (nc + n + a)] * s.C[nu + i64(N) * (nc + n + b)] *
                   X[((i64(i) * N + mu) * n + j) * N + nu];
          K[a + i64(nv) * b] = x;
        }
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          const double k = K[a + i64(nv) * b];
          e2 += (2 * k - K[b + i64(nv) * a]) * k /
                (s.e[nc + i] + s.e[nc + j] - s.e[nc + n + a] - s.e[nc + n + b]);
        }
    }
  return e2;
}

class Mp2Direct : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 256); }
};

TEST_F(Mp2Direct, BlocksSortAndPairEnergies) {
  const int nc = 1, n = 4;
  const System s = make_system(nc + n);
  const std::vector<double> X = reference_blocks(s, nc, n);
  i64 blocks[2], values[2];
  half_transformed_args h;
  h.molecule = rec::Molecule;
  h.basis = rec::Basis;
  h.output = rec::Ronon;
  h.coefficients = rec::Ca;
  h.estimates = rec::QNN;
  h.blocks = blocks;
  h.values = values;
  h.threshold = 1e-13;
  h.first = nc;
  h.n = n;
  mcscf_half_transformed_integrals_stage(h);

  // Every item against the reference; each (a >= b, i, j) exactly once.
  i64 items = 0, nval = 0;
  rec_read(rec::Ronon, 0, &items, 8);
  rec_read(rec::Ronon, 8, &nval, 8);
  EXPECT_EQ(items, blocks[0]);
  EXPECT_EQ(blocks[1], blocks[0]);
  EXPECT_EQ(values[1], values[0]);
  const i64 head = 28 + 4 * i64(s.nsh) + 8 * i64(n) * n;
  std::vector<double> stream(items + nval);
  rec_read(rec::Ronon, head, stream.data(), 8 * (items + nval));
  std::vector<int> seen(i64(s.nsh) * s.nsh * n * n, 0);
  double worst = 0.0;
  for (i64 at = 0, k = 0; k < items; ++k) {
    std::uint64_t tag;
    std::memcpy(&tag, &stream[at], 8);
    const int b = int(tag & 0xffff), a = int((tag >> 16) & 0xffff);
    const int j = int((tag >> 32) & 0xffff), i = int((tag >> 48) & 0xffff);
    ASSERT_GE(a, b);
    ASSERT_LT(i, n);
    ASSERT_LT(j, n);
    ++seen[((i64(a) * s.nsh + b) * n + i) * n + j];
    const int na = s.first[a + 1] - s.first[a], nb = s.first[b + 1] - s.first[b];
    for (int x = 0; x < na; ++x)
      for (int y = 0; y < nb; ++y) {
        const double ref = X[((i64(i) * s.N + s.first[a] + x) * n + j) * s.N + s.first[b] + y];
        worst = std::max(worst, std::fabs(stream[at + 1 + x * nb + y] - ref));
      }
    at += 1 + i64(na) * nb;
  }
  EXPECT_LT(worst, 1e-11);
  for (int a = 0; a < s.nsh; ++a)
    for (int b = 0; b <= a; ++b)
      for (int ij = 0; ij < n * n; ++ij)
        EXPECT_EQ(seen[(i64(a) * s.nsh + b) * n * n + ij], 1) << a << " " << b << " " << ij;

  // Sorted by pair (one window, then windows of one orbital each) and summed.
  const double ref = brute_force_e2(s, X, nc, n);
  for (long long window : {1LL << 22, 1LL}) {
    lri_local_mp2_pair_blocks(rec::Rnono, rec::Ronon, n, window);
    double e2 = 0.0;
    mcscf_mp2_energy_pair_blocks(rec::Rnono, rec::Ca, rec::ea, &e2, nc, n);
    EXPECT_NEAR(e2, ref, 1e-11 * std::fabs(ref)) << window;
    rec_free(rec::Rnono);
  }
  for (const char* name : {rec::Ronon.text, rec::ea.text, rec::Ca.text, rec::QNN.text})
    rec_free(name);
}

// Three atoms of one shell each (3 and 1 functions): the atom pairs that
// meet the threshold in packed order on one process, -1 for the pairs of
// the atom without estimates.
TEST_F(Mp2Direct, PairBalanceOneProcess) {
  const int n = 2, nsh = 3, natom = 3;
  const int shell_first[] = {0, 3, 4, 7}, atom_first_shell[] = {0, 1, 2, 3};
  // s(i, X), column-major n x nsh: atom 1 without estimates.
  const double s[] = {1.0, 0.5, 0.0, 0.0, 0.2, 1e-3};
  int owner[6];
  i64 blocks[1], values[1];
  mcscf_half_transformed_pair_balance(s, shell_first, atom_first_shell, owner, blocks, values,
                                      1e-3, n, nsh, natom);
  // Pairs (0,0): 4 blocks of 9; (1,*): none; (2,0): (i,j) with s(i,0) s(j,2) > 1e-3:
  // 1*0.2, 0.5*0.2 -> 2 blocks of 9; (2,2): only 0.2*0.2 -> 1 block of 9.
  const int expect_owner[] = {0, -1, -1, 0, -1, 0};
  for (int p = 0; p < 6; ++p) EXPECT_EQ(owner[p], expect_owner[p]) << p;
  EXPECT_EQ(blocks[0], 4 + 2 + 1);
  EXPECT_EQ(values[0], 9 * 4 + 9 * 2 + 9 * 1);
}

} // namespace
}  // namespace mp2_direct_test
} // namespace talvero
