// The spin-orbital SCF, MP2 and CISD sequence of the two-spinor path, for
// two electrons in the small two-spinor basis (speed of light 11, so that
// the spinors are genuinely complex): restarted from converged orbitals of
// the complex HF of the integral stream its SCF starts at a gradient near
// that SCF's threshold and ends at the same energy; its MP2 energy equals
// the pair energy of the stream's half-transformed integrals on the same
// orbitals; its CISD equals the full CI in the spinor basis, found by
// diagonalising the Hamiltonian over all two-electron determinants; one
// occupied spinor gives E2 = 0.
#include "correlation/record_names.hpp"
#include "correlation/spinor/complex_hf.hpp"
#include "correlation/spinor/spin_orbital_sequence.hpp"
#include "correlation/spinor/spinor_mp2.hpp"
#include "integrals/integral_stages.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "spinor_inputs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace spin_orbital_sequence_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

// The values after "iter=%2d: E=" and " g=" of the SCF lines.
std::vector<std::pair<double, double>> scf_lines(const std::string& out) {
  std::vector<std::pair<double, double>> v;
  const std::regex line("iter=\\s*\\d+: E=\\s*(\\S+) g=\\s*(\\S+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    v.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  return v;
}

TEST(SpinOrbitalSequence, CrossPathsAndFullCiOfTwoElectrons) {
  test::init_runtime(96, 96);
  const int N = test::store_spinor_inputs({0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309,
                                           -0.8867});
  const i64 n = N, n2 = n * n, nn = n * (n + 1) / 2;
  const int nocc = 2;
  for (const auto& m : {rec::Snn, rec::Tnn, rec::Hnn, rec::Dnn, rec::Fnn}) rec_alloc(m, 16 * nn);
  double enuc = 0.0;
  test::capture_stdout([&] {
    gint_stage_stv_spinor(rec::Molecule, rec::Basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, 1e-14);
    gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14);
  });
  // Core-Hamiltonian start, then the complex HF over the stream.
  rec_alloc(rec::Ca, 16 * n2);
  rec_alloc(rec::ea, 8 * n);
  test::write_doubles(rec::Ca, test::random_vec(static_cast<std::size_t>(2 * n2), 41));
  mcm_orthonormalize_orbitals(rec::Snn, rec::Ca, N);
  mcm_canonicalize_block(rec::Hnn, rec::Ca, rec::ea, N, 0, N);
  double ehf = 0.0;
  const std::string hf = test::capture_stdout([&] {
    mcm_complex_hf_scf({rec::Snn, rec::Hnn, rec::Vnnnn, rec::Ca, rec::ea, rec::Dnn, rec::Fnn},
                       enuc, 1e-9, &ehf, N, nocc, 200);
  });
  ASSERT_NE(hf.find(" converged!"), std::string::npos) << hf;

  const sn_records r{rec::Snn, rec::Hnn, rec::Vnnnn, rec::Ca};
  const record_name<double> records[] = {rec::ci_Snn, rec::ci_Hnn, rec::ci_Vnnnn};
  for (int k = 0; k < 3; ++k) rec_alloc(records[k], 16 * (k < 2 ? n2 : n2 * n2));
  mcm_sn_fill_records(r, N);
  double esn = enuc;
  const std::string scf = test::capture_stdout([&] { mcm_sn_scf(rec::Ca, &esn, nocc, N); });
  const auto lines = scf_lines(scf);
  ASSERT_FALSE(lines.empty()) << scf;
  EXPECT_LT(lines.front().second, 1e-7) << scf;
  EXPECT_LE(lines.back().second, 1e-8) << scf;
  EXPECT_NEAR(esn, ehf, 1e-10);

  // MP2 over the canonical orbitals of the sequence, all electrons active,
  // and the pair energy of the stream's half transformation on them.
  double e0 = enuc, e2 = 0.0;
  test::capture_stdout([&] { mcm_sn_mp2(rec::Ca, &e0, 0, nocc, N, &e2); });
  EXPECT_NEAR(e0, ehf, 1e-10);
  EXPECT_LT(e2, -1e-4);
  {
    // Orbital energies: the diagonal of the Fock matrix of the SCF density.
    const std::vector<double> C = test::read_doubles(rec::Ca, 2 * n2);
    const std::vector<double> F = test::read_doubles(rec::Fnn, 2 * nn);
    std::vector<double> e(static_cast<std::size_t>(n));
    const auto f = [&](i64 p, i64 q) {
      const i64 k = 2 * (p <= q ? q * (q + 1) / 2 + p : p * (p + 1) / 2 + q);
      return p <= q ? cplx(F[k], F[k + 1]) : cplx(F[k], -F[k + 1]);
    };
    for (i64 k = 0; k < n; ++k) {
      cplx s = 0.0;
      for (i64 p = 0; p < n; ++p)
        for (i64 q = 0; q < n; ++q)
          s += std::conj(cplx(C[2 * (p + n * k)], C[2 * (p + n * k) + 1])) * f(p, q) *
               cplx(C[2 * (q + n * k)], C[2 * (q + n * k) + 1]);
      e[k] = s.real();
    }
    // The HF Fock matrix of the stream belongs to the same density.
    test::write_doubles(rec::ea, e);
    double pair = 0.0;
    mcm_mp2_half_transform(rec::Rnnno, rec::Vnnnn, rec::Ca, 0, nocc, 0);
    mcm_mp2_pair_energies(rec::Rnnno, rec::Ca, rec::ea, nullptr, nullptr, &pair, N, 0, nocc);
    rec_free(rec::Rnnno);
    EXPECT_NEAR(e2, pair, 1e-10);
  }
  double none = 1.0, e0_one = enuc;
  test::capture_stdout([&] { mcm_sn_mp2(rec::Ca, &e0_one, 1, 1, N, &none); });
  EXPECT_NEAR(none, 0.0, 1e-14);

  // CISD against the full CI over the determinants |pq>, p < q, of the
  // canonical spinors.
  double cisd = 0.0, e0c = enuc;
  const std::string ci = test::capture_stdout([&] { mcm_sn_cisd(rec::Ca, &e0c, 0, nocc, N, &cisd); });
  EXPECT_NE(ci.find(" E1="), std::string::npos) << ci;
  {
    const std::vector<double> Cd = test::read_doubles(rec::Ca, 2 * n2);
    const std::vector<double> Hd = test::read_doubles(rec::ci_Hnn, 2 * n2);
    const std::vector<double> Vd = test::read_doubles(rec::ci_Vnnnn, 2 * n2 * n2);
    const auto c = [&](i64 p, i64 k) { return cplx(Cd[2 * (p + n * k)], Cd[2 * (p + n * k) + 1]); };
    std::vector<cplx> h(static_cast<std::size_t>(n2)), A(static_cast<std::size_t>(n2 * n2)),
        B(A.size());
    for (i64 q = 0; q < n; ++q)
      for (i64 p = 0; p < n; ++p) {
        cplx s = 0.0;
        for (i64 a = 0; a < n; ++a)
          for (i64 b = 0; b < n; ++b)
            s += std::conj(c(a, p)) * cplx(Hd[2 * (a + n * b)], Hd[2 * (a + n * b) + 1]) * c(b, q);
        h[p + n * q] = s;
      }
    // (pq|rs) over the spinors, one index at a time (the first index
    // conjugated, as the third).
    for (i64 k = 0; k < n2 * n2; ++k) A[k] = cplx(Vd[2 * k], Vd[2 * k + 1]);
    for (int pass = 0; pass < 4; ++pass) {
      // Transform the slowest index and rotate it to the front.
      const bool conj = pass == 1 || pass == 3; // indices r (pass 1) and p (pass 3)
      for (i64 t = 0; t < n; ++t)
        for (i64 rest = 0; rest < n2 * n; ++rest) {
          cplx s = 0.0;
          for (i64 u = 0; u < n; ++u)
            s += (conj ? std::conj(c(u, t)) : c(u, t)) * A[rest + n2 * n * u];
          B[t + n * rest] = s;
        }
      std::swap(A, B);
    }
    const auto mo = [&](i64 p, i64 q, i64 rr, i64 s) { return A[p + n * (q + n * (rr + n * s))]; };
    std::vector<std::pair<int, int>> dets;
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < q; ++p) dets.emplace_back(p, q);
    const int nd = static_cast<int>(dets.size());
    // <pq|H|rs> with <pq||rs> = (pr|qs) - (ps|qr); packed Hermitian, slot
    // J(J+1)/2 + I for I <= J.
    std::vector<cplx> Hci(static_cast<std::size_t>(nd) * (nd + 1) / 2);
    for (int J = 0; J < nd; ++J)
      for (int I = 0; I <= J; ++I) {
        const auto [p, q] = dets[I];
        const auto [rr, s] = dets[J];
        cplx v = mo(p, rr, q, s) - mo(p, s, q, rr);
        if (q == s) v += h[p + n * rr];
        if (q == rr) v -= h[p + n * s];
        if (p == s) v -= h[q + n * rr];
        if (p == rr) v += h[q + n * s];
        Hci[static_cast<i64>(J) * (J + 1) / 2 + I] = v;
      }
    std::vector<cplx> U(static_cast<std::size_t>(nd) * nd);
    std::vector<double> ev(static_cast<std::size_t>(nd));
    eig_hermitian(reinterpret_cast<double*>(Hci.data()), reinterpret_cast<double*>(U.data()),
                  ev.data(), nd);
    EXPECT_LT(cisd, ehf - 1e-4);
    EXPECT_NEAR(cisd, ev[0] + enuc, 1e-9) << ci;
  }
  for (int k = 2; k >= 0; --k) rec_free(records[k]);
}

} // namespace
}  // namespace spin_orbital_sequence_test
} // namespace talvero
