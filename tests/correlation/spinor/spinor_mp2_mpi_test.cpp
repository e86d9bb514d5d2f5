// The two-spinor MP2 steps on several processes: the first-index
// transformation of the integral stream equals the contraction of the full
// N^4 array, with one orbital per pass as with all of them, and the pair
// energy equals the antisymmetrised sum over that array, for random
// orbitals and orbital energies; one active occupied spinor gives E2 = 0;
// the amplitude part of the two-particle density does not depend on the
// orbitals per pass. The energy-only driver gives the energy of the relaxed
// one and leaves the densities, the stream and no intermediates behind; a
// zero right-hand side of the orbital response stops it at once.
#include "correlation/record_names.hpp"
#include "correlation/spinor/complex_hf.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_mp2.hpp"
#include "integrals/integral_stages.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "spinor_inputs.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace talvero {
namespace spinor_mp2_mpi_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

TEST(SpinorMp2Mpi, HalfTransformAndPairEnergyMatchTheFullArray) {
  const bool master = run_state.master != 0;
  const int P = run_state.nproc, me = run_state.rank;
  void* mark = mem(nullptr, 8, 1);
  const int N = test::store_spinor_inputs({0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309,
                                           -0.8867});
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  test::capture_stdout(
      [] { gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14); });
  const int Nc = 2, No = 4;
  const std::vector<double> C = test::random_vec(static_cast<std::size_t>(2 * n2), 11);
  std::vector<double> e(static_cast<std::size_t>(N));
  for (int k = 0; k < N; ++k) e[k] = k < Nc + No ? -2.0 + 0.1 * k : 0.5 + 0.05 * k;
  if (master) {
    rec_alloc(rec::Ca, 16 * n2);
    rec_alloc(rec::ea, 8 * n);
    test::write_doubles(rec::Ca, C);
    test::write_doubles(rec::ea, e);
  }
  mcm_load_spinor_eri(rec::Rnnnn, rec::Vnnnn);
  std::vector<double> R = master ? test::read_doubles(rec::Rnnnn, 2 * n2 * n2)
                                 : std::vector<double>(static_cast<std::size_t>(2 * n2 * n2));
  message_long(R.data(), 2 * n2 * n2, MSG_DOUBLE, 0, 'b');
  const auto eri = [&](i64 p, i64 q, i64 r, i64 s) {
    const i64 k = 2 * (p + n * (q + n * (r + n * s)));
    return cplx(R[k], R[k + 1]);
  };
  const auto c = [&](i64 p, i64 k) { return cplx(C[2 * (p + n * k)], C[2 * (p + n * k) + 1]); };

  // R(x, y, z; j) of the slots this process owns, B = 1 and B = No.
  for (int batch : {1, No}) {
    mcm_mp2_half_transform(rec::Rnnno, rec::Vnnnn, rec::Ca, Nc, No, batch);
    double worst = 0.0, big = 0.0;
    for (int j = me; j < No; j += P) {
      std::vector<double> slot(static_cast<std::size_t>(2 * n3));
      rec_read(rec::Rnnno, 16 * n3 * (j / P), slot.data(), 16 * n3);
      for (int x = 0; x < N; x += 3)
        for (int y = 0; y < N; ++y)
          for (int z = 0; z < N; ++z) {
            cplx ref = 0.0;
            for (int d = 0; d < N; ++d) ref += eri(x, d, y, z) * c(d, Nc + j);
            const i64 k = 2 * (n2 * x + y + n * z);
            worst = std::max(worst, std::abs(ref - cplx(slot[k], slot[k + 1])));
            big = std::max(big, std::abs(ref));
          }
    }
    if (me < No) {
      EXPECT_GT(big, 0.1) << batch;
    }
    EXPECT_LT(worst, 1e-12 * std::max(big, 1.0)) << batch;
    if (batch == No) break;
    rec_free(rec::Rnnno);
  }

  // E2 over the same orbitals from the MO integrals (pq|rs) of the array.
  double e2 = 0.0;
  mcm_mp2_pair_energies(rec::Rnnno, rec::Ca, rec::ea, nullptr, nullptr, &e2, N, Nc, No);
  // The amplitude part of the two-particle density added over the stream
  // is the same with one orbital per pass and with all of them.
  {
    i64 counts[2];
    std::int32_t sizes[2];
    rec_read(rec::Vnnnn, 0, counts, 16);
    rec_read(rec::Vnnnn, 16, sizes, 8);
    const i64 start = 24 + 4 * (i64{sizes[1]} + 1), bytes = 16 * (counts[0] + counts[1]);
    std::vector<double> before(static_cast<std::size_t>(bytes / 8)), after[2];
    rec_read(rec::Vnnnn, start, before.data(), bytes);
    for (int k = 0; k < 2; ++k) {
      rec_write(rec::Vnnnn, start, before.data(), bytes);
      mcm_nonseparable_2pdm(rec::Rnnno, rec::Vnnnn, rec::Ca, Nc, No, k == 0 ? 1 : No);
      after[k].resize(before.size());
      rec_read(rec::Vnnnn, start, after[k].data(), bytes);
    }
    double diff = 0.0, change = 0.0;
    for (std::size_t k = 0; k < before.size(); ++k) {
      diff = std::max(diff, std::fabs(after[0][k] - after[1][k]));
      change = std::max(change, std::fabs(after[0][k] - before[k]));
    }
    if (counts[0] > 0) {
      EXPECT_GT(change, 1e-3);
    }
    EXPECT_LT(diff, 1e-12 * std::max(change, 1.0));
    rec_write(rec::Vnnnn, start, before.data(), bytes);
  }
  rec_free(rec::Rnnno);
  if (master) {
    const int Nv = N - Nc - No;
    // (aj|bi) = sum conj(C_pa) C_qj conj(C_rb) C_si (pq|rs), one quarter at a time.
    std::vector<cplx> T1(static_cast<std::size_t>(n3) * N), T2(T1.size());
    for (i64 p = 0; p < n; ++p)
      for (i64 q = 0; q < n; ++q)
        for (i64 r = 0; r < n; ++r)
          for (int i = 0; i < No; ++i) {
            cplx s = 0.0;
            for (i64 t = 0; t < n; ++t) s += eri(p, q, r, t) * c(t, Nc + i);
            T1[p + n * (q + n * (r + n * i))] = s;
          }
    std::vector<cplx> mo(static_cast<std::size_t>(Nv) * No * Nv * No);
    const auto at = [&](int a, int j, int b, int i) {
      return ((static_cast<i64>(a) * No + j) * Nv + b) * No + i;
    };
    for (int i = 0; i < No; ++i)
      for (int b = 0; b < Nv; ++b)
        for (i64 p = 0; p < n; ++p)
          for (i64 q = 0; q < n; ++q) {
            cplx s = 0.0;
            for (i64 r = 0; r < n; ++r) s += std::conj(c(r, Nc + No + b)) * T1[p + n * (q + n * (r + n * i))];
            T2[p + n * (q + n * (b + n * i))] = s;
          }
    for (int i = 0; i < No; ++i)
      for (int b = 0; b < Nv; ++b)
        for (int j = 0; j < No; ++j)
          for (int a = 0; a < Nv; ++a) {
            cplx s = 0.0;
            for (i64 p = 0; p < n; ++p)
              for (i64 q = 0; q < n; ++q)
                s += std::conj(c(p, Nc + No + a)) * c(q, Nc + j) * T2[p + n * (q + n * (b + n * i))];
            mo[at(a, j, b, i)] = s;
          }
    double ref = 0.0;
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            const cplx d = mo[at(a, j, b, i)] - mo[at(b, j, a, i)];
            ref += 0.25 * std::norm(d) / (e[Nc + i] + e[Nc + j] - e[Nc + No + a] - e[Nc + No + b]);
          }
    EXPECT_LT(ref, -1e-3);
    EXPECT_NEAR(e2, ref, 1e-11 * std::fabs(ref));
  }
  // One active occupied spinor: only the pair (i, i), whose amplitudes vanish.
  mcm_mp2_half_transform(rec::Rnnno, rec::Vnnnn, rec::Ca, Nc, 1);
  double one = 1.0;
  mcm_mp2_pair_energies(rec::Rnnno, rec::Ca, rec::ea, nullptr, nullptr, &one, N, Nc, 1);
  rec_free(rec::Rnnno);
  if (master) {
    EXPECT_NEAR(one, 0.0, 1e-14);
    rec_free(rec::Rnnnn);
    rec_free(rec::ea);
    rec_free(rec::Ca);
  }
  rec_free(rec::Vnnnn);
  if (master) rec_free(rec::Qnn);
  mem(mark, 0, -1);
}

