// Distributed four-index contractions on any process count: every output
// block equals the dense sum written here with explicit loops, for beta = 0
// (output records absent beforehand) and beta != 0 (old blocks scaled; the
// second output of the cube form unscaled).
#include "scf/ri/ri_kernels_extra.hpp"

#include "random_data.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {
namespace ri_kernels_extra_mpi_test {
namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Column-major a x m block element.
double& el(Vec& v, i64 base, int rows, int r, int c) { return v[base + r + i64{rows} * c]; }
// The dense references receive their inputs as const vectors and need this overload. With base 10
// and 3 rows, element (1, 2) is at 10 + 1 + 3 * 2 = 17.
double el(const Vec& v, i64 base, int rows, int r, int c) { return v[base + r + i64{rows} * c]; }

// Writes the blocks this process owns (block i at position i div nprocs).
void put_distributed(const char* name, const Vec& v, int n, i64 size) {
  const int P = run_state.nproc, me = run_state.rank;
  // Counts the blocks i < n with i mod P = me. For n = 5 and P = 2, rank 0 gets 6 / 2 = 3 blocks
  // (0, 2, 4) and rank 1 gets 5 / 2 = 2. A rank beyond the last block gets a record of length 0.
  rec_alloc(name, 8 * size * ((P + n - me - 1) / P));
  for (int i = me; i < n; i += P)
    rec_write(name, 8 * size * (i / P), v.data() + i * size, 8 * size);
}

// Each process compares only its own blocks, so the whole output is covered by all ranks together.
// A failed ASSERT leaves this function only; run_case goes on and still frees the records.
void expect_distributed(const char* name, const Vec& ref, int n, i64 size) {
  const int P = run_state.nproc, me = run_state.rank;
  Vec got(static_cast<std::size_t>(size));
  for (int i = me; i < n; i += P) {
    rec_read(name, 8 * size * (i / P), got.data(), 8 * size);
    for (i64 e = 0; e < size; ++e)
      ASSERT_NEAR(got[e], ref[i * size + e], 1e-12) << name << " " << i << " " << e;
  }
}

constexpr const char* kR = "dist R";
constexpr const char* kX = "dist X";
constexpr const char* kW = "dist W";
constexpr const char* kY1 = "dist Y1";
constexpr const char* kY2 = "dist Y2";

// The seed fixes the values, so every process builds the same full arrays without communication
// and can form the whole dense reference alone.
Vec data(i64 n, unsigned seed) { return test::random_values(static_cast<std::size_t>(n), seed); }

// For beta in {0, -0.7}: sets up R, X, W (and old outputs when beta != 0),
// runs the kernel and checks both outputs.
struct Shapes {
  // Each n is a number of blocks and the s after it the doubles in one block. A count of 0 for W
  // or Y2 means the kernel has no such operand.
  int nR;  // blocks of R
  i64 sR;
  int nX;
  i64 sX;
  int nW;
  i64 sW;
  int nY1;
  i64 sY1;
  int nY2;
  i64 sY2;
};

// The dense callback adds bare products into zeroed arrays; alpha, beta and the old output values
// are applied here, so the callbacks need not know them.
void run_case(const Shapes& s, bool second_output_unscaled,
              const std::function<void(const ri_dist_contraction&)>& kernel,
              const std::function<void(const Vec&, const Vec&, const Vec&, Vec&, Vec&)>& dense) {
  for (double beta : {0.0, -0.7}) {
    const double alpha = 1.3;
    const Vec R = data(s.nR * s.sR, 1), X = data(s.nX * s.sX, 2), W = data(s.nW * s.sW, 3);
    // Both are filled for beta = 0 as well, where they give the sizes and their values drop out of
    // the reference.
    Vec Y1 = data(s.nY1 * s.sY1, 4), Y2 = data(s.nY2 * s.sY2, 5);
    put_distributed(kR, R, s.nR, s.sR);
    put_distributed(kX, X, s.nX, s.sX);
    if (s.nW) put_distributed(kW, W, s.nW, s.sW);
    // Without this step the output records do not exist, so for beta = 0 the kernel has to create
    // them before they can be read back.
    if (beta != 0.0) {
      put_distributed(kY1, Y1, s.nY1, s.sY1);
      if (s.nY2) put_distributed(kY2, Y2, s.nY2, s.sY2);
    }
    ri_dist_contraction c{kR, kX, kW, kY1, kY2, alpha, beta};
    kernel(c);
    // Dense reference: D1, D2 = the accumulated products (alpha 1).
    Vec D1(Y1.size(), 0.0), D2(Y2.size(), 0.0);
    dense(R, X, W, D1, D2);
    for (std::size_t e = 0; e < Y1.size(); ++e) Y1[e] = beta * Y1[e] + alpha * D1[e];
    // With an old value of 2, a product of 1 and beta = -0.7, the cube form expects 2 + 1.3 = 3.3
    // and the others -1.4 + 1.3 = -0.1.
    for (std::size_t e = 0; e < Y2.size(); ++e)
      Y2[e] = (beta == 0.0 ? 0.0 : second_output_unscaled ? Y2[e] : beta * Y2[e]) + alpha * D2[e];
    expect_distributed(kY1, Y1, s.nY1, s.sY1);
    if (s.nY2) expect_distributed(kY2, Y2, s.nY2, s.sY2);
    // Freeing the outputs makes them absent again for the next case, which starts with beta = 0.
    // The existence test covers forms without W or Y2.
    for (const char* name : {kY2, kY1, kW, kX, kR})
      if (rec_exists(name)) rec_free(name);
  }
}

TEST(RiKernelsExtraMpi, ContractMn) {
  // The extents all differ, so exchanged dimensions show up as wrong values.
  const int n = 5, m = 3, a = 2;
  const i64 slice = i64{m} * n;
  run_case({n, slice * n, n, i64{a} * n, n, i64{a} * m, n, i64{a} * n, n, i64{a} * m}, false,
           [&](const ri_dist_contraction& c) { ri_dist_contract_mn(c, n, m, a); },
           [&](const Vec& R, const Vec& X, const Vec& W, Vec& Y1, Vec& Y2) {
             for (int i = 0; i < n; ++i)
               for (int k = 0; k < n; ++k) {
                 // Block i of R holds n slices of m x n, one for each k. A slice has 15 elements,
                 // so i = 1, k = 2 starts at (5 + 2) * 15 = 105.
                 const i64 rb = (i64{i} * n + k) * slice;
                 for (int x = 0; x < a; ++x)
                   for (int u = 0; u < m; ++u)
                     for (int v = 0; v < n; ++v) {
                       const double r = el(R, rb, m, u, v);
                       // Y2 gathers over i and Y1 over k, so each output block draws on blocks
                       // that may belong to other processes.
                       el(Y2, i64{k} * a * m, a, x, u) += el(X, i64{i} * a * n, a, x, v) * r;
                       el(Y1, i64{i} * a * n, a, x, v) += el(W, i64{k} * a * m, a, x, u) * r;
                     }
               }
           });
}

TEST(RiKernelsExtraMpi, ContractPair) {
  const int p = 4, s = 3, a = 2;
  const i64 s2 = i64{s} * s;
  run_case({p, s2 * p, p, i64{a} * p, s, i64{a} * s, p, i64{a} * p, s, i64{a} * s}, false,
           [&](const ri_dist_contraction& c) { ri_dist_contract_pair(c, p, s, a); },
           [&](const Vec& R, const Vec& B, const Vec& W, Vec& Y1, Vec& Y2) {
             // W and Y2 read as a x s^2 (block j = columns j s ... j s + s - 1).
             for (int i = 0; i < p; ++i)
               for (int x = 0; x < a; ++x)
                 for (int t = 0; t < s2; ++t)
                   for (int q = 0; q < p; ++q) {
                     // The row t runs over a pair of indices of extent s: t = 7 is column 1 of
                     // block 2 in W and Y2, which is why their base is 0 below.
                     const double r = el(R, i * s2 * p, static_cast<int>(s2), t, q);
                     el(Y2, 0, a, x, t) += el(B, i64{i} * a * p, a, x, q) * r;
                     el(Y1, i64{i} * a * p, a, x, q) += el(W, 0, a, x, t) * r;
                   }
           });
}

TEST(RiKernelsExtraMpi, ContractSym) {
  const int n = 5, o = 3, a = 2;
  const i64 slice = i64{o} * o;
  // The zeros stand for W and Y2: this form has one input and one output besides R.
  run_case({n, slice * n, n, i64{a} * o, 0, 0, n, i64{a} * o, 0, 0}, false,
           [&](const ri_dist_contraction& c) { ri_dist_contract_sym(c, n, o, a); },
           [&](const Vec& R, const Vec& X, const Vec&, Vec& Y, Vec&) {
             for (int i = 0; i < n; ++i)
               for (int j = 0; j < n; ++j) {
                 const i64 rb = (i64{i} * n + j) * slice;
                 for (int x = 0; x < a; ++x)
                   for (int u = 0; u < o; ++u)
                     for (int v = 0; v < o; ++v) {
                       const double r = el(R, rb, o, u, v);
                       // All ordered pairs (i, j) are visited and R has no symmetry of its own, so
                       // each slice acts once as it is and once transposed. For i = j both updates
                       // go to the same output block.
                       el(Y, i64{j} * a * o, a, x, u) += el(X, i64{i} * a * o, a, x, v) * r;
                       el(Y, i64{i} * a * o, a, x, v) += el(X, i64{j} * a * o, a, x, u) * r;
                     }
               }
           });
}

TEST(RiKernelsExtraMpi, ContractCube) {
  const int q = 5, p = 3, a = 2;
  const i64 slice = i64{p} * p, sx = i64{a} * p;
  // The flag is true only for this form: its second output keeps the old blocks unscaled while the
  // first is multiplied by beta.
  run_case({q, slice * p, q, sx, p, sx, q, sx, p, sx}, true,
           [&](const ri_dist_contraction& c) { ri_dist_contract_cube(c, q, p, a); },
           [&](const Vec& R, const Vec& X, const Vec& W, Vec& Y1, Vec& Y2) {
             for (int j = 0; j < q; ++j)
               for (int k = 0; k < p; ++k) {
                 // The slices in a block of R are counted by k < p, so the stride is p and not q:
                 // j = 2, k = 1 starts at 7 * 9 = 63.
                 const i64 rb = (i64{j} * p + k) * slice;
                 for (int x = 0; x < a; ++x)
                   for (int u = 0; u < p; ++u)
                     for (int v = 0; v < p; ++v) {
                       const double r = el(R, rb, p, u, v);
                       // Y2 has p blocks, each a sum over all q blocks of R, while block j of Y1
                       // needs only block j of R but every block of W.
                       el(Y2, k * sx, a, x, u) += el(X, j * sx, a, x, v) * r;
                       el(Y1, j * sx, a, x, v) += el(W, k * sx, a, x, u) * r;
                     }
               }
           });
}

} // namespace
}  // namespace ri_kernels_extra_mpi_test
} // namespace talvero
