// Robust local-fit SCF over localised orbitals on three atoms with every
// pair listed: the block kernels against direct index sums, the pair-fit
// transformation against the dense coefficient array, and the SCF against
// the canonical robust local-fit SCF (equal energies when no coefficient is
// screened) and against itself from rotated start orbitals.
#include "scf/local/local_orbital_scf.hpp"

#include "../../integrals/coulomb_fit/fit_gradient_support.hpp"
#include "local_orbital_support.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/local_fit/pair_fit.hpp"
#include "scf/local/local_three_index.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace local_orbital_scf_test {
namespace {

using i64 = std::int64_t;

i64 pkd(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

TEST(LocalOrbitalKernels, PackedSubmatrixAndMatchedRows) {
  // Sub-matrix over blocks {0, 2, 3} of the partition 0 | 2 | 3 | 3 | 6.
  const int off[5] = {0, 2, 3, 3, 6}, blocks[3] = {0, 2, 3};
  std::vector<double> P(21);
  for (int k = 0; k < 21; ++k) P[k] = 1.0 + k;
  const int f[5] = {0, 1, 3, 4, 5}; // functions of the listed blocks
  std::vector<double> out(15, -1.0);
  lri_packed_submatrix_by_shells(P.data(), out.data(), off, blocks, 3);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c <= r; ++c) EXPECT_EQ(out[pkd(r, c)], P[pkd(f[r], f[c])]) << r << c;

  // Rows (targets) 1, 4 of the source and 0, 1, 3, 4 of the destination;
  // columns from two partitions of 0..5: source {0 | 1 2 | 3 4 5}, listing
  // segments 1 and 2 (functions 1..5); destination {0 1 | 2 3 | 4 5},
  // listing segments 0 and 2 (functions 0, 1, 4, 5).
  const int soff[4] = {0, 1, 3, 6}, doff[4] = {0, 2, 4, 6};
  const int sseg[2] = {1, 2}, dseg[2] = {0, 2}, srows[2] = {1, 4}, drows[4] = {0, 1, 3, 4};
  const int sf[5] = {1, 2, 3, 4, 5}, df[4] = {0, 1, 4, 5};
  std::vector<double> src(10), dst(16, 7.0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 5; ++c) src[r * 5 + c] = 100.0 * srows[r] + sf[c];
  lri_copy_matched_rows(dst.data(), src.data(), doff, soff, dseg, sseg, drows, srows, 2, 2, 4, 2,
                        4, 5);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const bool row = drows[r] == 1 || drows[r] == 4, col = df[c] >= 1;
      EXPECT_EQ(dst[r * 4 + c], row && col ? 100.0 * drows[r] + df[c] : 7.0) << r << " " << c;
    }
}

