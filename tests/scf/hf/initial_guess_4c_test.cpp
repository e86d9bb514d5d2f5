// Four-component pieces of the starting guess over the doubled atomic
// orbitals that the Dirac atomic calculations store: the spinor columns,
// the complex minimal-basis model Hamiltonian and the expansion of
// minimal-basis spinors into the basis, and the stop of the four-component
// minimal-basis guess, whose spinor overlap integrals this version lacks.
#include "scf/hf/initial_guess.hpp"

#include "molecule/basis_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace initial_guess_4c_test {
namespace {

using dvec = std::vector<double>;
using i64 = std::int64_t;

// A molecular basis record with the doubled per-element data of the Dirac
// atomic calculations: per atom nf functions, nmin occupied orbitals of
// which ncore core, 2 nf x 2 nf real spinor coefficients and 2 nf energies,
// all synthetic. Only the fields the guess routines read are set.
struct DiracBasis {
  struct Atom {
    int nf, nmin, ncore;
  };
  std::vector<shell_set_rec> sets;
  std::vector<shell_set_rec*> set_ptrs;
  std::vector<dvec> coef, energy;
  std::vector<int> first, active;
  basis_rec b{};

  explicit DiracBasis(const std::vector<Atom>& atoms) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t n = atoms.size();
    sets.assign(n, shell_set_rec{});
    coef.resize(n);
    energy.resize(n);
    first.assign(n + 1, 0);
    active.assign(n + 1, 0);
    for (std::size_t a = 0; a < n; ++a) {
      const Atom& at = atoms[a];
      shell_set_rec& set = sets[a];
      set.four = 2;
      set.nf = at.nf;
      set.nf_active = at.nmin;
      set.nf_core = at.ncore;
      set.l_star = 0;
      const int d = 2 * at.nf;
      coef[a].resize(static_cast<std::size_t>(d) * d);
      for (double& x : coef[a]) x = u(gen);
      energy[a].resize(static_cast<std::size_t>(d));
      for (int k = 0; k < d; ++k)
        energy[a][static_cast<std::size_t>(k)] = -10.0 / static_cast<double>(a + 1) + 0.37 * k;
      set.work = coef[a].data();
      set.work_v1 = energy[a].data();
      first[a + 1] = first[a] + at.nf;
      active[a + 1] = active[a] + at.nmin;
      b.nf_core += at.ncore;
    }
    for (shell_set_rec& set : sets) set_ptrs.push_back(&set);
    set_ptrs.push_back(nullptr);
    b.natom = static_cast<int>(n);
    b.nf = first.back();
    b.nf_active = active.back();
    b.sets = set_ptrs.data();
    b.atom_first = first.data();
    b.atom_active = active.data();
  }
};

// A carbon-like, a hydrogen-like and a third atom: nf 9, 2, 2; occupied
// 5, 1, 1; core 1, 0, 0.
const std::vector<DiracBasis::Atom> kAtoms = {{9, 5, 1}, {2, 1, 0}, {2, 1, 0}};

// Spinor columns: each atom's 2 nf real spinor coefficients in its 2 nf
// rows (starting at twice its first function) with zero imaginary parts,
// zero elsewhere, in atom order, with their energies.
TEST(InitialGuess4c, SpinorColumnsWidenTheAtomicSpinors) {
  const DiracBasis basis(kAtoms);
  const basis_rec* b = &basis.b;
  const i64 rows = 2 * static_cast<i64>(b->nf);
  dvec M(static_cast<std::size_t>(2 * rows * rows), -1.0), e(static_cast<std::size_t>(rows));
  ASSERT_EQ(scf_atomic_spinor_columns(M.data(), e.data(), b, 0, 4), rows);
  i64 column = 0;
  for (int a = 0; a < b->natom; ++a) {
    const shell_set_rec* set = b->sets[a];
    const i64 d = 2 * static_cast<i64>(set->nf), row0 = 2 * static_cast<i64>(b->atom_first[a]);
    for (i64 k = 0; k < d; ++k, ++column) {
      EXPECT_EQ(e[static_cast<std::size_t>(column)], set->work_v1[k]);
      for (i64 r = 0; r < rows; ++r) {
        const double want = r >= row0 && r < row0 + d ? set->work[k * d + (r - row0)] : 0.0;
        EXPECT_EQ(M[static_cast<std::size_t>(2 * (column * rows + r))], want);
        EXPECT_EQ(M[static_cast<std::size_t>(2 * (column * rows + r) + 1)], 0.0);
      }
    }
  }
  // Ranges by doubled boundaries: the core range holds twice the core count,
  // the occupied range twice the occupied count.
  EXPECT_EQ(scf_atomic_spinor_columns(M.data(), nullptr, b, 0, 1), 2 * b->nf_core);
  EXPECT_EQ(scf_atomic_spinor_columns(M.data(), nullptr, b, 0, 3), 2 * b->nf_active);
}

