// The pair variant of the local MP2 and local CCD drivers on any process
// count, water STO-3G with all electrons correlated: without domains the
// equations in the Boys-localised orbitals are the full non-canonical ones,
// so LMP2_N5 gives the peer's MP2 total (values.tsv row water-sto3g-mp2) and
// its pair energies add up to the peer's correlation energy, and LCCD gives
// the peer's CCD total (values2.tsv row water-sto3g-ccd). The unrelaxed AO
// density each writes, Co Doo Co^T + Cv Dvv Cv^T, does not depend on
// rotations within the occupied and within the virtual orbitals: it equals
// the one formed here from the canonical amplitudes and multipliers (MP2:
// -R / D in closed form; CCD: the local solver over the canonical
// orbitals). Every record the driver makes is freed again.
#include "correlation/coupled_cluster/local_drivers.hpp"
#include "correlation/coupled_cluster/local_solvers.hpp"

#include "cc_molecule_support.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/record_names.hpp"
#include "dense_cc_reference.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/record_names.hpp"
#include "numeric/records/record_operators.hpp"
#include "properties/local_orbital_polarizabilities.hpp"
#include "properties/spin_populations.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::local_drivers_tests {
namespace local_drivers_mpi_test {
namespace {

using i64 = std::int64_t;
using test::cc::Tensor;

constexpr const char* kFock = test::ccmol::kFock;
constexpr const char* kCoef = test::ccmol::kCoef;

constexpr double kMp2Total = -74.9985687902129;   // water-sto3g-mp2 total energy
constexpr double kMp2Corr = -0.03554565168558099; // water-sto3g-mp2 correlation energy
constexpr double kCcdTotal = -75.01221377044861;  // water-sto3g-ccd total energy

i64 packed(int p, int q) { return p >= q ? i64(p) * (p + 1) / 2 + q : i64(q) * (q + 1) / 2 + p; }

// The packed AO density C Dmo C^T of the one-particle blocks Doo(i, j) =
// -2 sym sum_abk Z(ab, ik) T~(ab, jk) and Dvv(a, b) = 2 sym sum_cij Z(ac, ij)
// T~(bc, ij), T~ = 2 T - T^T per pair block.
std::vector<double> ao_density(const Tensor& C, const Tensor& T, const Tensor& Z, int n, int o,
                               int v) {
  auto tt = [&](int a, int b, int i, int j) { return 2.0 * T(a, b, i, j) - T(b, a, i, j); };
  Tensor D({n, n});
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) {
      double x = 0.0;
      for (int k = 0; k < o; ++k)
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < v; ++a)
            x += Z(a, b, i, k) * tt(a, b, j, k) + Z(a, b, j, k) * tt(a, b, i, k);
      D(i, j) = -x;
    }
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b) {
      double x = 0.0;
      for (int j = 0; j < o; ++j)
        for (int i = 0; i < o; ++i)
          for (int c = 0; c < v; ++c)
            x += Z(a, c, i, j) * tt(b, c, i, j) + Z(b, c, i, j) * tt(a, c, i, j);
      D(o + a, o + b) = x;
    }
  std::vector<double> out(std::size_t(packed(n - 1, n - 1) + 1), 0.0);
  for (int m = 0; m < n; ++m)
    for (int l = 0; l <= m; ++l) {
      double x = 0.0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) x += C(m, p) * D(p, q) * C(l, q);
      out[std::size_t(packed(m, l))] = x;
    }
  return out;
}