// Three atoms, every pair listed; the records of the robust local fit and
// the dense pair-fit coefficients C[(P n + m) n + k] = C^P_mk.
struct ThreeAtoms {
  FitSystem sys{{0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1}, orbital_elements(),
                fit_elements()};
  int n = sys.nbf(), M = sys.nfit();
  std::vector<double> C;
  ThreeAtoms() {
    const basis_rec* ob = sys.orbital;
    const basis_rec* fb = sys.fit;
    const int owner[3] = {0, 0, 0}, nbr[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    gint_fit2c_build(rec::Cmnn, rec::ICmnn, ob, fb, owner, nbr, 1e-12, 1e-14, 3, 0);
    ri_sparse3_write(rec::IMNN, rec::VMNN, ob, fb, 1e-14, owner, nbr);
    C.assign(static_cast<std::size_t>(M) * n * n, 0.0);
    for (int J = 0; J < 3; ++J)
      for (int I = 0; I < 3; ++I) {
        const int nJ = ob->sets[J]->nf, nI = ob->sets[I]->nf;
        const int fJ = fb->sets[J]->nf, fI = fb->sets[I]->nf;
        std::vector<double> b1(static_cast<std::size_t>(fJ) * nJ * nI),
            b2(static_cast<std::size_t>(fI) * nJ * nI);
        const double* RJ = ob->coords + 3 * J;
        gint_fit2c_block(1e-15, 1e-14, b1.data(), b2.data(), ob->sets[J], ob->sets[I],
                         fb->sets[J], fb->sets[I], RJ, I == J ? RJ : ob->coords + 3 * I, 3, 0);
        for (int v = 0; v < nI; ++v)
          for (int u = 0; u < nJ; ++u) {
            const i64 m = ob->atom_first[J] + u, k = ob->atom_first[I] + v, pi = u + nJ * v;
            for (int P = 0; P < fJ; ++P)
              C[(static_cast<i64>(fb->atom_first[J] + P) * n + m) * n + k] = b1[P + fJ * pi];
            if (I != J)
              for (int P = 0; P < fI; ++P)
                C[(static_cast<i64>(fb->atom_first[I] + P) * n + m) * n + k] = b2[P + fI * pi];
          }
      }
    const i64 UM = static_cast<i64>(M) * (M + 1) / 2;
    std::vector<double> V(UM), metric(3 * UM, 0.0);
    int2e_aux_coulomb_metric(V.data(), fb, 0, 0.0);
    std::copy(V.begin(), V.end(), metric.begin() + 2 * UM);
    put_allocated(rec::test::VMMle, metric);
  }
};

TEST(LocalOrbitalKernels, PairFitTransformMatchesDenseProduct) {
  init_runtime(256, 64);
  ThreeAtoms t;
  const int n = t.n, M = t.M, k = 3;
  std::vector<double> L = random_vector(static_cast<std::size_t>(n) * k, 11);
  // Column 1 is negligible on atom 2: screened away there at a threshold
  // just above its largest magnitude, kept at exactly that magnitude.
  const int a2 = t.sys.orbital->atom_first[2];
  double mx = 0.0;
  for (int u = a2; u < n; ++u) {
    L[u + n] *= 1e-3;
    mx = std::max(mx, std::fabs(L[u + n]));
  }
  put_allocated(rec::test::Lk, L);
  for (const double thr : {0.0, mx, std::nextafter(mx, 1.0)}) {
    SCOPED_TRACE(thr);
    lri_transform_pair_fit_cno(rec::Qman, rec::IQman, rec::Cmnn, rec::ICmnn, rec::test::Lk, 0, thr,
                               k);
    const lri_row_layout R = lri_read_row_layout(rec::IQman);
    ASSERT_EQ(R.nRows, 3);
    EXPECT_EQ(R.offB[3], M);
    const bool drop = thr > mx;
    std::vector<double> block;
    i64 at = 0;
    double err = 0.0, big = 0.0;
    for (int r = 0; r < 3; ++r) {
      const int B = R.rowSeg[r];
      ASSERT_EQ(R.tB[r], 3);
      ASSERT_EQ(R.tO[r], k) << "every row keeps the columns of its other atoms";
      for (int nf = R.offA[B]; nf < R.offA[B + 1]; ++nf)
        for (int o = 0; o < k; ++o)
          for (int P = 0; P < M; ++P) {
            double ref = 0.0;
            for (int m = 0; m < n; ++m)
              if (!(drop && o == 1 && m >= a2))
                ref += t.C[(static_cast<i64>(P) * n + m) * n + nf] * L[m + static_cast<i64>(n) * o];
            double got = 0.0;
            rec_read(rec::Qman, 8 * at++, &got, 8);
            err = std::max(err, std::fabs(got - ref));
            big = std::max(big, std::fabs(ref));
          }
    }
    EXPECT_LT(err, 1e-12 * big);
    rec_free(rec::Qman);
    rec_free(rec::IQman);
  }
}

TEST(LocalOrbitalScf, EqualsCanonicalRobustFitAndIsOrbitalInvariant) {
  init_runtime(256, 64);
  ThreeAtoms t;
  const int n = t.n, No = 3;
  put_model_problem(n, 40);
  lri_le_records fit;
  fit.metric = rec::test::VMMle;
  fit.M = t.M;
  fit.layout3 = rec::IMNN;
  fit.values3 = rec::VMNN;
  scf_hf_records rec;
  scf_hf_settings set;
  set.threshold = 1e-9;
  set.n = n;
  set.Na = set.Nb = No;
  set.restricted = 1;
  set.maxit = 80;
  auto run = [&](unsigned seed, double thr, std::string* out = nullptr) {
    const std::vector<double> C = rotated_start(n, No, seed);
    put_allocated(rec::Ca, C);
    put_allocated(rec::Cb, C);
    scf_hf_result r;
    const std::string text = capture_stdout([&] {
      if (thr < 0.0) {
        r = lri_le_hf_scf(rec, set, fit);
      } else {
        lri_le2_local_records le;
        le.fit = fit;
        le.threshold = thr;
        r = lri_le2_local_orbital_scf(rec, set, le);
      }
    });
    if (out) *out = text;
    EXPECT_EQ(r.status, SCF_HF_CONVERGED) << text;
    return r;
  };
  const scf_hf_result canonical = run(0, -1.0);
  std::string text;
  const scf_hf_result local = run(0, 0.0, &text);
  EXPECT_NEAR(local.e_total, canonical.e_total, 1e-9);
  EXPECT_NEAR(local.e_exch, canonical.e_exch, 1e-8);
  EXPECT_LT(local.e_exch, -1e-2);
  // The pair exchange energy of the last pass is the exchange energy.
  const std::size_t ek = text.rfind("EK=");
  ASSERT_NE(ek, std::string::npos);
  EXPECT_NE(text.find("Koo:", ek), std::string::npos);
  EXPECT_NEAR(std::stod(text.substr(ek + 3)), local.e_exch, 1e-8);
  // Rotated start orbitals, with and without screening.
  EXPECT_NEAR(run(5, 0.0).e_total, local.e_total, 1e-9);
  const double screened = run(0, 0.05).e_total;
  EXPECT_GT(std::fabs(screened - local.e_total), 1e-7) << "coefficients screened";
  EXPECT_NEAR(run(6, 0.05).e_total, screened, 1e-9);
}

} // namespace
}  // namespace local_orbital_scf_test
} // namespace talvero::test
