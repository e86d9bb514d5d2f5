// The closed-shell, three-set, in-memory and printing variants of the
// pair-block integral transformations on any process count, against the
// second-index route of the dealt records and against molecular-orbital
// integrals of a random tensor with the eight-fold symmetry transformed
// densely here.
#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_open.hpp"
#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "numeric/linear_algebra/four_index.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "records.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace talvero {
namespace block_transform_variants_mpi_test {
namespace {

using i64 = std::int64_t;

constexpr int kN = 9;

std::vector<double> random_orbitals(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<double> C(kN * kN);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q) C[p + kN * q] = (p == q ? 1.0 : 0.0) + u(gen);
  return C;
}

test::SymTensor tensor() {
  test::SymTensor t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  for (double& x : t.T) x *= 0.05;
  return t;
}

// (pq|rs) over the orbitals of C, one quarter transformation at a time.
struct MoIntegrals {
  std::vector<double> g;
  double operator()(int p, int q, int r, int s) const {
    return g[((i64(p) * kN + q) * kN + r) * kN + s];
  }
};
MoIntegrals mo_integrals(const test::SymTensor& t, const std::vector<double>& C) {
  const i64 n4 = i64(kN) * kN * kN * kN;
  std::vector<double> a = t.T, b(n4);
  // Transforms the first index and rotates it to the back: b(q, r, s, p).
  for (int pass = 0; pass < 4; ++pass) {
    std::fill(b.begin(), b.end(), 0.0);
    for (int mu = 0; mu < kN; ++mu)
      for (int p = 0; p < kN; ++p) {
        const double c = C[mu + kN * p];
        for (i64 rest = 0; rest < i64(kN) * kN * kN; ++rest)
          b[rest * kN + p] += c * a[mu * i64(kN) * kN * kN + rest];
      }
    a.swap(b);
  }
  return {a};
}

// Largest deviation of a dealt record's owned blocks (nd dealt indices, nb
// blocks r x c) from want(d, b, x, y), summed over processes.
double deviation(const char* name, int nd, int nb, int r, int c,
                 const std::function<double(int, int, int, int)>& want) {
  const i64 L = i64(nb) * r * c;
  std::vector<double> block(L);
  double worst = 0.0;
  for (int d = 0; d < nd; ++d) {
    if (d % run_state.nproc != run_state.rank) continue;
    dist_block_read(name, d, L, block.data(), nd);
    for (int b = 0; b < nb; ++b)
      for (int y = 0; y < c; ++y)
        for (int x = 0; x < r; ++x)
          worst = std::max(worst, std::fabs(block[b * i64(r) * c + x + i64(r) * y] - want(d, b, x, y)));
  }
  message(&worst, 1, MSG_DOUBLE, 0, '+');
  return worst;
}

void setup_records(const test::SymTensor& t, const std::vector<double>& C) {
  const int P = run_state.nproc, me = run_state.rank;
  test::write_sym_record(rec::VNNNN, t, [&](int number) { return number % P == me; });
  if (run_state.master) rec_write(rec::Ca, 0, C.data(), 8 * i64(C.size()));
}

// The closed-shell variant equals the second-index route (vovo, vvoo,
// oooo) and its optional vo block the dense integrals, for occupied counts
// below, at and above the process count.
TEST(BlockTransformVariantsMpi, ClosedShellVariant) {
  const test::SymTensor t = tensor();
  const std::vector<double> C = random_orbitals(11);
  setup_records(t, C);
  const MoIntegrals g = mo_integrals(t, C);
  const int nc = 1;
  for (int no : {1, 3, 5}) {
    const int nv = kN - nc - no;
    dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, kN, nc, no);
    corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, rec::Ca, kN, nc, no);
    for (const char* r : {rec::Rvovopq, rec::Rvvoopq})
      mcscf_dist_amplitude_record_alloc(r, no, nv, 1);
    mcscf_dist_amplitude_record_alloc(rec::Roooopq, no, no, 1);
    corr_dist_block_transform(rec::Rvovopq, rec::Rvvoopq, rec::Roooopq, rec::Rnonopq, rec::Rnnoopq, rec::Ca, kN, nc,
                              no, nv);
    corr_transform_vovo_oooo({"Xvovo", "Xvvoo", "Xoooo", "Xvo"}, rec::Rnnnop, rec::Ca, kN, nc, no, nv);
    const int S = dist_slots(no);
    for (auto [mine, theirs, m] : {std::tuple{rec::test::Xvovo, rec::Rvovopq, nv},
                                   std::tuple{rec::test::Xvvoo, rec::Rvvoopq, nv},
                                   std::tuple{rec::test::Xoooo, rec::Roooopq, no}}) {
      const i64 len = i64(S) * no * m * m;
      std::vector<double> a(len + 1), b(len + 1);
      rec_read(mine, 0, a.data(), 8 * len);
      rec_read(theirs, 0, b.data(), 8 * len);
      double worst = 0.0;
      for (i64 k = 0; k < len; ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
      EXPECT_LT(worst, 1e-14) << mine << " " << no;
    }
    const int o0 = nc, v0 = nc + no;
    EXPECT_LT(deviation(rec::test::Xvo, no, no, nv, no,
                        [&](int i, int k, int a, int l) { return g(o0 + i, o0 + l, v0 + a, o0 + k); }),
              1e-14)
        << no;
    EXPECT_LT(deviation(rec::test::Xvovo, no, no, nv, nv,
                        [&](int i, int k, int a, int b) { return g(o0 + i, v0 + b, v0 + a, o0 + k); }),
              1e-14)
        << no;
    for (const char* r :
         {rec::test::Xvo, rec::test::Xoooo, rec::test::Xvvoo, rec::test::Xvovo, rec::Roooopq,
          rec::Rvvoopq, rec::Rvovopq, rec::Rnnoopq, rec::Rnonopq, rec::Rnnnop})
      rec_free(r);
  }
}

