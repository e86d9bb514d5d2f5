// RI Hartree-Fock with the exchange over localised orbitals on three atoms:
// the packed scatter helpers against direct index loops, and the SCF
// against the fitted closed-shell energy evaluated densely from its
// orbitals (reference three-index integrals, inverse metric by Gauss-Jordan
// elimination), the pair matrix against the exchange energy, and start
// orbitals mixed among the occupied ones (same energy, screened or not).
#include "scf/local/ri_local_hf.hpp"

#include "../../integrals/coulomb_fit/fit_gradient_support.hpp"
#include "local_orbital_support.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace ri_local_hf_test {
namespace {

using i64 = std::int64_t;

i64 pkd(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

TEST(RiLocalHfKernels, PackedScatterByShellsAndRect) {
  const int off[] = {0, 2, 3, 6, 8}; // four shells, 8 functions
  const struct {
    std::vector<int> a, b; // shell lists (b: row shells of the rectangle)
  } cases[] = {{{0, 2}, {1, 3}}, {{1, 2, 3}, {0, 1, 2, 3}}, {{3}, {3}}};
  for (const auto& c : cases) {
    auto functions = [&](const std::vector<int>& l) {
      std::vector<int> f;
      for (int s : l)
        for (int j = off[s]; j < off[s + 1]; ++j) f.push_back(j);
      return f;
    };
    const std::vector<int> fa = functions(c.a), fb = functions(c.b);
    const int na = static_cast<int>(fa.size()), nb = static_cast<int>(fb.size());
    const std::vector<double> tri = random_vector(static_cast<std::size_t>(na) * (na + 1) / 2, 3);
    const std::vector<double> rect = random_vector(static_cast<std::size_t>(na) * nb, 4);
    std::vector<double> t1 = random_vector(36, 5), t2 = t1, r1 = t1, r2 = t1;
    ri_packed_scatter_add_by_shells(t1.data(), tri.data(), off, c.a.data(),
                                    static_cast<int>(c.a.size()));
    for (int r = 0; r < na; ++r)
      for (int q = 0; q <= r; ++q) t2[pkd(fa[r], fa[q])] += tri[pkd(r, q)];
    ri_packed_scatter_add_rect(r1.data(), rect.data(), off, c.a.data(), c.b.data(),
                               static_cast<int>(c.a.size()), static_cast<int>(c.b.size()));
    for (int col = 0; col < na; ++col)
      for (int row = 0; row < nb; ++row)
        r2[pkd(fb[row], fa[col])] += (fb[row] == fa[col] ? 2.0 : 1.0) * rect[row + i64{nb} * col];
    for (int k = 0; k < 36; ++k) {
      EXPECT_NEAR(t1[k], t2[k], 1e-15) << k;
      EXPECT_NEAR(r1[k], r2[k], 1e-15) << k;
    }
  }
}

// Three atoms, every pair listed: the sparse (P|mn) records, the packed
// inverse metric and the dense reference tensor and inverse.
struct ThreeAtoms {
  FitSystem sys{{0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1}, orbital_elements(),
                fit_elements()};
  int n = sys.nbf(), M = sys.nfit();
  std::vector<double> T, Vinv; // T[(P n + m) n + k], Vinv dense M x M
  ThreeAtoms() {
    const int owner[3] = {0, 0, 0}, nbr[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 1e-14, owner, nbr);
    T = sys.reference_tensor();
    // Gauss-Jordan inverse of the metric.
    std::vector<double> A = dense_metric(sys.fit, 0, 0.0);
    Vinv.assign(static_cast<std::size_t>(M) * M, 0.0);
    for (int p = 0; p < M; ++p) Vinv[static_cast<std::size_t>(p) * M + p] = 1.0;
    for (int c = 0; c < M; ++c) {
      const double piv = A[static_cast<std::size_t>(c) * M + c];
      for (int j = 0; j < M; ++j) {
        A[static_cast<std::size_t>(c) * M + j] /= piv;
        Vinv[static_cast<std::size_t>(c) * M + j] /= piv;
      }
      for (int r = 0; r < M; ++r) {
        const double f = A[static_cast<std::size_t>(r) * M + c];
        if (r == c || f == 0.0) continue;
        for (int j = 0; j < M; ++j) {
          A[static_cast<std::size_t>(r) * M + j] -= f * A[static_cast<std::size_t>(c) * M + j];
          Vinv[static_cast<std::size_t>(r) * M + j] -= f * Vinv[static_cast<std::size_t>(c) * M + j];
        }
      }
    }
    std::vector<double> packed(static_cast<std::size_t>(M) * (M + 1) / 2);
    for (int p = 0; p < M; ++p)
      for (int q = 0; q <= p; ++q) packed[pkd(p, q)] = Vinv[static_cast<std::size_t>(p) * M + q];
    put_allocated(rec::test::VMMinv, packed);
  }

  // The closed-shell fitted energy of the first No columns of C (n x n).
  double energy(const std::vector<double>& C, const std::vector<double>& H, int No) const {
    std::vector<double> B(static_cast<std::size_t>(M) * No * No, 0.0), g(M, 0.0);
    for (int P = 0; P < M; ++P)
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j) {
          double s = 0.0;
          for (int m = 0; m < n; ++m)
            for (int k = 0; k < n; ++k)
              s += C[m + i64{n} * i] * T[(i64{P} * n + m) * n + k] * C[k + i64{n} * j];
          B[(i64{P} * No + i) * No + j] = s;
          if (i == j) g[P] += s;
        }
    double e = 0.0;
    for (int i = 0; i < No; ++i)
      for (int m = 0; m < n; ++m)
        for (int k = 0; k < n; ++k) e += 2.0 * C[m + i64{n} * i] * H[pkd(m, k)] * C[k + i64{n} * i];
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q < M; ++Q) {
        const double v = Vinv[static_cast<std::size_t>(P) * M + Q];
        e += 2.0 * g[P] * v * g[Q];
        for (int ij = 0; ij < No * No; ++ij) e -= B[i64{P} * No * No + ij] * v * B[i64{Q} * No * No + ij];
      }
    return e;
  }
};

