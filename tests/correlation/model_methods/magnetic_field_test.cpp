// The finite-field magnetic Hamiltonian and its complex SCF: the expanded
// magnetic arrays equal a slow walk through the stored magnetic record;
// the Fock matrix of V(B) for a fixed real density reproduces the
// first-order magnetic Fock matrices of the shielding code (exact, V(B) is
// linear in B); at B = m = 0 the complex SCF from unit
// start orbitals gives the Hartree-Fock energy of the reference program
// (psi4 1.3.2, water-sto3g-rhf of values.tsv); the mixed field-moment
// derivatives agree with the analytic London-orbital shieldings within the
// O(h^2) error of the finite field, and their Richardson extrapolation
// from h and h/2 closely.
#include "correlation/model_methods/magnetic_field.hpp"

#include "../../scf/hf_loops_test_support.hpp"
#include "correlation/model_methods/stored_eri_arrays.hpp"
#include "correlation/record_names.hpp"
#include "integrals/integral_stages.hpp"
#include "molecule/record_names.hpp"
#include "properties/nmr_shielding.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/record_names.hpp"
#include "scf/response/magnetic_fock.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "magnetic_eri_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace magnetic_field_test {

using i64 = std::int64_t;
using cplx = std::complex<double>;
using test::hf::AngstromAtom;

constexpr double kLight = 137.0359895;
const double kPpm = 1e6 / (kLight * kLight);

struct FieldCase {
  int n = 0, nat = 0, na = 0;
  double enuc = 0.0, e_rhf = 0.0;
  std::vector<double> tensors; // analytic shieldings, 9 per atom, element (i, j) at i + 3j
  mcm_rm_records records;
};

// Hartree-Fock reference with the magnetic integrals, the analytic
// shieldings and the nuclear-moment integrals, in this process.
FieldCase setup(const std::vector<AngstromAtom>& atoms, const char* set, int na, bool shieldings) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::hf::to_bohr(atoms), set);
  FieldCase s;
  s.n = test::read_ints(rec::Nbasis, 1)[0];
  s.nat = static_cast<int>(atoms.size());
  s.na = na;
  double enuc = 0.0, moments[9] = {};
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, rec::T, 1e-14,
                     no_record, no_record, no_record, no_record, no_record, &enuc, nullptr,
                     moments, 0);
  });
  test::hf::hf_core_guess(s.n, {}, false);
  scf_hf_reference_input in;
  in.scf.natom = s.nat;
  in.scf.na = in.scf.nb = na;
  in.scf.nbasis = s.n;
  in.scf.restrict_ = 1;
  in.scf.cutij[0] = 1e-14;
  in.scf.iterations[0] = 100;
  in.threshold = 1e-10;
  in.magnetic = 1;
  s.tensors.assign(9 * atoms.size(), 0.0);
  test::capture_stdout([&] {
    const scf_hf_reference_result r = scf_hf_run_reference(in);
    s.enuc = r.e_nuc;
    s.e_rhf = r.e_total;
    s.records = {rec::S, rec::H, rec::Sh, rec::Hh, rec::Vqm, rec::Vqmh, r.eri, r.magnetic_eri};
    if (shieldings) {
      const i64 NN = i64(s.n) * (s.n + 1) / 2;
      rec_alloc(rec::D1mag, 8 * 3 * NN);
      scf_density_build(rec::D1mag, nullptr, rec::Ca, s.n, na);
      scf_mag_fock_stored(rec::Fh, rec::D1mag, r.magnetic_eri, s.n, false);
      const nmr_stored_records names{rec::Molecule, rec::Basis, rec::Ca, rec::ea,
                                     rec::Hh,       rec::Fh,    r.eri};
      prop_nmr_shielding_stored(names, s.n, na, 1e-14, s.tensors.data());
    }
    gint_stage_vqmh(rec::Molecule, rec::Basis, rec::Vqm, rec::Vqmh, 1e-14);
  });
  return s;
}

