// The distributed nuclear-attraction, point-charge, per-centre and
// centre-derivative matrices equal, bit for bit, the matrices assembled on
// the master from the same atom-pair blocks, for any process count (more
// processes than atoms included); workers' output is untouched and the
// centre arrays that are broadcast are read on the master only.
#include "integrals/one_electron/nuclear_attraction.hpp"

#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {
namespace nuclear_attraction_mpi_test {
namespace {

shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  // The small component as the large one.
  return test::shell_input(L, a, c, {1.0, 1.0});
}

// Three atoms of a heavy set (s, p, d) and two of a light one (s), built the
// same on every process; one nucleus is a Gaussian charge.
struct SmallSystem {
  double coords[15] = {0.0, 0.1, -0.2, 1.4, 0.3, 0.5, -0.9, 1.2, 0.8, 0.2, -1.5, 0.9, 2.1, 1.0, -0.6};
  double charge[5] = {6.0, 1.0, 7.0, 1.0, 0.0};
  double exponent[5] = {0.0, 0.0, 5.0, 0.0, 0.0};
  molecule_rec mol{};
  basis_rec* basis = nullptr;
  void* mark = nullptr;
  SmallSystem() {
    mark = mem(nullptr, 8, 1);
    auto a = std::vector<shell_input_rec>{make_shell(0, {6.0, 1.2}, {0.4, 0.7}),
                                          make_shell(1, {2.0, 0.5}, {0.5, 0.6}),
                                          make_shell(2, {0.8}, {1.0})};
    auto b = std::vector<shell_input_rec>{make_shell(0, {3.0, 0.6}, {0.5, 0.5})};
    shell_set_rec* sets[2] = {bas_shell_set_build(a.data(), 3, 0),
                              bas_shell_set_build(b.data(), 1, 0)};
    bas_shell_normalize(sets[0], 0);
    bas_shell_normalize(sets[1], 0);
    const int map[] = {0, 1, 0, 1, 0};
    basis = bas_build(5, map, sets, coords);
    mol.natom = 5;
    mol.coords = coords;
    mol.charge = charge;
    mol.nuc_exponent = exponent;
  }
  ~SmallSystem() { mem(mark, 0, -1); }
  int n() const { return basis->nf; }
  std::size_t U() const { return static_cast<std::size_t>(n()) * (n() + 1) / 2; }
};

TEST(NuclearAttractionMpi, MatchesTheMasterAssembly) {
  SmallSystem s;
  std::vector<double> V(s.U(), 0.25);
  int1e_nuclear_attraction(V.data(), s.basis, &s.mol, 1e-15);
  if (!run_state.master) {
    for (double v : V) EXPECT_EQ(v, 0.25);
    return;
  }
  // The same atom-pair blocks, added to the same starting values.
  const int* first = s.basis->atom_first;
  std::vector<double> block(static_cast<std::size_t>(s.basis->nf_max) * s.basis->nf_max);
  for (int d = 0; d < 5; ++d)
    for (int c = 0; c <= d; ++c) {
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, s.coords + 3 * c, s.coords + 3 * d,
                             s.basis->sets[c], s.basis->sets[d], 1e-15, 0, 1, 0, c - d);
      ASSERT_GT(npairs, 0);
      for (int k = 0; k < 5; ++k)
        int1e_potential_kernel(pairs, s.coords + 3 * k, s.exponent + k, s.charge + k, npairs, 1,
                               0);
      gint_prim_2c_value_b(pairs, nullptr, s.coords + 3 * c, s.coords + 3 * d, s.basis->sets[c],
                           s.basis->sets[d], block.data(), npairs, 1);
      mem(pairs, 0, -1);
      const int nfc = first[c + 1] - first[c];
      for (int J = first[d]; J < first[d + 1]; ++J)
        for (int I = first[c]; I < first[c + 1]; ++I) {
          if (c == d && I > J) continue;
          // Within a diagonal block the element below the diagonal is kept.
          const int row = c == d ? J : I, col = c == d ? I : J;
          const double ref = 0.25 + block[(row - first[c]) + nfc * (col - first[d])];
          EXPECT_EQ(V[static_cast<std::size_t>(J) * (J + 1) / 2 + I], ref) << I << " " << J;
        }
    }
}

