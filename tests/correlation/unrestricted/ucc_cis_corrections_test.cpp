// The second-order corrections of the unrestricted spin-orbital family to the
// reference-and-singles space, against a determinant reference (a random
// model with two unrelated orbital sets and full Fock blocks): the CIS2
// product of the reference vector is the MP2 energy over the diagonal Fock
// denominators, and the CIS(DT) correction of any singles vector is the sum
// over the distinct double and triple determinants P of
// |<P|(H - Eref)|CIS>|^2 / (omega - Delta_P), formed from operator strings.
#include "correlation/unrestricted/ucc_cis_corrections.hpp"

#include "../../scf/hf_loops_test_support.hpp"
#include "correlation/unrestricted/ucc_integrals.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/record_names.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace talvero::ucc_cis_corrections_test {
namespace {

using namespace test::ucc;

// Diagonal Fock element of spin orbital P.
double fock_diagonal(const Model& m, int P) {
  const int M = m.N();
  double x = m.h[P * M + P];
  for (int i = 0; i < M; ++i)
    if (m.ref >> i & 1) x += m.anti(P, i, P, i);
  return x;
}

// Spin orbitals occupied in the reference, and the virtual ones.
void orbital_lists(const Model& m, std::vector<int>& occ, std::vector<int>& vir) {
  for (int P = 0; P < m.N(); ++P) (m.ref >> P & 1 ? occ : vir).push_back(P);
}

// The singles vector (alpha then beta, a + v i) as a state.
State cis_state(const Model& m, const std::vector<double>& c1) {
  Singles t = zero_singles(m.s);
  const std::size_t na = t.a.v.size();
  for (std::size_t k = 0; k < na; ++k) t.a.v[k] = c1[k];
  for (std::size_t k = 0; k < t.b.v.size(); ++k) t.b.v[k] = c1[na + k];
  return apply_singles(m, t, reference_state(m));
}

TEST(UccCisCorrections, ReferenceProductOfCis2IsTheMp2Energy) {
  test::init_runtime(16, 16);
  for (const Spaces sp : {Spaces{2, 1, 3, 4}, Spaces{3, 2, 2, 3}}) {
    const Model m = random_model(sp, 11u + unsigned(sp.oa), 0.1);
    const ucc_blocks b = blocks_of(m);
    std::vector<int> occ, vir;
    orbital_lists(m, occ, vir);
    double e2 = 0.0;
    for (std::size_t i = 0; i < occ.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        for (std::size_t a = 0; a < vir.size(); ++a)
          for (std::size_t c = 0; c < a; ++c) {
            const double x = m.anti(vir[a], vir[c], occ[i], occ[j]);
            e2 += x * x /
                  (fock_diagonal(m, occ[i]) + fock_diagonal(m, occ[j]) -
                   fock_diagonal(m, vir[a]) - fock_diagonal(m, vir[c]));
          }
    const ucc_sd_sizes n = ucc_sd_sizes_of(b.d);
    std::vector<double> store(3 * n.doubles()), c(1 + n.singles(), 0.0), sigma(c.size());
    auto set_at = [&](int k) {
      double* p = store.data() + k * n.doubles();
      return ucc_sd{nullptr, nullptr, p, p + n.aa, p + n.aa + n.bb};
    };
    const ucc_sd t = set_at(0), q = set_at(1), u = set_at(2);
    ucc_cis2_first_order_doubles(b, t);
    c[0] = 1.0;
    ucc_cis2_product(b, t, c.data(), sigma.data(), q, u);
    EXPECT_NEAR(sigma[0], e2, 1e-12);
    EXPECT_GT(std::abs(e2), 1e-3);
  }
}

TEST(UccCisCorrections, DoublesAndTriplesCorrectionAgainstDeterminants) {
  test::init_runtime(16, 16);
  // Every triples block (aaa, bbb, aab, abb) is populated.
  const Spaces sp{3, 3, 2, 2};
  const Model m = random_model(sp, 29u, 0.1);
  const ucc_blocks b = blocks_of(m);
  const ucc_sd_sizes n = ucc_sd_sizes_of(b.d);
  std::vector<double> c1(n.singles());
  const Singles r = random_singles(sp, 5u, 0.5);
  for (std::size_t k = 0; k < r.a.v.size(); ++k) c1[k] = r.a.v[k];
  for (std::size_t k = 0; k < r.b.v.size(); ++k) c1[r.a.v.size() + k] = r.b.v[k];
  const State hpsi = apply_hamiltonian(m, cis_state(m, c1));
  std::vector<double> store(2 * n.doubles());
  const ucc_sd r2{nullptr, nullptr, store.data(), store.data() + n.aa,
                  store.data() + n.aa + n.bb};
  const ucc_sd t2{nullptr, nullptr, r2.aa + n.doubles(), r2.aa + n.doubles() + n.aa,
                  r2.aa + n.doubles() + n.aa + n.bb};
  for (const double omega : {0.37, -0.81}) {
    SCOPED_TRACE(omega);
    double want = 0.0;
    int triples = 0;
    for (const auto& [det, x] : hpsi) {
      const std::uint64_t holes = m.ref & ~det, particles = det & ~m.ref;
      const int level = std::popcount(holes);
      if (level < 2 || level > 3) continue;
      triples += level == 3 && std::abs(x) > 1e-12;
      double delta = 0.0;
      for (int P = 0; P < m.N(); ++P) {
        if (particles >> P & 1) delta += fock_diagonal(m, P);
        if (holes >> P & 1) delta -= fock_diagonal(m, P);
      }
      want += x * x / (omega - delta);
    }
    EXPECT_GT(triples, 0);
    EXPECT_NEAR(ucc_cis_dt_correction(b, c1.data(), omega, r2, t2), want,
                1e-12 * std::max(1.0, std::abs(want)));
  }
}


// The UHF reference of the hydroxyl radical in cc-pVDZ, all electrons: the
// CIS2 product of the reference vector is its UMP2 correlation energy, that
// of an established program (psi4 1.3.2 as a black box, row oh-ccpvdz-ump2 of
// values.tsv).
TEST(UccCisCorrections, ReferenceProductOfCis2IsTheUmp2EnergyOfTheHydroxylRadical) {
  test::init_runtime(128, 128);
  const std::vector<test::StageAtom> atoms = test::hf::to_bohr(test::hf::hydroxyl());
  test::store_stage_inputs(atoms, "cc-pVDZ");
  const int n = test::read_ints(rec::Nbasis, 1)[0];
  double enuc = 0.0, moments[9] = {};
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, no_record, 1e-14,
                     no_record, no_record, no_record, no_record, no_record, &enuc, nullptr,
                     moments, 0);
  });
  test::hf::hf_core_guess(n, {}, true);
  scf_hf_reference_input in;
  in.scf.natom = int(atoms.size());
  in.scf.na = 5;
  in.scf.nb = 4;
  in.scf.nbasis = n;
  in.scf.restrict_ = 0;
  in.scf.cutij[0] = 1e-14;
  in.scf.iterations[0] = 200;
  in.threshold = 1e-10;
  scf_hf_reference_result r;
  const std::string out = test::capture_stdout([&] { r = scf_hf_run_reference(in); });
  ASSERT_NEAR(r.e_total, -75.39384603346424, 1e-7) << out;

  const ucc_reference_records src{rec::Ca, rec::Cb, rec::Fa, rec::Fb, r.eri.text};
  test::capture_stdout([&] { ucc_transform_integrals(src, n, 0, 5, 4); });
  const ucc_dims d{5, 4, n - 5, n - 4};
  const ucc_loaded_blocks loaded(d);
  const ucc_sd_sizes sz = ucc_sd_sizes_of(d);
  std::vector<double> store(3 * sz.doubles()), c(1 + sz.singles(), 0.0), sigma(c.size());
  auto set_at = [&](int k) {
    double* p = store.data() + k * sz.doubles();
    return ucc_sd{nullptr, nullptr, p, p + sz.aa, p + sz.aa + sz.bb};
  };
  const ucc_sd t = set_at(0), q = set_at(1), u = set_at(2);
  ucc_cis2_first_order_doubles(loaded.blocks(), t);
  c[0] = 1.0;
  ucc_cis2_product(loaded.blocks(), t, c.data(), sigma.data(), q, u);
  EXPECT_NEAR(sigma[0], -0.15099904915558682, 1e-8);
}

} // namespace
} // namespace talvero::ucc_cis_corrections_test