TEST(MagneticField, ExpandedArraysHoldEveryRecordValue) {
  const FieldCase s = setup(test::hf::water(), "STO-3G", 5, false);
  const i64 n = s.n, npair = n * (n + 1) / 2;
  rec_alloc(rec::tmp_Vh, 8 * 3 * npair * npair);
  mcm_load_magnetic_eri(rec::tmp_Vh, s.records.eri_field, 1);
  const std::vector<double> got = test::read_doubles(rec::tmp_Vh, 3 * npair * npair);
  const std::vector<double> want = test::magnetic_pair_arrays_reference(s.records.eri_field, s.n);
  double largest = 0.0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_NEAR(got[k], want[k], 1e-14) << k;
    largest = std::max(largest, std::fabs(want[k]));
  }
  EXPECT_GT(largest, 0.1);
  // An element with equal functions in the antisymmetric pair stays 0.
  for (int k = 0; k < 3; ++k)
    for (i64 S = 0; S < npair; ++S)
      for (i64 p = 0; p < n; ++p)
        EXPECT_EQ(got[k * npair * npair + S * npair + p * (p + 1) / 2 + p], 0.0);
}

TEST(MagneticField, FieldFockMatrixMatchesTheMagneticFockMatrices) {
  const FieldCase s = setup(test::hf::water(), "STO-3G", 5, false);
  const int n = s.n;
  const i64 n2 = i64(n) * n, NN = i64(n) * (n + 1) / 2;
  // Fh of the shielding code for the occupied density.
  const std::vector<double> C = test::read_doubles(rec::Ca, n2);
  std::vector<double> Dp(NN, 0.0), Fh(3 * NN);
  std::vector<cplx> D(n2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double x = 0.0;
      for (int o = 0; o < s.na; ++o) x += C[i64(o) * n + p] * C[i64(o) * n + q];
      D[p + i64(n) * q] = x;
      if (q <= p) Dp[i64(p) * (p + 1) / 2 + q] = x;
    }
  scf_mag_fock_stored_quiet(Fh.data(), Dp.data(), s.records.eri_field, n);
  const std::vector<double> Hh = test::read_doubles(rec::Hh, 3 * NN);
  std::vector<cplx> S(n2), H(n2), V(n2 * n2), F(n2);
  const double m[9] = {};
  for (int k = 0; k < 3; ++k) {
    double B[3] = {};
    B[k] = 0.5;
    mcm_rm_build_hamiltonian(S.data(), H.data(), V.data(), s.records, B, m, n, s.nat);
    std::fill(F.begin(), F.end(), cplx{});
    mcm_complex_coulomb_add(F.data(), D.data(), V.data(), n);
    mcm_complex_exchange_add(F.data(), D.data(), V.data(), n);
    double largest = 0.0;
    for (int r = 1; r < n; ++r)
      for (int c = 0; c < r; ++c) {
        // Slot (r, c), c < r, holds element (c, r).
        const i64 slot = k * NN + i64(r) * (r + 1) / 2 + c;
        EXPECT_NEAR(F[c + i64(n) * r].imag(), B[k] * Fh[slot], 1e-12) << k << " " << r << c;
        EXPECT_NEAR(F[r + i64(n) * c].imag(), -B[k] * Fh[slot], 1e-12);
        EXPECT_NEAR(H[c + i64(n) * r].imag(), B[k] * Hh[slot], 1e-14);
        largest = std::max(largest, std::fabs(Fh[slot]));
      }
    EXPECT_GT(largest, 1e-2) << k;
  }
}