// Every block and one-electron block of the three-set variant against the
// dense integrals, with an empty set A as an edge case.
TEST(BlockTransformVariantsMpi, ThreeSetVariant) {
  const test::SymTensor t = tensor();
  const std::vector<double> C = random_orbitals(12);
  setup_records(t, C);
  const MoIntegrals g = mo_integrals(t, C);
  std::vector<double> h(kN * (kN + 1) / 2), H(kN * kN);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : h) x = u(gen);
  for (int x = 0; x < kN; ++x)
    for (int y = 0; y <= x; ++y) H[x + kN * y] = H[y + kN * x] = h[x * (x + 1) / 2 + y];
  if (run_state.master) rec_write(rec::test::hpacked, 0, h.data(), 8 * i64(h.size()));
  const int nc = 1;
  for (auto [na, nb] : {std::pair{2, 3}, std::pair{0, 2}}) {
    const int nw = kN - nc - na - nb, a0 = nc, b0 = nc + na, w0 = nc + na + nb;
    dcc_transform_ao_eri_first_index(rec::test::Rnnnbp, rec::VNNNN, rec::Ca, kN, b0, nb);
    const three_space_records R{"Hab", "Hwb", "Hwa", "Zaa", "Zww", "Zab", "Zwb", "Zwa", "Zwa_a",
                                "Zww_a", "Zwa_p"};
    corr_open_transform_three_space(R, rec::test::Rnnnbp, rec::test::hpacked, rec::Ca, kN, nc, na, nb, nw);
    using F = std::function<double(int, int, int, int)>;
    // Block y, element (x, z) = (j z|x y) for X and (j y|x z) for P.
    auto X = [&](int x0, int y0, int z0) -> F {
      return [=, &g](int j, int y, int x, int z) { return g(b0 + j, z0 + z, x0 + x, y0 + y); };
    };
    const struct { const char* name; int nblocks, r, c; F want; } cases[] = {
        {"Zaa", nb, na, na, X(a0, b0, a0)},   {"Zww", nb, nw, nw, X(w0, b0, w0)},
        {"Zab", nb, na, nb, X(a0, b0, b0)},   {"Zwb", nb, nw, nb, X(w0, b0, b0)},
        {"Zwa", nb, nw, na, X(w0, b0, a0)},   {"Zwa_a", na, nw, na, X(w0, a0, a0)},
        {"Zww_a", na, nw, nw, X(w0, a0, w0)},
        {"Zwa_p", nb, nw, na, [&](int j, int y, int x, int z) { return g(b0 + j, b0 + y, w0 + x, a0 + z); }}};
    for (const auto& c : cases)
      EXPECT_LT(deviation(c.name, nb, c.nblocks, c.r, c.c, c.want), 1e-14) << c.name << " " << na;
    if (run_state.master) {
      const struct { const char* name; int x0, nx, y0, ny; } one[] = {
          {"Hab", a0, na, b0, nb}, {"Hwb", w0, nw, b0, nb}, {"Hwa", w0, nw, a0, na}};
      for (const auto& o : one) {
        const std::vector<double> got = test::read_doubles(o.name, i64(o.nx) * o.ny);
        for (int y = 0; y < o.ny; ++y)
          for (int x = 0; x < o.nx; ++x) {
            double want = 0.0;
            for (int p = 0; p < kN; ++p)
              for (int q = 0; q < kN; ++q) want += C[p + kN * (o.x0 + x)] * H[p + kN * q] * C[q + kN * (o.y0 + y)];
            EXPECT_NEAR(got[x + o.nx * y], want, 1e-14) << o.name;
          }
        }
      for (const char* r : {"Hwa", "Hwb", "Hab"}) rec_free(r);
    }
    for (const char* r : {"Zwa_p", "Zww_a", "Zwa_a", "Zwa", "Zwb", "Zab", "Zww", "Zaa", "Rnnnbp"})
      rec_free(r);
  }
}

