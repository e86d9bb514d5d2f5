// Sparse three-index fit records: the layout of one row per shell, the expansion
// against the quadrature reference (P|mn), the density projection and the
// Coulomb build against dense sums over that reference (two densities or
// vectors in one pass), and screening that drops only small integrals.
#include "integrals/coulomb_fit/ri_sparse3.hpp"

#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace ri_sparse3_test {
namespace {

using i64 = std::int64_t;

FitSystem three_atoms() {
  return FitSystem({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 6.0}, {0, 1, 1},
                   orbital_elements(), fit_elements());
}

std::vector<double> read_all(const char* name, i64 count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  rec_read(name, 0, v.data(), 8 * count);
  return v;
}

void write_new(const char* name, const std::vector<double>& v) {
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

TEST(RiSparse3, ExpansionProjectionAndCoulombAgainstReference) {
  init_runtime(64, 64);
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = static_cast<i64>(sys.packed());
  const std::vector<double> ref = sys.reference_tensor(); // (P nbf + m) nbf + n
  for (double thr : {0.0, 1e-6}) {
    SCOPED_TRACE(thr);
    // Records of the pass, freed newest first at its end.
    struct Records {
      ~Records() {
        for (const char* r :
             {rec::test::J1.text, rec::test::Jk.text, rec::test::gk.text, rec::test::dk.text,
              rec::test::Dk.text, rec::test::dense.text, rec::VMNN.text, rec::IMNN.text})
          rec_free(r);
      }
    } records;
    const ri_sparse3_counts counts = ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, thr);
    EXPECT_GT(counts.integrals, 0);
    EXPECT_GT(counts.blocks, 0);
    // Exact layout size: one row per orbital shell on one process.
    const int nS = sys.orbital->nshell, nSf = sys.fit->nshell;
    std::int32_t rows = 0;
    rec_read(rec::IMNN, 4 * (2 + i64{nS} + 1 + nSf + 1), &rows, 4);
    EXPECT_EQ(rows, nS);
    // The last row record ends the layout record exactly.
    const i64 end = 5 + 2 * i64{nS} + nSf + i64{nS} * (nS + nSf + 2);
    std::int32_t last = -1;
    rec_read(rec::IMNN, 4 * (end - 1), &last, 4);
    EXPECT_GE(last, 0);

    rec_alloc(rec::test::dense, 8 * np * M);
    ri_sparse3_expand(rec::IMNN, rec::VMNN, rec::test::dense);
    const std::vector<double> dense = read_all(rec::test::dense, np * M);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j)
        for (int P = 0; P < M; ++P) {
          const double r = ref[(static_cast<std::size_t>(P) * N + i) * N + j];
          const double v = dense[(i64{i} * (i + 1) / 2 + j) * M + P];
          if (thr == 0.0 || v != 0.0)
            EXPECT_NEAR(v, r, 1e-9 * (1.0 + std::fabs(r))) << i << " " << j << " " << P;
          else
            EXPECT_LE(std::fabs(r), 10 * thr) << "dropped " << i << " " << j << " " << P;
        }

    // Two densities and two fit vectors in one pass.
    const std::vector<double> D = random_vec(2 * np, 21), d = random_vec(2 * i64{M}, 22);
    write_new(rec::test::Dk, D);
    write_new(rec::test::dk, d);
    rec_alloc(rec::test::gk, 16 * i64{M});
    rec_alloc(rec::test::Jk, 16 * np);
    ri_fit_density_projection(rec::IMNN, rec::VMNN, rec::test::Dk, rec::test::gk, 2);
    ri_coulomb_from_fit_vectors(rec::IMNN, rec::VMNN, rec::test::Jk, rec::test::dk, 2);
    const std::vector<double> g = read_all(rec::test::gk, 2 * i64{M}), J = read_all(rec::test::Jk, 2 * np);
    for (int k = 0; k < 2; ++k) {
      for (int P = 0; P < M; ++P) {
        double s = 0.0;
        for (int m = 0; m < N; ++m)
          for (int n = 0; n < N; ++n)
            s += ref[(static_cast<std::size_t>(P) * N + m) * N + n] *
                 packed_at(D.data() + np * k, m, n);
        EXPECT_NEAR(g[i64{M} * k + P], s, 1e-8 * (1.0 + std::fabs(s)) + 40 * thr) << k << " " << P;
      }
      for (int m = 0; m < N; ++m)
        for (int n = 0; n <= m; ++n) {
          double s = 0.0;
          for (int P = 0; P < M; ++P)
            s += ref[(static_cast<std::size_t>(P) * N + m) * N + n] * d[i64{M} * k + P];
          EXPECT_NEAR(J[np * k + i64{m} * (m + 1) / 2 + n], s, 1e-8 * (1.0 + std::fabs(s)) + 40 * thr)
              << k << " " << m << " " << n;
        }
    }
    // The single-vector form equals the first of the pair.
    rec_alloc(rec::test::J1, 8 * np);
    ri_coulomb_from_one_fit_vector("J1", rec::IMNN, rec::VMNN, rec::test::dk);
    const std::vector<double> J1 = read_all(rec::test::J1, np);
    for (i64 p = 0; p < np; ++p) EXPECT_EQ(J1[p], J[p]);
  }
}

// With partner lists only the listed atom pairs are computed: the rows of
// atoms 0 and 2, which are not partners, hold nothing of each other.
TEST(RiSparse3, OnlyPartnerAtomPairs) {
  init_runtime(64, 64);
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = static_cast<i64>(sys.packed());
  const std::vector<double> ref = sys.reference_tensor();
  const std::vector<int> owner = {0, 0, 0}, partners = {0, 1, -1, 0, 1, 2, 1, 2, -1};
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0, owner.data(), partners.data());
  rec_alloc(rec::test::dense, 8 * np * M);
  ri_sparse3_expand(rec::IMNN, rec::VMNN, rec::test::dense);
  const std::vector<double> dense = read_all(rec::test::dense, np * M);
  std::vector<int> atom(static_cast<std::size_t>(N));
  for (int a = 0; a < 3; ++a)
    for (int f = sys.orbital->atom_first[a]; f < sys.orbital->atom_first[a + 1]; ++f) atom[f] = a;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j)
      for (int P = 0; P < M; ++P) {
        const bool apart = (atom[i] == 0 && atom[j] == 2) || (atom[i] == 2 && atom[j] == 0);
        const double r = apart ? 0.0 : ref[(static_cast<std::size_t>(P) * N + i) * N + j];
        EXPECT_NEAR(dense[(i64{i} * (i + 1) / 2 + j) * M + P], r, 1e-9 * (1.0 + std::fabs(r)))
            << i << " " << j << " " << P;
      }
}

} // namespace
}  // namespace ri_sparse3_test
} // namespace talvero::test