TEST(RiLocalHfScf, DenseFittedEnergyPairMatrixAndStartInvariance) {
  init_runtime(256, 64);
  ThreeAtoms t;
  const int n = t.n, No = 3;
  const std::vector<double> H = put_model_problem(n, 40);
  put_allocated(rec::loc_Eaa, std::vector<double>(No * No, 0.0));
  scf_hf_records rec;
  scf_hf_settings set;
  set.threshold = 1e-9;
  set.n = n;
  set.Na = set.Nb = No;
  set.restricted = 1;
  set.maxit = 80;
  auto run = [&](unsigned seed, double thr) {
    const std::vector<double> C = rotated_start(n, No, seed);
    put_allocated(rec::Ca, C);
    put_allocated(rec::Cb, C);
    ri_local_hf_records loc;
    loc.metric = rec::test::VMMinv;
    loc.threshold = thr;
    loc.nfit = t.M;
    scf_hf_result r;
    const std::string text = capture_stdout([&] { r = ri_hf_local_solver(rec, set, loc); });
    EXPECT_EQ(r.status, SCF_HF_CONVERGED) << text;
    return r;
  };
  const scf_hf_result exact = run(0, 0.0);
  std::vector<double> C(static_cast<std::size_t>(n) * n), E(No * No);
  rec_read(rec::Ca, 0, C.data(), 8 * i64(C.size()));
  rec_read(rec::loc_Eaa, 0, E.data(), 8 * i64(E.size()));
  EXPECT_NEAR(exact.e_total, t.energy(C, H, No), 1e-9);
  // E(k, l) = -(kl|kl) over the localised orbitals: the exchange energy.
  double ek = 0.0;
  for (double x : E) ek += x;
  EXPECT_LT(exact.e_exch, -1e-2);
  EXPECT_NEAR(ek, exact.e_exch, 1e-9);
  EXPECT_NEAR(run(5, 0.0).e_total, exact.e_total, 1e-9);
  const double screened = run(0, 0.05).e_total;
  EXPECT_GT(std::fabs(screened - exact.e_total), 1e-7) << "coefficients screened";
  EXPECT_NEAR(run(6, 0.05).e_total, screened, 1e-9);
}

} // namespace
}  // namespace ri_local_hf_test
} // namespace talvero::test