// The packed canonical integrals in the order the in-memory variant reads.
std::vector<double> canonical(const test::SymTensor& t) {
  std::vector<double> v;
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r <= p; ++r)
        for (int s = 0; s <= (r < p ? r : q); ++s) v.push_back(t(p, q, r, s));
  return v;
}

// The in-memory variant for different alpha and beta orbitals and
// occupations (one and no beta electron as edge cases) against the dense
// integrals of each spin and the mixed ones.
TEST(BlockTransformVariantsMpi, InMemoryVariant) {
  const test::SymTensor t = tensor();
  const std::vector<double> Ca = random_orbitals(13), Cb = random_orbitals(14), eri = canonical(t);
  const MoIntegrals ga = mo_integrals(t, Ca), gb = mo_integrals(t, Cb);
  // Mixed (p q|r s) with p, q beta and r, s alpha orbitals.
  std::vector<double> Cab(kN * 2 * kN);
  std::copy(Cb.begin(), Cb.end(), Cab.begin());
  std::copy(Ca.begin(), Ca.end(), Cab.begin() + kN * kN);
  const int nc = 1;
  for (auto [noa, nob] : {std::pair{3, 2}, std::pair{2, 1}, std::pair{2, 0}}) {
    const int nva = kN - nc - noa, nvb = kN - nc - nob;
    auto pairs = [](int no) { return no * (no + 1) / 2; };
    std::vector<double> oaa(pairs(noa) * noa * noa), kaa(pairs(noa) * nva * nva),
        raa(pairs(noa) * nva * nva), obb(pairs(nob) * nob * nob), kbb(pairs(nob) * nvb * nvb),
        rbb(pairs(nob) * nvb * nvb), oab(nob * noa * noa * nob), kab(nob * noa * nva * nvb);
    corr_open_transform_in_core({oaa.data(), kaa.data(), raa.data(), obb.data(), kbb.data(),
                                 rbb.data(), oab.data(), kab.data()},
                                eri.data(), Ca.data(), Cb.data(), kN, nc, noa, nob);
    double worst = 0.0;
    auto check = [&](double got, double want) { worst = std::max(worst, std::fabs(got - want)); };
    auto same = [&](const MoIntegrals& g, int no, int nv, const std::vector<double>& o,
                    const std::vector<double>& k, const std::vector<double>& r) {
      const int o0 = nc, v0 = nc + no;
      for (int i = 0; i < no; ++i)
        for (int kk = 0; kk <= i; ++kk) {
          const int p = i * (i + 1) / 2 + kk;
          for (int l = 0; l < no; ++l)
            for (int m = 0; m < no; ++m)
              check(o[p * no * no + m + no * l], g(o0 + i, o0 + l, o0 + m, o0 + kk));
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) {
              check(k[p * nv * nv + a + nv * b], g(o0 + i, v0 + b, v0 + a, o0 + kk));
              check(r[p * nv * nv + a + nv * b], g(o0 + i, o0 + kk, v0 + a, v0 + b));
            }
        }
    };
    same(ga, noa, nva, oaa, kaa, raa);
    same(gb, nob, nvb, obb, kbb, rbb);
    for (int i = 0; i < nob; ++i)
      for (int k = 0; k < noa; ++k) {
        const int p = i * noa + k;
        // (i' y|x k) with i', y beta and x, k alpha, from the (beta beta|alpha alpha) integrals.
        auto mixed = [&](int ib, int yb, int xa, int ka) {
          double s = 0.0;
          for (int mu = 0; mu < kN; ++mu)
            for (int nu = 0; nu < kN; ++nu)
              for (int la = 0; la < kN; ++la)
                for (int si = 0; si < kN; ++si)
                  s += Cb[mu + kN * ib] * Cb[nu + kN * yb] * Ca[la + kN * xa] * Ca[si + kN * ka] *
                       t(mu, nu, la, si);
          return s;
        };
        for (int l = 0; l < nob; ++l)
          for (int m = 0; m < noa; ++m)
            check(oab[i64(p) * noa * nob + m + noa * l], mixed(nc + i, nc + l, nc + m, nc + k));
        for (int b = 0; b < nvb; ++b)
          for (int a = 0; a < nva; ++a)
            check(kab[i64(p) * nva * nvb + a + nva * b], mixed(nc + i, nc + nob + b, nc + noa + a, nc + k));
      }
    EXPECT_LT(worst, 1e-14) << noa << " " << nob;
  }
}

