// The atom set-up over the hand-made record (O, H, C, H): counts and
// offsets, the spherical occupations (ne = 2, 4, 0 spread as 2, 4/3 x 3,
// 0 x 5), the minimal-basis guess with unit orbitals on the extra functions,
// the move of S-orthonormal orbitals into plain orthonormal ones, and the
// stops; the Hückel-type matrix over generated 6-31G groups: one atom's
// shell energies on its diagonal, the closed-form overlap of two hydrogen s
// functions, and eigenvalues unchanged by a rotation.
#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/record_names.hpp"
#include "nddo_group_generator.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "nddo_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace atom_setup_test {
namespace {

using Vec = std::vector<double>;

// A positive definite S = B^T B, B = 1 + small off-diagonal terms (dense
// row-major and packed).
Vec overlap_dense(int n) {
  Vec B(n * n), S(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) B[i * n + j] = (i == j ? 1.0 : 0.0) + 0.15 * std::sin(1.0 + 2 * i + 3 * j);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) S[i * n + j] += B[k * n + i] * B[k * n + j];
  return S;
}
Vec packed_of(const Vec& D, int n) {
  Vec P;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P.push_back(D[i * n + j]);
  return P;
}

TEST(NddoAtomSetup, CountsOffsetsAndOccupations) {
  test::init_runtime(64, 16);
  const auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  const test::NddoTestMolecule m = test::nddo_test_molecule(); // O H C H
  std::vector<const nddo_atom_type_rec*> el(4);
  std::vector<int> ne(4), oo(5), oc(4), vo(5), vc(4);
  nddo_atom_setup_out out{el.data(), ne.data(), oo.data(), oc.data(), vo.data(), vc.data()};
  nddo_atom_setup(out, data.get(), m.Z.data(), 4);
  EXPECT_EQ(ne, (std::vector<int>{6, 1, 4, 1}));
  EXPECT_EQ(out.total_electrons, 12);
  // O: o l <= 2 (9), v l <= 0 (1); H: o 1, no v; C: o 4, v 4.
  EXPECT_EQ(oc, (std::vector<int>{9, 1, 4, 1}));
  EXPECT_EQ(oo, (std::vector<int>{0, 9, 10, 14, 15}));
  EXPECT_EQ(vc, (std::vector<int>{1, 0, 4, 0}));
  EXPECT_EQ(vo, (std::vector<int>{0, 1, 1, 5, 5}));
  EXPECT_EQ(out.total_o, 15);
  EXPECT_EQ(out.total_v, 5);
  EXPECT_EQ(out.packed_one_centre, 45 + 1 + 10 + 1);
  for (int a = 0; a < 4; ++a) EXPECT_EQ(el[a]->Z, m.Z[a]);
  // Occupations: O 2 | 4/3 x 3 | 0 x 5, H 1, C 2 | 2/3 x 3, H 1; nothing
  // past the o functions is written.
  Vec occ(17, -1.0);
  nddo_spherical_occupations_z(occ.data(), m.Z.data(), data.get(), 4);
  const Vec expect = {2, 4.0 / 3, 4.0 / 3, 4.0 / 3, 0, 0, 0, 0, 0, 1, 2, 2.0 / 3, 2.0 / 3, 2.0 / 3, 1, -1, -1};
  for (int k = 0; k < 17; ++k) EXPECT_NEAR(occ[k], expect[k], 1e-15) << k;
  double sum = 0.0;
  for (int k = 0; k < 15; ++k) sum += occ[k];
  EXPECT_NEAR(sum, 12.0, 1e-14);
}