// The multi-component gather: mode 2 gives V (the plain matrix) and W_1/4,
// mode 5 the same two first; mode 1 adds their sum. Workers' output stays.
TEST(NuclearAttractionMpi, RelativisticComponentsAgreeAcrossModes) {
  SmallSystem s;
  const std::size_t U = s.U();
  std::vector<double> V(U, 0.0), two(2 * U, 3.0), five(5 * U, 3.0), one(U, 0.5);
  int1e_nuclear_attraction(V.data(), s.basis, &s.mol, 1e-15);
  int1e_nuclear_attraction_rel(two.data(), s.basis, &s.mol, 2, 1e-15);
  int1e_nuclear_attraction_rel(five.data(), s.basis, &s.mol, 5, 1e-15);
  int1e_nuclear_attraction_rel(one.data(), s.basis, &s.mol, 1, 1e-15);
  if (!run_state.master) {
    for (double v : five) EXPECT_EQ(v, 3.0);
    return;
  }
  double wmax = 0.0;
  for (std::size_t k = 0; k < U; ++k) {
    EXPECT_NEAR(two[k], V[k], 1e-12 * std::max(1.0, std::fabs(V[k]))) << k;
    EXPECT_EQ(five[k], two[k]) << k;
    EXPECT_EQ(five[U + k], two[U + k]) << k;
    EXPECT_NEAR(one[k], 0.5 + two[k] + two[U + k], 1e-12 * std::max(1.0, std::fabs(one[k]))) << k;
    wmax = std::max(wmax, std::fabs(two[U + k]));
  }
  EXPECT_GT(wmax, 0.1);
}

// The field-derivative matrices: the off-diagonal atom blocks as the master
// contracts them, the diagonal atom blocks zero, added to the output.
TEST(NuclearAttractionMpi, FieldDerivativeMatchesTheMasterAssembly) {
  SmallSystem s;
  const std::size_t U = s.U();
  std::vector<double> B(3 * U, 0.5);
  int1e_nuclear_angular(B.data(), s.basis, &s.mol, 1e-15);
  if (!run_state.master) {
    for (double v : B) EXPECT_EQ(v, 0.5);
    return;
  }
  const int* first = s.basis->atom_first;
  const std::size_t nb = static_cast<std::size_t>(s.basis->nf_max) * s.basis->nf_max;
  std::vector<double> block(3 * nb);
  for (int d = 0; d < 5; ++d)
    for (int c = 0; c <= d; ++c) {
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, s.coords + 3 * c, s.coords + 3 * d,
                             s.basis->sets[c], s.basis->sets[d], 1e-15, 1, 1, 0, c - d);
      ASSERT_GT(npairs, 0);
      for (int k = 0; k < 5; ++k)
        int1e_potential_kernel(pairs, s.coords + 3 * k, s.exponent + k, s.charge + k, npairs, 1,
                               0);
      gint_prim_2c_cross_r(pairs, s.coords + 3 * c, s.coords + 3 * d, s.basis->sets[c],
                           s.basis->sets[d], block.data(), npairs, 1);
      mem(pairs, 0, -1);
      const int nfc = first[c + 1] - first[c], nfd = first[d + 1] - first[d];
      for (int J = first[d]; J < first[d + 1]; ++J)
        for (int I = first[c]; I < first[c + 1]; ++I) {
          if (c == d && I >= J) continue;
          const std::size_t slot = static_cast<std::size_t>(J) * (J + 1) / 2 + I;
          for (int i = 0; i < 3; ++i) {
            const double v = block[i * nfc * nfd + (I - first[c]) + nfc * (J - first[d])];
            if (c == d)
              EXPECT_NEAR(B[i * U + slot], 0.5, 1e-14) << i << " " << I << " " << J;
            else
              EXPECT_EQ(B[i * U + slot], 0.5 + v) << i << " " << I << " " << J;
          }
        }
    }
}