TEST(MagneticField, ZeroFieldComplexScfGivesTheHartreeFockEnergy) {
  const FieldCase s = setup(test::hf::water(), "STO-3G", 5, false);
  const int n = s.n;
  const i64 n2 = i64(n) * n;
  std::vector<cplx> S(n2), H(n2), V(n2 * n2), C(n2);
  const double B[3] = {}, m[9] = {};
  mcm_rm_build_hamiltonian(S.data(), H.data(), V.data(), s.records, B, m, n, s.nat);
  // Real, Hermitian, and V with the eightfold symmetry.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      ASSERT_EQ(S[p + i64(n) * q].imag(), 0.0);
      ASSERT_EQ(H[p + i64(n) * q].imag(), 0.0);
      ASSERT_EQ(H[p + i64(n) * q], H[q + i64(n) * p]);
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t) {
          const cplx v = V[p + n * (q + i64(n) * (r + i64(n) * t))];
          ASSERT_EQ(v.imag(), 0.0);
          ASSERT_EQ(v, V[q + n * (p + i64(n) * (r + i64(n) * t))]);
          ASSERT_EQ(v, V[r + n * (t + i64(n) * (p + i64(n) * q))]);
        }
    }
  for (int p = 0; p < n; ++p) C[p + i64(n) * p] = 1.0;
  double E = 0.0;
  mcm_rm_scf_args a{S.data(), H.data(), V.data(), C.data(), n, s.na, s.enuc};
  a.thr = 1e-9;
  a.max_iter = 64;
  bool converged = false;
  test::capture_stdout([&] { converged = mcm_rm_hf_scf(a, &E); });
  ASSERT_TRUE(converged);
  EXPECT_NEAR(E, -74.96302313852732, 1e-10); // psi4 1.3.2, RHF, STO-3G
  EXPECT_NEAR(E, s.e_rhf, 1e-10);
  // Too few iterations report the failure.
  for (int p = 0; p < n2; ++p) C[p] = p % (n + 1) == 0 ? 1.0 : 0.0;
  a.max_iter = 2;
  test::capture_stdout([&] { converged = mcm_rm_hf_scf(a, &E); });
  EXPECT_FALSE(converged);
}

// Water 6-31G, h = 1/32 (ppm): oxygen differs by up to 15.7 (its yy and zz
// elements; 4-5 %), the protons by 0.03; extrapolated from h and h/2 the
// oxygen by 0.74, the protons by 1e-5, off-diagonal elements included.
TEST(MagneticField, MixedDerivativesAgreeWithAnalyticShieldings) {
  const FieldCase s = setup(test::hf::water(), "6-31G", 5, true);
  mcm_rm_run_args a;
  a.records = s.records;
  a.orbitals = rec::Ca;
  a.enuc = s.enuc;
  a.word = "HF";
  a.nat = s.nat;
  a.N = s.n;
  a.nact = s.na;
  const int nm = 3 * s.nat;
  std::vector<double> R1(3 * nm), R2(3 * nm);
  double e0 = 0.0;
  std::string out = test::capture_stdout([&] { mcm_rm_field_moment_derivs(a, R1.data(), &e0); });
  EXPECT_NEAR(e0, s.e_rhf, 1e-9);
  a.h = 0.5 * a.h;
  test::capture_stdout([&] { mcm_rm_field_moment_derivs(a, R2.data()); });
  double worst = 0.0, worst_extrapolated = 0.0;
  for (int at = 0; at < s.nat; ++at)
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < 3; ++b) {
        const double sigma = s.tensors[9 * at + k + 3 * b] * kPpm;
        const int j = 3 * at + k;
        const double r1 = R1[j + nm * b] * kPpm, r2 = R2[j + nm * b] * kPpm;
        const double extrapolated = (4.0 * r2 - r1) / 3.0;
        worst = std::max(worst, std::fabs(r1 - sigma));
        worst_extrapolated = std::max(worst_extrapolated, std::fabs(extrapolated - sigma));
        EXPECT_NEAR(r1, sigma, 0.06 * std::fabs(sigma) + 0.05) << at << k << b;
        EXPECT_NEAR(extrapolated, sigma, 0.003 * std::fabs(sigma) + 0.01) << at << k << b;
      }
  std::printf("largest difference (ppm): h=1/32 %.4f, extrapolated %.4f\n", worst,
              worst_extrapolated);
}

} // namespace magnetic_field_test
} // namespace talvero