TEST(NddoAtomSetup, GuessFromTheMinimalBasis) {
  test::init_runtime(64, 16);
  const auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  const std::vector<int> Z = {8, 1, 6};  // minimal 4 + 1 + 4 = 9; o 9 + 1 + 4 = 14
  std::vector<const nddo_atom_type_rec*> el(3);
  nddo_atom_setup_out out{el.data()};
  nddo_atom_setup(out, data.get(), Z.data(), 3);
  const int m = 9, n_o = 14, size = 16;
  Vec guess(size * size, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) guess[j * m + i] = 0.01 * (j + 1) + 0.1 * i;
  Vec C(n_o * n_o, 7.0);
  nddo_guess_from_minimal(C.data(), guess.data(), size, el.data(), Z.data(), 3);
  // Minimal functions of each atom at its o offset: O 0..3 (of 0..8),
  // H 0 (at 9), C 0..3 (at 10..13).
  const int at_o[9] = {0, 1, 2, 3, 9, 10, 11, 12, 13};
  for (int j = 0; j < m; ++j) {
    double norm = 0.0;
    for (int i = 0; i < n_o; ++i) norm += C[j * n_o + i] * C[j * n_o + i];
    double expect = 0.0;
    for (int i = 0; i < m; ++i) {
      EXPECT_EQ(C[j * n_o + at_o[i]], guess[j * m + i]);
      expect += guess[j * m + i] * guess[j * m + i];
    }
    EXPECT_NEAR(norm, expect, 1e-14) << j; // zero elsewhere
  }
  // The five d functions of O get the unit orbitals 9..13.
  for (int j = m; j < n_o; ++j)
    for (int i = 0; i < n_o; ++i) EXPECT_EQ(C[j * n_o + i], i == 4 + (j - m) ? 1.0 : 0.0) << j;
  // A guess that its record cannot hold.
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime();
    nddo_guess_from_minimal(C.data(), guess.data(), 8, el.data(), Z.data(), 3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("does not fit its record of 8 x 8"), std::string::npos) << r.out;
}