// The printing variant stores the vovo pair blocks (equal to the dense
// integrals) and prints one heading per pair.
TEST(BlockTransformVariantsMpi, PrintingVariant) {
  const test::SymTensor t = tensor();
  const std::vector<double> C = random_orbitals(15), eri = canonical(t);
  const MoIntegrals g = mo_integrals(t, C);
  const int l = 3, nv = kN - l;
  const i64 np = i64(kN) * (kN + 1) / 2;
  std::vector<double> first(i64(l) * kN * np), x(kN);
  for (int i = 0; i < l; ++i) {
    std::copy(C.begin() + kN * i, C.begin() + kN * (i + 1), x.begin());
    mat_pair_products(first.data() + i * kN * np, x.data(), eri.data(), kN, 1);
  }
  std::vector<double> out(l * (l + 1) / 2 * nv * nv);
  const std::string text =
      test::capture_stdout([&] { corr_print_pair_blocks(out.data(), first.data(), C.data(), kN, l); });
  double worst = 0.0;
  for (int i = 0; i < l; ++i)
    for (int k = 0; k <= i; ++k)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          worst = std::max(worst, std::fabs(out[(i * (i + 1) / 2 + k) * nv * nv + a + nv * b] -
                                            g(i, l + b, l + a, k)));
  EXPECT_LT(worst, 1e-14);
  if (!run_state.master) return;
  EXPECT_NE(text.find("i,j= 0, 2:\n"), std::string::npos);
  std::size_t headings = 0;
  for (std::size_t at = text.find("i,j="); at != std::string::npos; at = text.find("i,j=", at + 1)) ++headings;
  EXPECT_EQ(headings, std::size_t(l * (l + 1) / 2));
}

} // namespace
}  // namespace block_transform_variants_mpi_test
} // namespace talvero