// This process's values of the integral stream (after its header).
std::vector<double> stream_values() {
  i64 counts[2];
  std::int32_t sizes[2];
  rec_read(rec::Vnnnn, 0, counts, 16);
  rec_read(rec::Vnnnn, 16, sizes, 8);
  const i64 start = 24 + 4 * (i64{sizes[1]} + 1), bytes = 16 * (counts[0] + counts[1]);
  std::vector<double> v(static_cast<std::size_t>(bytes / 8));
  rec_read(rec::Vnnnn, start, v.data(), bytes);
  return v;
}

TEST(SpinorMp2Mpi, EnergyOnlyMatchesTheRelaxedRunAndZeroResponseIsGuarded) {
  const bool master = run_state.master != 0;
  void* mark = mem(nullptr, 8, 1);
  const int N = test::store_spinor_inputs({0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309,
                                           -0.8867});
  const i64 n = N, n2 = n * n, nn = n * (n + 1) / 2;
  const int Nc = 2, No = 4;
  const record_name<double> matrices[] = {rec::Snn, rec::Tnn, rec::Hnn, rec::Dnn, rec::Fnn, rec::Wnn};
  if (master) {
    for (const auto& m : matrices) rec_alloc(m, 16 * nn);
    rec_alloc(rec::Ca, 16 * n2);
    rec_alloc(rec::ea, 8 * n);
  }
  double enuc = 0.0;
  test::capture_stdout([&] {
    gint_stage_stv_spinor(rec::Molecule, rec::Basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, 1e-14);
    gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14);
  });
  if (master) test::write_doubles(rec::Ca, test::random_vec(static_cast<std::size_t>(2 * n2), 41));
  // Collective: the master orthonormalises while the others wait.
  mcm_orthonormalize_orbitals(rec::Snn, rec::Ca, N);
  if (master) mcm_canonicalize_block(rec::Hnn, rec::Ca, rec::ea, N, 0, N);
  double ehf = 0.0;
  const std::string hf = test::capture_stdout([&] {
    mcm_complex_hf_scf({rec::Snn, rec::Hnn, rec::Vnnnn, rec::Ca, rec::ea, rec::Dnn, rec::Fnn},
                       enuc, 1e-10, &ehf, N, Nc + No, 200);
  });
  if (master) {
    ASSERT_NE(hf.find(" converged!"), std::string::npos) << hf;
  }
  const std::vector<double> marker = test::random_vec(static_cast<std::size_t>(2 * nn), 5);
  if (master) test::write_doubles(rec::Wnn, marker);
  const std::vector<double> density = master ? test::read_doubles(rec::Dnn, 2 * nn)
                                             : std::vector<double>{};
  const std::vector<double> stream = stream_values();

  double e_energy = ehf, e_relaxed = ehf;
  test::capture_stdout([&] {
    mcm_spinor_mp2(rec::Vnnnn, nullptr, nullptr, rec::Ca, rec::ea, &e_energy, 1e-10, N, Nc, No,
                   100);
  });
  EXPECT_TRUE(stream_values() == stream);
  for (const auto& r : {rec::Rnnno, rec::Yno, rec::po, rec::Xnn, rec::Ynn})
    EXPECT_EQ(rec_exists(r), 0) << r.text;
  if (master) {
    EXPECT_TRUE(test::read_doubles(rec::Dnn, 2 * nn) == density);
    EXPECT_TRUE(test::read_doubles(rec::Wnn, 2 * nn) == marker);
  }

  test::capture_stdout([&] {
    mcm_spinor_mp2(rec::Vnnnn, rec::Dnn, rec::Wnn, rec::Ca, rec::ea, &e_relaxed, 1e-10, N, Nc,
                   No, 100);
  });
  // The relaxed run does write its densities and the two-particle density.
  EXPECT_FALSE(stream_values() == stream);
  if (master) {
    EXPECT_LT(e_energy, ehf - 1e-4);
    EXPECT_NEAR(e_relaxed, e_energy, 1e-12);
    EXPECT_FALSE(test::read_doubles(rec::Dnn, 2 * nn) == density);
    EXPECT_FALSE(test::read_doubles(rec::Wnn, 2 * nn) == marker);
  }

  // One active occupied spinor: its pair amplitudes vanish whatever values
  // the stream holds (now the two-particle density), so the orbital
  // response has a zero right-hand side; it stops at once with E2 = 0 and
  // finite densities.
  double e_one = ehf;
  const std::string one = test::capture_stdout([&] {
    mcm_spinor_mp2(rec::Vnnnn, rec::Dnn, rec::Wnn, rec::Ca, rec::ea, &e_one, 1e-10, N,
                   Nc + No - 1, 1, 100);
  });
  if (master) {
    EXPECT_EQ(e_one, ehf);
    EXPECT_NE(one.find(" it= 0: g=0.0000000000\n"), std::string::npos) << one;
    EXPECT_EQ(one.find(" it= 1:"), std::string::npos) << one;
    for (const auto& m : {rec::Dnn, rec::Wnn})
      for (double x : test::read_doubles(m, 2 * nn)) ASSERT_TRUE(std::isfinite(x)) << m.text;
  }
  rec_free(rec::Vnnnn);
  if (master) {
    rec_free(rec::Qnn);
    rec_free(rec::ea);
    rec_free(rec::Ca);
    for (int k = 5; k >= 0; --k) rec_free(matrices[k]);
  }
  mem(mark, 0, -1);
}

} // namespace
}  // namespace spinor_mp2_mpi_test
} // namespace talvero
