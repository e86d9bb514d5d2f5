// Magnetic-response builds over fitted three-index records: with magnetic
// records whose three components are the plain integrals times 1, 2 and 3,
// the Coulomb-type matrices are those multiples of the fitted Coulomb
// matrix, the symmetric exchange-type combination is twice the multiples of
// the fitted exchange matrix, and the antisymmetric one vanishes.
#include "integrals/coulomb_fit/ri_magnetic_response.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::test {
namespace ri_magnetic_response_test {
namespace {

using i64 = std::int64_t;

std::vector<double> read_all(const char* name, i64 count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  rec_read(name, 0, v.data(), 8 * count);
  return v;
}

void write_new(const char* name, const std::vector<double>& v) {
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

TEST(RiMagneticResponse, ComponentsScaleThePlainBuilds) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 6.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  const int N = sys.nbf(), M = sys.nfit(), n = 2;
  const i64 np = static_cast<i64>(sys.packed());
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);

  // The magnetic pair: the same layout, each row function's block three
  // times, scaled by 1, 2 and 3.
  ri_sparse3_layout lay(rec::IMNN);
  const i64 layout_ints = lay.header_ints() + i64{lay.nRows} * (lay.nS + lay.nSf + 2);
  rec_alloc(rec::IhMNN, 4 * layout_ints);
  rec_copy(rec::IhMNN, rec::IMNN, 0, 0, 4 * layout_ints);
  std::vector<double> magnetic;
  i64 at = 0;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(rec::IMNN, r);
    const i64 size = i64{lay.mA} * lay.mB;
    for (int f = lay.offA[lay.g]; f < lay.offA[lay.g + 1]; ++f, at += size) {
      std::vector<double> block(static_cast<std::size_t>(size));
      if (size > 0) rec_read(rec::VMNN, 8 * at, block.data(), 8 * size);
      for (int k = 1; k <= 3; ++k)
        for (double v : block) magnetic.push_back(k * v);
    }
  }
  write_new(rec::VhMNN, magnetic);

  std::vector<double> Vinv = random_vec(static_cast<std::size_t>(M) * (M + 1) / 2, 31);
  write_new(rec::VMM, Vinv);
  write_new(rec::test::D1, random_vec(static_cast<std::size_t>(np), 32));
  write_new(rec::test::D2, random_vec(static_cast<std::size_t>(np), 33));

  // Coulomb type against the plain fitted Coulomb matrix.
  rec_alloc(rec::test::J, 8 * np);
  ri_coulomb_matrix(rec::test::J, rec::test::D1, rec::test::D2, rec::IMNN, rec::VMNN, rec::VMM, no_record);
  rec_alloc(rec::Fh, 8 * 3 * np);
  ri_magnetic_coulomb_response(rec::Fh, rec::test::D1, rec::test::D2, rec::IMNN, rec::VMNN, rec::IhMNN, rec::VhMNN, rec::VMM);
  const std::vector<double> J = read_all(rec::test::J, np), F = read_all(rec::Fh, 3 * np);
  for (int k = 0; k < 3; ++k)
    for (i64 p = 0; p < np; ++p)
      EXPECT_NEAR(F[k * np + p], (k + 1) * J[p], 1e-12 * (1.0 + std::fabs(J[p]))) << k << " " << p;

  // Exchange type over two orbital columns against the fitted exchange
  // matrix K = -A_0 (symmetric).
  write_new(rec::qm_C, random_vec(static_cast<std::size_t>(N) * n, 34));
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::qm_C, 0, n, 1);
  ri_transform_first_index(rec::Vhmno, rec::IhMNN, rec::VhMNN, rec::qm_C, 0, n, 3);
  rec_alloc(rec::test::K, 8 * np);
  ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, n, 0);
  const std::vector<double> K = read_all(rec::test::K, np);
  for (int sign : {1, -1}) {
    rec_alloc(rec::F1mag, 8 * 3 * np);
    const std::string out = capture_stdout(
        [&] { ri_magnetic_exchange_response(rec::F1mag, rec::Vmno, rec::Vhmno, rec::VMM, n, 3, sign); });
    std::size_t heads = 0;
    for (std::size_t p = out.find("FK:\n"); p != std::string::npos; p = out.find("FK:\n", p + 1))
      ++heads;
    EXPECT_EQ(heads, 3u);
    const std::vector<double> X = read_all(rec::F1mag, 3 * np);
    for (int k = 0; k < 3; ++k)
      for (i64 p = 0; p < np; ++p) {
        const double expect = sign > 0 ? 2.0 * (k + 1) * K[p] : 0.0;
        EXPECT_NEAR(X[k * np + p], expect, 1e-10 * (1.0 + std::fabs(K[p]))) << sign << k << p;
      }
    rec_free(rec::F1mag);
  }
}

} // namespace
}  // namespace ri_magnetic_response_test
} // namespace talvero::test
