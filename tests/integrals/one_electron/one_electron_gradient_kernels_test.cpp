// One-electron nuclear-gradient kernels over a table of shell pairs s to f,
// each against five-point central differences (step 1e-4 bohr) of the
// energy kernel it differentiates: tr(W S), tr(D T) and tr(D V) for
// random symmetric W and D. The molecule has a shell of L_a on atom 0, one
// of L_b on atom 1 and a bare nucleus on atom 2, so that every table row
// has two-centre pairs, one-centre pairs of both shells and a third
// potential centre. The nuclear-attraction gradient is also split into its
// parts: moving the nuclei alone (grad_op) and moving the basis functions
// alone; the sums over atoms of every full gradient vanish (translational
// invariance), those of grad_op do not.
#include "finite_difference.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "../estimate_test_support.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace talvero {
namespace one_electron_gradient_kernels_test {
namespace {

class OneElectronGradientKernels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 8); }
};

constexpr int kAtomCount = 3;
constexpr int kCoords = 3 * kAtomCount;

// Atom 0: a contracted shell of La; atom 1: a contracted shell of Lb;
// atom 2: no functions. Nuclear charges 5, 2, 3; Gaussian nuclei when
// `finite`. The basis has its own copy of the coordinates, so that the
// functions and the nuclei can be moved apart.
struct PairSystem {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  void* mark = nullptr;
  std::array<double, kCoords> bxyz = {0.1, -0.2, 0.15, 1.2, 0.5, -0.6, -0.7, 1.1, 0.8};

  PairSystem(int La, int Lb, bool finite) {
    const int z[kAtomCount] = {5, 2, 3};
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, kAtomCount * sizeof(atom_input_rec), 1));
    mark = r;
    std::memset(static_cast<void*>(r), 0, kAtomCount * sizeof(atom_input_rec));
    for (int i = 0; i < kAtomCount; ++i) {
      r[i].z = z[i];
      for (int k = 0; k < 3; ++k) r[i].coords[k] = bxyz[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    mol = mol_build_from_atoms(r, kAtomCount, kAtomCount);
    for (int i = 0; i < kAtomCount; ++i) {
      mol->charge[i] = z[i];
      mol->nuc_exponent[i] = finite ? 2.5 + 1.5 * i : 0.0;
    }
    const shell_set_rec* sets[3] = {
        test::make_shell_set({{La, {{1.7, 0.5}, {0.45, 0.6}}}}),
        test::make_shell_set({{Lb, {{2.3, 0.4}, {0.6, 0.7}}}}),
        test::make_shell_set({}),
    };
    const int index[kAtomCount] = {0, 1, 2};
    basis = bas_build(kAtomCount, index, sets, bxyz.data());
  }
  ~PairSystem() { mem(mark, 0, -1); }
  PairSystem(const PairSystem&) = delete;
  PairSystem& operator=(const PairSystem&) = delete;

  int nf() const { return basis->nf; }
  std::size_t packed() const { return static_cast<std::size_t>(nf()) * (nf() + 1) / 2; }
};

// tr(D M) of packed symmetric matrices.
double trace(const std::vector<double>& D, const std::vector<double>& M, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * M[test::pk(i, j)];
  return t;
}

// What a central difference moves: the whole atom, its functions alone or
// its nucleus alone.
enum class Move { atom, functions, nucleus };

// Central difference of f in coordinate x.
double difference(PairSystem& s, int x, Move move, const std::function<double()>& f) {
  double* moved[2] = {nullptr, nullptr};
  if (move != Move::nucleus) moved[0] = &s.bxyz[x];
  if (move != Move::functions) moved[1] = &s.mol->coords[x];
  const double keep[2] = {moved[0] ? *moved[0] : 0.0, moved[1] ? *moved[1] : 0.0};
  return test::central_difference(
      [&](double u) {
        for (int k = 0; k < 2; ++k)
          if (moved[k] != nullptr) *moved[k] = keep[k] + u;
        const double v = f();
        for (int k = 0; k < 2; ++k)
          if (moved[k] != nullptr) *moved[k] = keep[k];
        return v;
      },
      0.0, 1e-4);
}

double largest(const std::vector<double>& g) {
  double m = 0.0;
  for (double v : g) m = std::max(m, std::fabs(v));
  return m;
}

void expect_translation_sum_zero(const std::vector<double>& g, double scale, const char* what) {
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int a = 0; a < kAtomCount; ++a) sum += g[3 * a + c];
    EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << what << " component " << c;
  }
}

