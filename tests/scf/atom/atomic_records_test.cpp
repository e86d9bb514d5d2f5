// Records derived from the atomic solutions: core orbitals, the class-ordered
// atomic-orbital matrix, basis-function classes with occupations, and the
// superposed atomic density. The shell sets are given hand-made orbitals,
// orthonormal in each atom's overlap block.
#include "scf/atom/atomic_records.hpp"

#include "../integrals/stage_test_support.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace atomic_records_test {
namespace {

using test::StageAtom;

// Packed element (i, j).
double packed(const std::vector<double>& P, int i, int j) {
  if (i < j) std::swap(i, j);
  return P[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
}

// Columns of L^-T for S = L L^T (nf x nf, column-major): orthonormal in S.
// Functions of different l or m do not overlap on one centre, so column j
// lives in the functions of function j's l and m.
std::vector<double> cholesky_orbitals(const std::vector<double>& S, int first, int nf) {
  std::vector<double> L(static_cast<std::size_t>(nf) * nf, 0.0), C(L.size(), 0.0);
  auto at = [nf](std::vector<double>& M, int i, int j) -> double& {
    return M[static_cast<std::size_t>(j) * nf + i];
  };
  for (int j = 0; j < nf; ++j) {
    double d = packed(S, first + j, first + j);
    for (int k = 0; k < j; ++k) d -= at(L, j, k) * at(L, j, k);
    at(L, j, j) = std::sqrt(d);
    for (int i = j + 1; i < nf; ++i) {
      double s = packed(S, first + i, first + j);
      for (int k = 0; k < j; ++k) s -= at(L, i, k) * at(L, j, k);
      at(L, i, j) = s / at(L, j, j);
    }
  }
  // C = L^-T: solve L^T C = I column by column (back substitution).
  for (int c = 0; c < nf; ++c)
    for (int i = nf - 1; i >= 0; --i) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = i + 1; k < nf; ++k) s -= at(L, k, i) * at(C, k, c);
      at(C, i, c) = s / at(L, i, i);
    }
  return C;
}

struct AtomSetup {
  std::vector<int> order;    // stored column k = Cholesky column order[k]
  std::vector<double> energy, occ;
  int n_core, n_atomic, l_star;
  std::vector<int> l_core, l_active, l_electrons;
};

// Carbon (STO-3G: s, s, p), hydrogen and an oxygen whose atomic number is
// stored negative (STO-3G functions, no atomic orbitals).
class AtomicRecords : public ::testing::Test {
 protected:
  const std::vector<StageAtom> atoms = {{6, 0, 0, 0}, {1, 0, 0, 2.0}, {-8, 0, 2.5, 0}};
  const AtomSetup setup[3] = {
      {{0, 2, 3, 4, 1}, {-11, -0.4, -0.4, -0.4, -0.5}, {2, 2.0 / 3, 2.0 / 3, 2.0 / 3, 2},
       1, 5, 1, {1, 0}, {2, 1}, {4, 2}},
      {{0}, {-0.5}, {1}, 0, 1, 0, {0}, {1}, {1}},
      {{0, 1, 2, 3, 4}, {-20, -1, -0.6, -0.6, -0.6}, {2, 2, 4.0 / 3, 4.0 / 3, 4.0 / 3},
       0, 0, -1, {1, 0}, {2, 1}, {4, 4}},
  };
  int nbf = 0;
  std::vector<double> S;             // packed overlap
  std::vector<std::vector<double>> C; // per atom, stored columns

  void SetUp() override {
    test::init_runtime(32, 32);
    test::store_stage_inputs(atoms, "STO-3G");
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* b = bas_load(0, rec::Basis, mol);
    nbf = b->nf;
    ASSERT_EQ(nbf, 11);
    S.assign(static_cast<std::size_t>(nbf) * (nbf + 1) / 2, 0.0);
    int1e_overlap(S.data(), b, 1e-15);
    b->nf_active = b->nf_core = b->lstar_sum = 0;
    for (int a = 0; a < 3; ++a) {
      shell_set_rec* set = b->sets[a];
      const AtomSetup& u = setup[a];
      const int nf = set->nf;
      const auto chol = cholesky_orbitals(S, b->atom_first[a], nf);
      std::vector<double> cols(static_cast<std::size_t>(nf) * nf);
      for (int k = 0; k < nf; ++k)
        for (int r = 0; r < nf; ++r)
          cols[static_cast<std::size_t>(k) * nf + r] =
              chol[static_cast<std::size_t>(u.order[static_cast<std::size_t>(k)]) * nf + r];
      std::copy(cols.begin(), cols.end(), set->work);
      std::copy(u.energy.begin(), u.energy.end(), set->work_v1);
      std::copy(u.occ.begin(), u.occ.end(), set->work_v2);
      C.push_back(cols);
      set->nf_core = u.n_core;
      set->nf_active = u.n_atomic;
      set->l_star = u.l_star;
      for (int l = 0; l <= set->lmax; ++l) {
        set->l_core[l] = u.l_core[static_cast<std::size_t>(l)];
        set->l_active[l] = u.l_active[static_cast<std::size_t>(l)];
        set->l_electrons[l] = u.l_electrons[static_cast<std::size_t>(l)];
      }
      if (atoms[static_cast<std::size_t>(a)].z > 0) {
        b->nf_active += u.n_atomic;
        b->nf_core += u.n_core;
        b->lstar_sum += (u.l_star + 1) * (u.l_star + 1);
      }
    }
    bas_store(rec::Basis, b);
    mem(mol, 0, -1);
  }