// Master assembly of ncomp packed matrices from the atom-pair blocks that
// fill(pairs, npairs, c, d, block) leaves (ncomp blocks nf_c x nf_d); code[k]
// 2 marks an antisymmetric matrix (slot of m < n, diagonal 0). start is the
// value of every slot before (accumulating drivers) or null (overwriting).
template <class Fill>
std::vector<double> assemble(SmallSystem& s, int raise, int nblocks, int ncomp,
                             const std::vector<int>& code, const std::vector<double>* start,
                             Fill&& fill) {
  const std::size_t U = s.U();
  std::vector<double> out = start ? *start : std::vector<double>(ncomp * U, 0.0);
  const int* first = s.basis->atom_first;
  // Room for two blocks per component: the relativistic fills write the
  // product and the gradient-product matrices before combining them.
  std::vector<double> block(static_cast<std::size_t>(2 * ncomp) * s.basis->nf_max *
                            s.basis->nf_max);
  for (int d = 0; d < 5; ++d)
    for (int c = 0; c <= d; ++c) {
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, s.coords + 3 * c, s.coords + 3 * d,
                             s.basis->sets[c], s.basis->sets[d], 1e-15, raise, nblocks, 0, c - d);
      EXPECT_GT(npairs, 0);
      if (npairs == 0) continue;
      fill(pairs, npairs, c, d, block.data());
      mem(pairs, 0, -1);
      const int nfc = first[c + 1] - first[c], nfd = first[d + 1] - first[d];
      for (int k = 0; k < ncomp; ++k) {
        const double* b = block.data() + static_cast<std::size_t>(k) * nfc * nfd;
        for (int J = first[d]; J < first[d + 1]; ++J)
          for (int I = first[c]; I < first[c + 1]; ++I) {
            if (c == d && I > J) continue;
            double v = 0.0;
            if (c != d)
              v = b[(I - first[c]) + nfc * (J - first[d])];
            else if (code[k] == 0) // the element below the diagonal is kept
              v = b[(J - first[c]) + nfc * (I - first[d])];
            else if (I != J) // antisymmetric: minus the element below
              v = -b[(J - first[c]) + nfc * (I - first[d])];
            double& slot = out[k * U + static_cast<std::size_t>(J) * (J + 1) / 2 + I];
            slot = start ? slot + v : v;
          }
      }
    }
  return out;
}

void expect_master_result(const std::vector<double>& got, const std::vector<double>& ref,
                          double worker_value) {
  ASSERT_EQ(got.size(), ref.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (run_state.master)
      EXPECT_EQ(got[k], ref[k]) << k;
    else
      EXPECT_EQ(got[k], worker_value) << k;
  }
}

// Point charges (plain and relativistic form, accumulating); the charge
// arrays are read on the master only.
TEST(PotentialMatricesMpi, PointChargesMatchTheMasterAssembly) {
  SmallSystem s;
  const std::size_t U = s.U();
  const std::vector<double> pos = {0.5, -0.7, 1.3, -2.0, 0.9, 0.4, 1.1, 1.8, -1.6};
  const std::vector<double> q = {0.6, -1.1, 0.35};
  const bool master = run_state.master != 0;
  for (int rel = 0; rel <= 1; ++rel) {
    std::vector<double> got(U, 0.75);
    int1e_point_charge_matrix(got.data(), master ? q.data() : nullptr,
                              master ? pos.data() : nullptr, s.basis, 3, rel, 1e-15);
    const std::vector<double> start(U, 0.75);
    const double zero = 0.0;
    const int* first = s.basis->atom_first;
    const auto ref = assemble(
        s, rel ? 2 : 0, 1, 1, {0}, &start,
        [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
          for (int k = 0; k < 3; ++k)
            int1e_potential_kernel(pairs, pos.data() + 3 * k, &zero, q.data() + k, npairs, 1, 0);
          if (!rel) {
            gint_prim_2c_value_b(pairs, nullptr, s.coords + 3 * c, s.coords + 3 * d,
                                 s.basis->sets[c], s.basis->sets[d], block, npairs, 1);
            return;
          }
          const int nb = (first[c + 1] - first[c]) * (first[d + 1] - first[d]);
          gint_prim_2c_multi(pairs, nullptr, s.coords + 3 * c, s.coords + 3 * d,
                             s.basis->sets[c], s.basis->sets[d], block, npairs, 2, 1, 1);
          for (int e = 0; e < nb; ++e) block[e] += 0.25 * block[nb + e];
        });
    expect_master_result(got, ref, 0.75);
  }
}