TEST(LocalDriversMpi, PairVariantGivesTheCanonicalEnergiesAndDensities) {
  const test::ccmol::molecule_system m =
      test::ccmol::prepare(test::incore::kWater, "STO-3G", 5, 0, false);
  const int n = m.n, o = m.No, v = m.Nv, np = n * (n + 1) / 2;
  // The records of the SCF that the variant reads: overlap, its square
  // root, the nine moment matrices, the first function of each atom, the
  // orbital energies; and the AO density it writes.
  double enuc = 0.0, moments[9] = {};
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, no_record, 1e-14,
                     rec::Sxyz, no_record, no_record, rec::n_basis, no_record, &enuc, nullptr,
                     moments, 0);
  });
  rec_alloc(rec::S12, 8 * 2 * i64(np));
  test::capture_stdout([&] { eig_sqrt_inverse_sqrt(rec::S, rec::S12, n); });
  const Tensor C = test::cc::get_rep(kCoef, {n, n});
  const Tensor F = test::cc::get_rep(kFock, {np});
  Tensor e({n});
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) e(k) += C(p, k) * F.v[std::size_t(packed(p, q))] * C(q, k);
  test::cc::put_rep(rec::ea, e);
  rec_alloc(rec::D, 8 * i64(np));

  double total = 0.0;
  dcc_local_pairs_args a;
  a.base.ao_eri = rec::VNNNN;
  a.base.fock = kFock;
  a.base.density = rec::D;
  a.base.coef = kCoef;
  a.base.orb_energy = rec::ea;
  a.base.dipole = rec::Sxyz;
  a.base.ref_energy = &m.escf;
  a.base.energies = &total;
  a.base.n_occ = o;
  a.base.n_virt = v;
  a.base.n_orb = n;
  a.base.thresholds[0] = a.base.thresholds[1] = 1e-10;
  a.overlap = rec::S;
  a.overlap_root = rec::S12;
  a.populations = [n](const char* metric, const char* orbitals, int first, int count, int mode) {
    prop_orbital_atom_populations(metric, orbitals, rec::n_basis, 3, n, first, count, mode);
  };
  a.response_tensors = [n, o](const char* out, const char* local_energies,
                              const char* local_orbitals) {
    prop_local_orbital_polarizabilities(
        {out, local_energies, rec::ea, rec::Sxyz, local_orbitals, kCoef, n, 0, o});
  };

  struct Case {
    dcc_method method;
    const char* word;
    double total;
  } cases[] = {{dcc_method::lmp2_n5, "LMP2_N5", kMp2Total}, {dcc_method::lccd, "LCCD", kCcdTotal}};
  std::vector<std::vector<double>> densities;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    a.base.method = c.method;
    a.base.word = c.word;
    const i64 room = rec_free_space();
    total = 0.0;
    const std::string text = test::capture_stdout([&] { dcc_run_local_mp2_pairs(a); });
    EXPECT_EQ(rec_free_space(), room);
    EXPECT_TRUE(rec_on_top(rec::D));
    message(&total, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_NEAR(total, c.total, 1e-8);
    densities.push_back(test::cc::get_rep(rec::D, {np}).v);
    if (!run_state.master) continue;
    EXPECT_EQ(test::count_of(text, "pop:"), 3);
    EXPECT_NE(text.find("xo:\n"), std::string::npos);
    if (c.method == dcc_method::lmp2_n5) {
      // The sum of the pair energies.
      const std::size_t at = text.find("\nE=");
      ASSERT_NE(at, std::string::npos);
      EXPECT_NEAR(std::stod(text.substr(at + 3)), kMp2Corr, 1e-8);
      EXPECT_NE(text.find("  i  j   E            E*r^6"), std::string::npos);
    }
  }

  // The canonical route: the amplitudes over the SCF orbitals themselves.
  test::capture_stdout([&] {
    dcc_integral_transformation(dcc_standard_transformation_records(rec::VNNNN, kFock, kCoef), n,
                                0, o, v, 0, 4, 0);
  });
  const Tensor R = test::cc::get_dist(rec::dcc_Rvvoo, {v, v, o, o});
  const Tensor eo = test::cc::get_rep(rec::dcc_eo, {o}), ev = test::cc::get_rep(rec::dcc_ev, {v});
  Tensor T2({v, v, o, o});
  double e2 = 0.0;
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c) T2(c, b, i, j) = -R(c, b, i, j) / (ev(c) + ev(b) - eo(i) - eo(j));
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c) e2 += R(c, b, i, j) * (2.0 * T2(c, b, i, j) - T2(b, c, i, j));
  EXPECT_NEAR(e2, kMp2Corr, 1e-8);
  drec_create(rec::dcc_Tvvoo, v, v, o, o, 1);
  drec_create(rec::dcc_Zvvoo, v, v, o, o, 1);
  double ccd_total = 0.0;
  test::capture_stdout([&] {
    using namespace rec;
    dcc_solve_local_ccd({dcc_Foo, dcc_Fvv, dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, 1e-10, dcc_Rvovo,
                         dcc_Rvvvv, dcc_Tvvoo, dcc_Zvvoo, dcc_Gvvoo, dcc_Qoooo, dcc_Qvvoo, dcc_Qoo,
                         dcc_Qvv, &m.escf, &ccd_total, o, v, 64, {}});
  });
  const Tensor T = test::cc::get_dist(rec::dcc_Tvvoo, {v, v, o, o});
  const Tensor Z = test::cc::get_dist(rec::dcc_Zvvoo, {v, v, o, o});
  const std::vector<double> want[2] = {ao_density(C, T2, T2, n, o, v),
                                       ao_density(C, T, Z, n, o, v)};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].word);
    double largest = 0.0;
    for (int p = 0; p < np; ++p) {
      EXPECT_NEAR(densities[std::size_t(k)][std::size_t(p)], want[k][std::size_t(p)], 1e-8) << p;
      largest = std::max(largest, std::fabs(want[k][std::size_t(p)]));
    }
    EXPECT_GT(largest, 1e-3); // a density worth comparing
  }
}

} // namespace
} // namespace local_drivers_mpi_test
} // namespace talvero::local_drivers_tests
