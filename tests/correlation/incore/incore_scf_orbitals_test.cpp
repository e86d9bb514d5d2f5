// The in-core solvers on the orbitals of a small SCF of this test (in-core
// integrals, the orbital blocks from a dense transformation written here).
// Water cc-pVDZ: the reference column of the second-order effective
// Hamiltonian of the reference and the singles against the MP2 row.
// Minimal-basis H2: MP2 and CISD against their closed forms in the orbital
// integrals (one occupied g and one virtual u orbital; the singles have the
// other symmetry, so CISD is the 2 x 2 problem of the reference and the
// double excitation).
//
// The triples kernel of converged amplitudes against the reference program
// (psi4 1.3.2, black-box runs; rows of values2.tsv): water in STO-3G,
// 6-31G* (spherical) and cc-pVDZ, all electrons. The SCF is this test's own
// small SCF over in-core integrals, the orbital blocks a dense
// transformation written here; the CCSD (QCISD) solver gives the amplitudes
// and its total energy is checked against the CCSD (QCISD) row first.
// CCSD(T): E(T) = E32 + E31; QCISD(T): E(T) = E32 + 2 E31 (the singles
// term of QCISD(T) counts twice, as in its original definition). The CCSD
// solver keeps the doubles of the coefficient form, C2[i][j][a][b] =
// T2[i][j][a][b] + T1[i][a] T1[j][b]; the kernel takes the connected T2.
#include "correlation/incore/incore_cis_corrections.hpp"
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/triples_energy.hpp"

#include "../small_reference.hpp"
#include "incore_record_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace incore_scf_orbitals_test {
namespace {

using test::dense_incore::System;
using test::dense_incore::Vec;
using i64 = std::int64_t;

// The closed-shell system of the SCF orbitals: h1 and (pq|rs) over all
// orbitals by four quarter transformations of the packed AO integrals.
System orbital_system(const test::incore::Reference& p, int nocc) {
  const int n = p.n;
  const i64 N = n;
  auto pk = [](i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
  auto c = [&](i64 orb, i64 mu) { return p.Ca[orb * N + mu]; };
  Vec A(N * N * N * N), B(A.size());
  for (i64 m = 0; m < N; ++m)
    for (i64 u = 0; u < N; ++u)
      for (i64 l = 0; l < N; ++l)
        for (i64 s = 0; s < N; ++s) A[((m * N + u) * N + l) * N + s] = p.eri[pk(pk(m, u), pk(l, s))];
  // One index at a time: the last AO index becomes an orbital index and
  // moves to the front.
  for (int pass = 0; pass < 4; ++pass) {
    std::fill(B.begin(), B.end(), 0.0);
    for (i64 q = 0; q < N; ++q)
      for (i64 x = 0; x < N * N * N; ++x) {
        double s = 0.0;
        for (i64 mu = 0; mu < N; ++mu) s += A[x * N + mu] * c(q, mu);
        B[q * N * N * N + x] = s;
      }
    std::swap(A, B);
  }
  System sys;
  sys.o = nocc;
  sys.v = n - nocc;
  sys.ints.n = n;
  sys.ints.full = A; // (pq|rs) with p the orbital of the first transformed index
  sys.ints.h1.assign(N * N, 0.0);
  for (i64 q = 0; q < N; ++q)
    for (i64 r = 0; r < N; ++r) {
      double h = 0.0;
      for (i64 m = 0; m < N; ++m)
        for (i64 u = 0; u < N; ++u) h += c(q, m) * p.H[pk(m, u)] * c(r, u);
      sys.ints.h1[q * N + r] = h;
    }
  test::dense_incore::fill_system_blocks(sys);
  return sys;
}

TEST(IncoreScfOrbitals, TriplesOfConvergedAmplitudesAgainstReferenceProgram) {
  struct Case {
    const char* basis;
    bool qcisd;
    double total;   // CCSD or QCISD total energy
    double triples; // (T) correction
  } cases[] = {
      {"STO-3G", false, -75.01246170161727, -6.740968418965956e-05}, // water-sto3g-ccsd(t)
      {"6-31G*", false, -76.20434309218666, -0.0017532719152043206}, // water-631gs-sph-ccsd(t)
      {"cc-pVDZ", false, -76.2400994802673, -0.0030587074018797126}, // water-ccpvdz-ccsd(t)
      {"6-31G*", true, -76.20446925079283, -0.0016703911288614664},  // water-631gs-sph-qcisd(t)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.basis) + (c.qcisd ? " QCISD" : " CCSD"));
    const test::incore::Reference p = test::incore::scf_reference(test::incore::kWater, c.basis, 5, 5, 1);
    const System s = orbital_system(p, 5);
    const icc_record_set r = test::write_incore_records(s);
    double e = 0.0, e32 = 0.0, e31 = 0.0;
    const int o = s.o, v = s.v;
    Vec t1(std::size_t(o) * v), t2(std::size_t(o) * o * v * v);
    test::capture_stdout([&] {
      if (c.qcisd)
        icc_solve_qcisd(r, 1e-10, &e);
      else
        icc_solve_ccsd(r, 1e-10, &e);
      rec_read_as(r.tvo, t1.data(), i64(t1.size()));
      rec_read_as(r.tvvoo, t2.data(), i64(t2.size()));
      if (!c.qcisd)
        for (int i = 0; i < o; ++i)
          for (int j = 0; j < o; ++j)
            for (int a = 0; a < v; ++a)
              for (int b = 0; b < v; ++b)
                t2[((std::size_t(i) * o + j) * v + a) * v + b] -= t1[i * v + a] * t1[j * v + b];
      ick_energy_t3_doubles_singles(t1.data(), t2.data(), s.Foo.data(), s.Fvv.data(),
                                    s.Rvvoo.data(), s.Rvooo.data(), s.Rvvvo.data(), &e32, &e31, o,
                                    v);
    });
    EXPECT_NEAR(p.escf + e, c.total, 1e-8);
    EXPECT_NEAR(e32 + (c.qcisd ? 2.0 : 1.0) * e31, c.triples, 1e-8);
  }
}

// Fourth order with the virtual orbital energies as the zeroth-order
// virtual block: in canonical orbitals it is MP4(SDQ) (rows
// water-631g-mp4sdq, water-631gs-sph-mp4sdq and water-ccpvdz-mp4sdq of
// values2.tsv, psi4 1.3.2, total energies).
TEST(IncoreScfOrbitals, RotatedVirtualFourthOrderOfCanonicalOrbitals) {
  const struct {
    const char* basis;
    double total;
  } cases[] = {{"6-31G", -76.11861461696469},
               {"6-31G*", -76.20394811788327},
               {"cc-pVDZ", -76.23979479444245}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.basis);
    const test::incore::Reference p = test::incore::scf_reference(test::incore::kWater, c.basis, 5, 5, 1);
    const System s = orbital_system(p, 5);
    const icc_record_set r = test::write_incore_records(s);
    std::vector<double> ev(static_cast<std::size_t>(s.v));
    for (int a = 0; a < s.v; ++a) ev[std::size_t(a)] = s.Fvv[std::size_t(a) * s.v + a];
    rec_alloc(r.pt_ev, 8 * i64(s.v));
    rec_write_as(r.pt_ev, ev.data(), s.v);
    double E[2] = {0.0, 0.0};
    icc_method_call call;
    call.records = r;
    call.word = "PT4SDQ_V";
    call.energy = E;
    test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)); });
    EXPECT_NEAR(p.escf + E[0], c.total, 1e-8);
    rec_free(r.xvv);
    rec_free(r.pt_ev);
    icc_free_records(r);
  }
}