// Per-centre matrices: plain with weights, the cross-product components
// (antisymmetric) and the tensor components, centre-major, overwriting.
TEST(PotentialMatricesMpi, PerCentreMatricesMatchTheMasterAssembly) {
  SmallSystem s;
  const std::size_t U = s.U();
  const std::vector<double> pos = {0.5, -0.7, 1.3, -2.0, 0.9, 0.4};
  const std::vector<double> w = {1.5, -0.5}, zeta = {0.0, 3.5}, ones = {1.0, 1.0};
  const bool master = run_state.master != 0;
  for (int op = 0; op < 3; ++op) {
    const int per = op == 0 ? 1 : (op == 1 ? 3 : 9);
    std::vector<double> got(2 * per * U, 7.0);
    if (op == 0)
      int1e_potential_per_centre(got.data(), s.basis, pos.data(), w.data(), zeta.data(), 2,
                                 1e-15);
    else if (op == 1)
      int1e_potential_cross_per_centre(got.data(), s.basis, master ? pos.data() : nullptr,
                                       master ? zeta.data() : nullptr, 2, 1e-15);
    else
      int1e_potential_tensor_per_centre(got.data(), s.basis, master ? pos.data() : nullptr,
                                        master ? zeta.data() : nullptr, 2, 1e-15);
    const auto ref = assemble(
        s, op == 0 ? 0 : op + 1, 2, 2 * per, std::vector<int>(2 * per, op == 1 ? 2 : 0), nullptr,
        [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
          int1e_potential_kernel(pairs, pos.data(), zeta.data(), op == 0 ? w.data() : ones.data(),
                                 npairs, 2, 0);
          const double *A = s.coords + 3 * c, *B = s.coords + 3 * d;
          if (op == 0)
            gint_prim_2c_value_b(pairs, nullptr, A, B, s.basis->sets[c], s.basis->sets[d], block,
                                 npairs, 2);
          else if (op == 1)
            gint_prim_2c_grad_cross(pairs, A, B, s.basis->sets[c], s.basis->sets[d], block,
                                    npairs, 2);
          else
            gint_prim_2c_tensor(pairs, A, B, s.basis->sets[c], s.basis->sets[d], block, npairs,
                                2);
        });
    expect_master_result(got, ref, 7.0);
  }
}

// First centre derivatives of the potentials of atoms 1 ... 3, added to the
// outputs indexed from atom 1.
TEST(PotentialMatricesMpi, DerivativeMatricesMatchTheMasterAssembly) {
  SmallSystem s;
  const std::size_t U = s.U();
  std::vector<double> got(9 * U, -0.5);
  int1e_potential_deriv_matrices(got.data(), s.basis, &s.mol, 1, 3, 1, 1e-15);
  const std::vector<double> start(9 * U, -0.5);
  const int* first = s.basis->atom_first;
  const auto ref = assemble(
      s, 1, 3, 9, std::vector<int>(9, 0), &start,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        const int nb = (first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        for (int k = 0; k < 3; ++k) {
          int1e_potential_deriv_kernel(s.exponent[1 + k], 1.0, pairs, s.coords + 3 * (1 + k),
                                       npairs, 1);
          gint_prim_2c_value_b(pairs, nullptr, s.coords + 3 * c, s.coords + 3 * d,
                               s.basis->sets[c], s.basis->sets[d], block + 3 * k * nb, npairs, 3);
        }
      });
  expect_master_result(got, ref, -0.5);
}

} // namespace
}  // namespace nuclear_attraction_mpi_test
} // namespace talvero