TEST(NddoAtomSetup, OrthonormalisedGuessAndStops) {
  test::init_runtime(64, 16);
  // Orbitals orthonormal in the metric S become plainly orthonormal:
  // (S^1/2 C)^T (S^1/2 C) = C^T S C = 1.
  const int n_o = 3, n_v = 2, n = 5;
  const Vec Sd = overlap_dense(n);
  const Vec S = packed_of(Sd, n);
  // S-orthonormal orbitals by Gram-Schmidt in the metric S.
  Vec C(n * n, 0.0);
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i) C[k * n + i] = (i == k ? 1.0 : 0.0) + 0.3 * std::sin(1.3 + 2.1 * k + 0.7 * i * i);
    for (int j = 0; j < k; ++j) {
      double s = 0.0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) s += C[j * n + p] * Sd[p * n + q] * C[k * n + q];
      for (int i = 0; i < n; ++i) C[k * n + i] -= s * C[j * n + i];
    }
    double s = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) s += C[k * n + p] * Sd[p * n + q] * C[k * n + q];
    for (int i = 0; i < n; ++i) C[k * n + i] /= std::sqrt(s);
  }
  Vec D = C;
  nddo_guess_orthonormalize(D.data(), D.data(), S.data(), n_o, n_v);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += D[j * n + i] * D[k * n + i];
      EXPECT_NEAR(s, j == k ? 1.0 : 0.0, 1e-12) << j << " " << k;
    }
  // Stops: an element without parameters, an overlap that is not positive
  // definite.
  const auto data = test::nddo_test_record();
  struct Case {
    std::function<void()> run;
    const char* text;
  };
  Vec bad = {1.0, 1.5, 1.0}; // packed 2 x 2 with an off-diagonal 1.5
  const Case cases[] = {
      {[&] {
         const std::vector<int> Z = {1, 7};
         nddo_atom_setup_out out;
         nddo_atom_setup(out, data.get(), Z.data(), 2);
       },
       "atom 2"},
      {[&] {
         const std::vector<int> Z = {1, 0};
         Vec occ(4);
         nddo_spherical_occupations_z(occ.data(), Z.data(), data.get(), 2);
       },
       "atom 2"},
      {[&] { nddo_guess_orthonormalize(bad.data() + 0, Vec(4, 1.0).data(), bad.data(), 2, 0); },
       "not positive definite"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime();
      c.run();
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

TEST(NddoAtomSetup, HuckelMatrixOverGeneratedGroups) {
  test::init_runtime(200, 200);
  nddo_generator_options g;
  g.library = test::source_dir() + "/data/basis/6-31G";
  g.Z = {1, 6, 8};
  std::string text;
  test::capture_stdout([&] { text = nddo_generate_groups(g).text; });
  const std::string path = test::write_temp_file(text, "huckel.dat");
  std::vector<int> mask(128, 0);
  mask[1] = mask[6] = mask[8] = 1;
  test::capture_stdout([&] { nddo_read_data_file(path.c_str(), rec::nddo_data, mask.data()); });
  auto data = std::make_unique<nddo_data_rec>();
  rec_read_as(rec::nddo_data, data.get(), 1);
  auto elements = [&](const std::vector<int>& Z) {
    std::vector<const nddo_atom_type_rec*> el(Z.size());
    nddo_atom_setup_out out{el.data()};
    nddo_atom_setup(out, data.get(), Z.data(), static_cast<int>(Z.size()));
    return el;
  };
  // One carbon: diag(eo[0], eo[1] x 3), the o functions being normalised.
  {
    const auto el = elements({6});
    const double xyz[3] = {0.3, -0.2, 0.1};
    Vec H(10);
    nddo_huckel_matrix(H.data(), xyz, el.data(), 1);
    const double diag[4] = {el[0]->eo[0], el[0]->eo[1], el[0]->eo[1], el[0]->eo[1]};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_NEAR(H[i * (i + 1) / 2 + j], i == j ? diag[i] : 0.0, 1e-12) << i << "," << j;
  }
  // Two hydrogens: the off-diagonal element is eo times the closed-form
  // overlap sum_ij c_i c_j (pi/(a_i+a_j))^(3/2) exp(-a_i a_j R^2/(a_i+a_j)).
  {
    const auto el = elements({1, 1});
    const double xyz[6] = {0.0, 0.0, 0.0, 0.5, -0.6, 1.1}, R2 = 0.25 + 0.36 + 1.21;
    Vec H(3);
    nddo_huckel_matrix(H.data(), xyz, el.data(), 2);
    const nddo_atom_type_rec& h = *el[0];
    double s = 0.0;
    for (int i = 0; i < h.np[0]; ++i)
      for (int j = 0; j < h.np[0]; ++j) {
        const double a = h.alpha[0][i], b = h.alpha[0][j];
        s += h.co[0][i] * h.co[0][j] * std::pow(std::numbers::pi / (a + b), 1.5) *
             std::exp(-a * b * R2 / (a + b));
      }
    EXPECT_NEAR(H[1], h.eo[0] * s, 1e-12);
    EXPECT_NEAR(H[0], h.eo[0], 1e-12);
  }
  // O H C H: the eigenvalues do not change when the molecule turns.
  {
    const std::vector<int> Z = {8, 1, 6, 1};
    const auto el = elements(Z);
    const Vec xyz = {0.0, 0.1, 0.0, 1.7, 0.4, -0.2, -0.3, 2.4, 0.5, -1.1, -0.8, 0.9};
    Vec turned(12);
    const double c = std::cos(0.8), s = std::sin(0.8);
    for (int a = 0; a < 4; ++a) {
      const double* x = &xyz[3 * a];
      turned[3 * a] = c * x[0] + s * x[1];
      turned[3 * a + 1] = -s * x[0] + c * x[1];
      turned[3 * a + 2] = x[2] + 0.4;
    }
    const int n = 4 + 1 + 4 + 1, np = n * (n + 1) / 2;
    auto spectrum = [&](const Vec& at) {
      Vec H(np), V(n * n), w(n);
      nddo_huckel_matrix(H.data(), at.data(), el.data(), 4);
      eig_sym(H.data(), V.data(), w.data(), n);
      return w;
    };
    const Vec w0 = spectrum(xyz), w1 = spectrum(turned);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(w0[k], w1[k], 1e-12) << k;
  }
}

} // namespace
}  // namespace atom_setup_test
} // namespace talvero