// The reference column of the second-order effective Hamiltonian of the
// reference and the singles: sigma_0 of the reference vector is the MP2
// correlation energy (row water-ccpvdz-mp2 of values.tsv, psi4 1.3.2).
TEST(IncoreScfOrbitals, SecondOrderReferenceColumnIsMp2) {
  const test::incore::Reference p = test::incore::scf_reference(test::incore::kWater, "cc-pVDZ", 5, 5, 1);
  const System s = orbital_system(p, 5);
  const icc_record_set r = test::write_incore_records(s);
  std::vector<double> ref(static_cast<std::size_t>(s.o * s.v + 1), 0.0), sigma(ref.size());
  ref[0] = 1.0;
  test::capture_stdout([&] {
    icc_cis_sigma(r, ref.data(), sigma.data(), icc_cis_order::second, icc_cis_route::intermediates);
  });
  EXPECT_NEAR(sigma[0], -0.20400356386593899, 1e-8);
  EXPECT_NEAR(p.escf + sigma[0], -76.23077561723811, 1e-8);
  icc_free_records(r);
}

TEST(IncoreScfOrbitals, MinimalBasisHydrogenClosedForms) {
  const std::vector<test::StageAtom> h2 = {{1, 0.0, 0.0, 0.0},
                                           {1, 0.0, 0.0, 0.7414 / test::incore::kBohr}};
  const test::incore::Reference p = test::incore::scf_reference(h2, "STO-3G", 1, 1, 1);
  ASSERT_EQ(p.n, 2);
  const System s = orbital_system(p, 1);
  const icc_record_set r = test::write_incore_records(s);
  auto g = [&](int a, int b, int c, int d) { return s.ints.full[((a * 2 + b) * 2 + c) * 2 + d]; };
  auto h = [&](int a, int b) { return s.ints.h1[a * 2 + b]; };
  const double K = g(0, 1, 0, 1);
  const double eg = h(0, 0) + g(0, 0, 0, 0), eu = h(1, 1) + 2.0 * g(1, 1, 0, 0) - g(1, 0, 0, 1);
  const double e2 = K * K / (2.0 * eg - 2.0 * eu);
  const double delta = 2.0 * h(1, 1) + g(1, 1, 1, 1) - 2.0 * h(0, 0) - g(0, 0, 0, 0);
  const double ecisd = 0.5 * delta - std::sqrt(0.25 * delta * delta + K * K);
  struct Case {
    const char* word;
    double want;
  } cases[] = {{"MP2", e2}, {"CISD", ecisd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    double E[2] = {0.0, 0.0};
    icc_method_call call;
    call.records = r;
    call.word = c.word;
    call.energy = E;
    test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)); });
    EXPECT_NEAR(E[0], c.want, 1e-12);
  }
  EXPECT_LT(ecisd, e2); // CISD is the exact energy of the basis here
}

} // namespace
}  // namespace incore_scf_orbitals_test
} // namespace talvero