// Complex model Hamiltonian: F_ij = 2 e_i e_j S_ij / (e_i + e_j) (real and
// imaginary part) within a class, zero across; the stored spinor energies
// without shift; the core class holds the doubled core count; a negative
// atomic number gives a class of its own with |e| + 10.
TEST(InitialGuess4c, ModelHamiltonianClasses) {
  const DiracBasis basis(kAtoms);
  const basis_rec* b = &basis.b;
  const int m = 2 * b->nf_active;
  ASSERT_EQ(m, 14);
  const std::vector<int> z = {6, 1, -1};
  const std::size_t len = static_cast<std::size_t>(m) * (m + 1);
  dvec S(len), F(len);
  for (std::size_t k = 0; k < len; ++k)
    S[k] = 0.01 * static_cast<double>(k + 1) * (k % 2 ? -1.0 : 1.0);
  scf_minimal_model_fock_4c(F.data(), S.data(), b, z.data());
  dvec e(static_cast<std::size_t>(m));
  std::vector<int> cls(static_cast<std::size_t>(m));
  for (int a = 0; a < 3; ++a) {
    const shell_set_rec* set = b->sets[a];
    for (int j = 0; j < 2 * set->nf_active; ++j) {
      const int i = 2 * b->atom_active[a] + j;
      e[i] = set->work_v1[j];
      cls[i] = j < 2 * set->nf_core ? 1 : 0;
      if (z[a] < 0) {
        e[i] = std::fabs(e[i]) + 10;
        cls[i] = -1;
      }
    }
  }
  EXPECT_EQ(cls[0], 1);
  EXPECT_EQ(cls[1], 1);
  EXPECT_EQ(cls[2], 0);
  EXPECT_EQ(cls[13], -1);
  for (int i = 0, k = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      for (int part = 0; part < 2; ++part) {
        const double s = S[static_cast<std::size_t>(2 * k + part)];
        const double want = cls[i] == cls[j] ? 2 * e[i] * e[j] * s / (e[i] + e[j]) : 0.0;
        EXPECT_NEAR(F[static_cast<std::size_t>(2 * k + part)], want, 1e-15 * std::fabs(want))
            << i << " " << j;
      }
}

// Expansion: M = A U with A the occupied atomic spinors as columns of the
// full basis (spinor columns of the range (0, 3), atom by atom) and U a
// complex 2m x 2m matrix.
TEST(InitialGuess4c, ExpansionIsTheAtomicSpinorsTimesU) {
  const DiracBasis basis(kAtoms);
  const basis_rec* b = &basis.b;
  const i64 rows = 2 * static_cast<i64>(b->nf), m = 2 * static_cast<i64>(b->nf_active);
  dvec A(static_cast<std::size_t>(2 * rows * m));
  ASSERT_EQ(scf_atomic_spinor_columns(A.data(), nullptr, b, 0, 3), m);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  dvec U(static_cast<std::size_t>(2 * m * m));
  for (double& x : U) x = u(gen);
  dvec M(static_cast<std::size_t>(2 * rows * m));
  scf_expand_minimal_spinors(M.data(), U.data(), b);
  for (i64 j = 0; j < m; ++j)
    for (i64 r = 0; r < rows; ++r) {
      double re = 0.0, im = 0.0;
      for (i64 k = 0; k < m; ++k) {
        const double a = A[static_cast<std::size_t>(2 * (k * rows + r))];
        re += a * U[static_cast<std::size_t>(2 * (j * m + k))];
        im += a * U[static_cast<std::size_t>(2 * (j * m + k) + 1)];
      }
      EXPECT_NEAR(M[static_cast<std::size_t>(2 * (j * rows + r))], re, 1e-13);
      EXPECT_NEAR(M[static_cast<std::size_t>(2 * (j * rows + r) + 1)], im, 1e-13);
    }
}

} // namespace
}  // namespace initial_guess_4c_test
} // namespace talvero