struct PairCase {
  int La, Lb;
};

std::vector<PairCase> shell_pair_table() {
  std::vector<PairCase> t;
  for (int La = 0; La <= 3; ++La)
    for (int Lb = 0; Lb <= 3; ++Lb) t.push_back({La, Lb});
  return t;
}

TEST_F(OneElectronGradientKernels, OverlapAndKineticMatchDifferencesOfTheirMatrices) {
  unsigned seed = 5;
  for (const PairCase& c : shell_pair_table()) {
    PairSystem s(c.La, c.Lb, false);
    const int n = s.nf();
    const auto W = test::random_symmetric(n, seed++);
    const auto overlap_energy = [&] {
      std::vector<double> S(s.packed(), 0.0);
      int1e_overlap(S.data(), s.basis, 0.0);
      return trace(W, S, n);
    };
    const auto kinetic_energy = [&] {
      std::vector<double> T(s.packed(), 0.0);
      int1e_kinetic(T.data(), s.basis, 0.0);
      return trace(W, T, n);
    };
    std::vector<double> gs(kCoords, 0.0), gt(kCoords, 0.0);
    int1e_overlap_grad(gs.data(), W.data(), s.basis, 0.0);
    int1e_kinetic_grad(gt.data(), W.data(), s.basis, 0.0);
    const double ss = largest(gs), st = largest(gt);
    ASSERT_GT(ss, 1e-3) << c.La << c.Lb;
    ASSERT_GT(st, 1e-3) << c.La << c.Lb;
    for (int x = 0; x < kCoords; ++x) {
      EXPECT_NEAR(gs[x], difference(s, x, Move::atom, overlap_energy), 1e-8 * ss)
          << "overlap L " << c.La << c.Lb << " coordinate " << x;
      EXPECT_NEAR(gt[x], difference(s, x, Move::atom, kinetic_energy), 1e-8 * st)
          << "kinetic L " << c.La << c.Lb << " coordinate " << x;
    }
    // The bare nucleus carries no overlap or kinetic derivative.
    for (int x = 6; x < kCoords; ++x) {
      EXPECT_EQ(gs[x], 0.0);
      EXPECT_EQ(gt[x], 0.0);
    }
    expect_translation_sum_zero(gs, ss, "overlap");
    expect_translation_sum_zero(gt, st, "kinetic");
  }
}

TEST_F(OneElectronGradientKernels, NuclearAttractionMatchesDifferencesOfItsParts) {
  unsigned seed = 31;
  for (const bool finite : {false, true})
    for (const PairCase& c : shell_pair_table()) {
      PairSystem s(c.La, c.Lb, finite);
      const int n = s.nf();
      const auto D = test::random_symmetric(n, seed++);
      const auto energy = [&] {
        std::vector<double> V(s.packed(), 0.0);
        int1e_nuclear_attraction(V.data(), s.basis, s.mol, 0.0);
        return trace(D, V, n);
      };
      std::vector<double> g(kCoords, 0.0), gop(kCoords, 0.0);
      int1e_potential_grad_nr(g.data(), gop.data(), D.data(), s.basis, s.mol, 0.0);
      const double scale = largest(g);
      ASSERT_GT(scale, 1e-3) << c.La << c.Lb;
      for (int x = 0; x < kCoords; ++x) {
        const char* kind = finite ? " Gaussian nuclei" : " point nuclei";
        EXPECT_NEAR(g[x], difference(s, x, Move::atom, energy), 1e-8 * scale)
            << "atom L " << c.La << c.Lb << kind << " coordinate " << x;
        EXPECT_NEAR(gop[x], difference(s, x, Move::nucleus, energy), 1e-8 * scale)
            << "nucleus L " << c.La << c.Lb << kind << " coordinate " << x;
        EXPECT_NEAR(g[x] - gop[x], difference(s, x, Move::functions, energy), 1e-8 * scale)
            << "functions L " << c.La << c.Lb << kind << " coordinate " << x;
      }
      expect_translation_sum_zero(g, scale, "attraction");
      double op_sum = 0.0;
      for (int k = 0; k < 3; ++k) op_sum += std::fabs(gop[k] + gop[3 + k] + gop[6 + k]);
      EXPECT_GT(op_sum, 1e-6 * scale) << c.La << c.Lb;
    }
}

} // namespace
}  // namespace one_electron_gradient_kernels_test
} // namespace talvero