  // Column k of atom a placed over the molecular basis.
  std::vector<double> placed(int a, int k) const {
    const int first = a == 0 ? 0 : a == 1 ? 5 : 6, nf = a == 1 ? 1 : 5;
    std::vector<double> v(static_cast<std::size_t>(nbf), 0.0);
    for (int r = 0; r < nf; ++r)
      v[static_cast<std::size_t>(first + r)] =
          C[static_cast<std::size_t>(a)][static_cast<std::size_t>(k) * nf + r];
    return v;
  }
  void expect_columns(const std::vector<double>& M, const std::vector<std::pair<int, int>>& cols) {
    ASSERT_EQ(M.size(), cols.size() * static_cast<std::size_t>(nbf));
    for (std::size_t j = 0; j < cols.size(); ++j) {
      const auto ref = placed(cols[j].first, cols[j].second);
      for (int r = 0; r < nbf; ++r)
        EXPECT_EQ(M[j * static_cast<std::size_t>(nbf) + static_cast<std::size_t>(r)],
                  ref[static_cast<std::size_t>(r)])
            << "column " << j << " row " << r;
    }
  }
};

TEST_F(AtomicRecords, CoreOrbitalsAndClassOrderedOrbitals) {
  scf_store_core_orbitals(rec::Molecule, rec::Basis, rec::C_core);
  expect_columns(test::read_doubles(rec::C_core, nbf), {{0, 0}});

  int inner = -1, valence = -1;
  scf_store_atomic_orbital_blocks(rec::Molecule, rec::Basis, rec::Cnf, &inner, &valence);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(valence, 5);
  // Inner: carbon's core. Valence: carbon's 2s before its 2p (stored after
  // them), hydrogen's 1s. Rest: the five orbitals of the oxygen without
  // atomic orbitals.
  expect_columns(test::read_doubles(rec::Cnf, static_cast<std::int64_t>(nbf) * nbf),
                 {{0, 0}, {0, 4}, {0, 1}, {0, 2}, {0, 3}, {1, 0},
                  {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}});
}

TEST_F(AtomicRecords, FunctionClassesListEveryFunctionOnce) {
  scf_store_function_classes(rec::Molecule, rec::Basis, rec::n_cov, rec::n_o1);
  // Core: carbon 1s; active: carbon 2s, 2p and hydrogen; rest: the oxygen,
  // whose own core and active counts are ignored without atomic orbitals.
  EXPECT_EQ(test::read_ints(rec::n_cov, nbf), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const auto occ = test::read_doubles(rec::n_o1, nbf);
  const double ref[] = {2, 2, 2.0 / 3, 2.0 / 3, 2.0 / 3, 1, 2, 2, 4.0 / 3, 4.0 / 3, 4.0 / 3};
  for (int f = 0; f < nbf; ++f) EXPECT_DOUBLE_EQ(occ[static_cast<std::size_t>(f)], ref[f]) << f;
}

TEST_F(AtomicRecords, AtomicDensityTracesToTheElectronCount) {
  scf_store_atomic_density(rec::Molecule, rec::Basis, rec::D0);
  const auto D = test::read_doubles(rec::D0, static_cast<std::int64_t>(nbf) * (nbf + 1) / 2);
  // Reference: sum over the atoms' atomic orbitals of occ c c^T.
  std::vector<double> ref(static_cast<std::size_t>(nbf) * nbf, 0.0);
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < setup[a].n_atomic; ++k) {
      const auto c = placed(a, k);
      for (int i = 0; i < nbf; ++i)
        for (int j = 0; j < nbf; ++j)
          ref[static_cast<std::size_t>(i) * nbf + j] +=
              setup[a].occ[static_cast<std::size_t>(k)] * c[static_cast<std::size_t>(i)] *
              c[static_cast<std::size_t>(j)];
    }
  double trace = 0.0;
  for (int i = 0; i < nbf; ++i)
    for (int j = 0; j < nbf; ++j) {
      EXPECT_NEAR(packed(D, i, j), ref[static_cast<std::size_t>(i) * nbf + j], 1e-13);
      trace += packed(D, i, j) * packed(S, i, j);
    }
  EXPECT_NEAR(trace, 7.0, 1e-12); // carbon 6, hydrogen 1, the oxygen nothing
}

TEST_F(AtomicRecords, ValenceSetOfMissingLStops) {
  // Hydrogen with l* = 1 would need an s and a p valence orbital but has one
  // orbital: the classes cannot be filled, and the run stops with a message.
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* b = bas_load(0, rec::Basis, mol);
  b->sets[0]->l_star = 0; // carbon: valence is its last orbital, a 2s
  b->lstar_sum = 1 + 1;
  b->sets[1]->l_star = 1; // hydrogen would need s and p
  b->lstar_sum += 4 - 1;
  bas_store(rec::Basis, b);
  mem(mol, 0, -1);
  const auto r = test::run_in_child([] {
    int i, v;
    scf_store_atomic_orbital_blocks(rec::Molecule, rec::Basis, rec::Cnf, &i, &v);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.find("valence orbitals are not one shell per l") != std::string::npos ||
              r.out.find("atomic orbital classes") != std::string::npos)
      << r.out;
  // The same valence set placed alone stops in the arrangement by l.
  const auto q = test::run_in_child([] {
    molecule_rec* m = mol_load(0, rec::Molecule);
    basis_rec* bb = bas_load(0, rec::Basis, m);
    std::vector<double> out(11 * 11);
    scf_atomic_orbital_blocks(out.data(), nullptr, bb, 2, 3);
  });
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.out.find("atom 2: the valence orbitals are not one shell per l"), std::string::npos)
      << q.out;
}

} // namespace
}  // namespace atomic_records_test
} // namespace talvero
