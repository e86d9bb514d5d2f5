// Orbital-response record algebra against plain dense references written
// here: rotation-vector differences and densities, closed-shell lists,
// pair dot and trace matrices, coupled-perturbed right-hand sides,
// restricted open-shell blocks and Hessian products, and the coupled
// Sylvester solve (its equations solved here by elimination).
#include "scf/response/orbital_response_algebra.hpp"

#include "../scf_step_algebra_reference.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace orbital_response_algebra_test {
namespace {

using test::cols;
using test::get;
using test::Mat;
using test::max_diff;
using test::mul;
using test::pack;
using test::put;
using test::transpose;
using test::unpack;

// Checks record-based orbital algebra by drawing random matrices, storing them as records, calling
// one routine and comparing the record it writes with a dense formula evaluated here. Dense blocks
// are stored by columns, element (a, i) at a + rows * i, and symmetric matrices as a packed lower
// triangle. List records hold items at first + k * stride, with offsets and gaps chosen so that a
// wrong position reads other data. A test often reuses its records and references from one routine
// to the next, so the order of its steps matters.
class OrbitalResponseAlgebra : public ::testing::Test {
protected:
  // GoogleTest runs this before each test, so the runtime is set up before the first `put`.
  void SetUp() override { test::init_runtime(16, 16); }
  // The seed is fixed and each test gets a new fixture, so its matrices do not depend on which
  // tests ran before. Adding or moving a draw inside a test changes all later ones in it.
  std::mt19937 rng{20261217};
};

// Returns a + f * b. `a` is taken by value, so the caller's matrix stays unchanged; `b` must have
// at least as many elements as `a`.
Mat add(Mat a, const Mat& b, double f = 1.0) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += f * b[i];
  return a;
}

Mat scaled(Mat a, double f) {
  for (double& x : a) x *= f;
  return a;
}

// Joins blocks end to end without padding, the layout in which the multi-block records are
// compared.
Mat concat(const std::vector<Mat>& parts) {
  Mat all;
  for (const Mat& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A^T M B for dense M (n x n), A n x ra, B n x rb.
Mat sandwich(const Mat& A, const Mat& M, const Mat& B, int n, int ra, int rb) {
  // Multiplies M by B first, so the intermediate is n x rb and the result ra x rb.
  return mul(transpose(A, n, ra), mul(M, B, n, n, rb), ra, n, rb);
}

// U V^T + V U^T for two n x k blocks, packed.
Mat sym_pair(const Mat& U, const Mat& V, int n, int k) {
  // M is not symmetric by itself; adding its transpose is what allows packing without loss. A
  // diagonal element therefore becomes twice that of U V^T.
  const Mat M = mul(U, transpose(V, n, k), n, k, n);
  return pack(add(M, transpose(M, n, n)), n);
}

// For symmetric matrices the sum of elementwise products equals Tr(A B). Unpacking first counts
// off-diagonal elements twice: packed {1, 2, 3} with {1, 1, 1} gives 1 + 2 + 2 + 3 = 8.
double trace(const Mat& A, const Mat& B, int n) {
  const Mat a = unpack(A, n), b = unpack(B, n);
  double t = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) t += a[i] * b[i];
  return t;
}

// Window blocks of a restricted open-shell case.
struct Rohf {
  // The three column groups are adjacent and begin at `first`. With first = 1, c = 2, s = 1, v = 3
  // they are columns 1-2, 3 and 4-6, and column 0 belongs to none.
  int n, first, c, s, v;
  Mat C;
  Mat Cc() const { return cols(C, n, first, c); }
  Mat Cs() const { return cols(C, n, first + c, s); }
  Mat Cv() const { return cols(C, n, first + c + s, v); }
};

TEST_F(OrbitalResponseAlgebra, RotationDifferencesAndOpenShellDensities) {
  const int n = 7, first = 1, c = 2, s = 1, v = 3;
  const Rohf a{n, first, c, s, v, test::random_matrix(rng, n, n)};
  const Rohf d{n, first, c, s, v, test::random_matrix(rng, n, n)};
  put(rec::qm_C, a.C);
  // This record carries a second full set of orbitals here, not a density.
  put(rec::D, d.C);
  scf_orbital_difference_blocks(rec::test::Z, rec::qm_C, rec::D, n, first, c, s, v);
  // Each block is the overlap of one group of `d` with a lower group of `a`, minus the same with
  // the two sets exchanged. Equal sets therefore give zero. The identity needs no orthonormal
  // columns, so plain random matrices are enough.
  const Mat Z1 = add(mul(transpose(d.Cs(), n, s), a.Cc(), s, n, c),
                     mul(transpose(a.Cs(), n, s), d.Cc(), s, n, c), -1.0);
  const Mat Z2 = add(mul(transpose(d.Cv(), n, v), a.Cc(), v, n, c),
                     mul(transpose(a.Cv(), n, v), d.Cc(), v, n, c), -1.0);
  const Mat Z3 = add(mul(transpose(d.Cv(), n, v), a.Cs(), v, n, s),
                     mul(transpose(a.Cv(), n, v), d.Cs(), v, n, s), -1.0);
  // The blocks are s x c, v x c and v x s, here 2 + 6 + 3 = 11 elements, and later routines expect
  // them in this order.
  const Mat Z = concat({Z1, Z2, Z3});
  EXPECT_LT(max_diff(get(rec::test::Z, Z.size()), Z), 1e-13);

  const double x = 0.7;
  scf_rohf_response_densities("Pa", rec::test::Pb, rec::qm_C, rec::test::Z, n, first, x, c, s, v);
  const Mat V2 = mul(a.Cv(), Z2, n, v, c), V3 = mul(a.Cv(), Z3, n, v, s),
            S1 = mul(a.Cs(), Z1, n, s, c);
  // The first density takes the rotations into v from both c and s, so s counts as occupied. The
  // second takes those out of c into v and s, so s counts as empty. The v-c part is common to
  // both.
  const Mat Pa = scaled(add(sym_pair(V2, a.Cc(), n, c), sym_pair(V3, a.Cs(), n, s)), x);
  const Mat Pb = scaled(add(sym_pair(V2, a.Cc(), n, c), sym_pair(S1, a.Cc(), n, c)), x);
  EXPECT_LT(max_diff(get(rec::test::Pa, Pa.size()), Pa), 1e-13);
  EXPECT_LT(max_diff(get(rec::test::Pb, Pb.size()), Pb), 1e-13);
}

TEST_F(OrbitalResponseAlgebra, ClosedShellListsOfItems) {
  // Items start at 5, 16 and 27. A Z item has 4 * 2 = 8 elements and an OO item 3, so both leave a
  // gap before the next one.
  const int n = 6, o = 2, v = n - o, count = 3, first = 5, stride = 11;
  const int N2 = n * (n + 1) / 2;
  const Mat C = test::random_matrix(rng, n, n);
  const Mat Co = cols(C, n, 0, o), Cv = cols(C, n, o, v);
  Mat Zlist(first + count * stride, 0.0), OOlist(first + count * stride, 0.0);
  std::vector<Mat> Z(count), OO(count);
  for (int k = 0; k < count; ++k) {
    Z[k] = test::random_matrix(rng, v, o);
    OO[k] = test::random_packed(rng, o);
    std::copy(Z[k].begin(), Z[k].end(), Zlist.begin() + first + k * stride);
    std::copy(OO[k].begin(), OO[k].end(), OOlist.begin() + first + k * stride);
  }
  put(rec::qm_C, C);
  put(rec::test::Z, Zlist);
  put(rec::test::OO, OOlist);
  // The callers allocate the output lists.
  put(rec::D, Mat(count * N2, 0.0));
  put(rec::test::R, Mat(count * N2, 0.0));
  scf_response_densities(rec::D, rec::qm_C, rec::test::Z, first, stride, n, o, count);
  put(rec::Co, Co);
  scf_occ_block_back_transform(rec::test::R, rec::Co, rec::test::OO, first, stride, n, o, count);
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(k);
    // Output matrices are packed and contiguous, 21 elements each starting at k * 21; `first` and
    // `stride` apply only to the input lists.
    const Mat D = sym_pair(mul(Cv, Z[k], n, v, o), Co, n, o);
    EXPECT_LT(max_diff(get(rec::D, N2, k * N2), D), 1e-13);
    // The back transform carries a minus sign: the result is -Co OO Co^T.
    const Mat R = pack(scaled(mul(mul(Co, unpack(OO[k], o), n, o, o), transpose(Co, n, o), n, o, n),
                              -1.0),
                       n);
    EXPECT_LT(max_diff(get(rec::test::R, N2, k * N2), R), 1e-13);
  }

  // The half diagonal matrix.
  const Mat d = {1.0, -2.0, 3.0, 0.5, 4.0, -1.0};
  put(rec::d, d);
  scf_half_diagonal_matrix(rec::test::P, rec::d, n);
  Mat P(N2, 0.0);
  // Packed diagonal elements sit at 0, 2, 5, 9, 14 and 20; d[2] = 3 puts 1.5 at element 5. Halving
  // is exact in binary, so the comparison can be exact.
  for (int k = 0; k < n; ++k) P[k * (k + 1) / 2 + k] = 0.5 * d[k];
  EXPECT_EQ(get(rec::test::P, N2), P);
}

TEST_F(OrbitalResponseAlgebra, PairDotAndTraceMatricesFillTheLowerTriangle) {
  const int count = 3, e = 4, c = 2, first = 3, stride = 10, n = 3;
  const int len = e * c, N2 = n * (n + 1) / 2;
  // The leading offset and the gaps are random too, so reading outside an item changes the result.
  Mat X(first + count * stride), Y(first + count * stride);
  for (double& q : X) q = std::uniform_real_distribution<double>(-1, 1)(rng);
  for (double& q : Y) q = std::uniform_real_distribution<double>(-1, 1)(rng);
  // Starting from nonzero values shows whether the routine adds to the record or replaces it.
  const Mat P0 = test::random_packed(rng, count);
  put(rec::X, X);
  put(rec::Y, Y);
  put(rec::test::P, P0);
  const double x = 0.3;
  scf_pair_dot_matrix("P", rec::X, rec::Y, first, stride, c, x, e, count);
  auto item = [&](const Mat& M, int k, int size) {
    return Mat(M.begin() + first + k * stride, M.begin() + first + k * stride + size);
  };
  auto dot = [&](const Mat& a, const Mat& b) {
    double t = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) t += a[i] * b[i];
    return t;
  };
  Mat ref = P0;
  // Element (k, l) sums both pairings of X and Y, which makes it symmetric in k and l, so the
  // lower triangle holds everything.
  for (int k = 0; k < count; ++k)
    for (int l = 0; l <= k; ++l)
      ref[k * (k + 1) / 2 + l] += x * (dot(item(X, l, len), item(Y, k, len)) +
                                       dot(item(X, k, len), item(Y, l, len)));
  EXPECT_LT(max_diff(get(rec::test::P, ref.size()), ref), 1e-14);
  // The diagonal receives twice the single product.
  EXPECT_NEAR(get(rec::test::P, ref.size())[0] - P0[0], 2.0 * x * dot(item(X, 0, len), item(Y, 0, len)),
              1e-14);

  // Packed matrices in the same slots: traces, subtracted.
  put(rec::test::P, P0);
  // The same slots are now read as packed 3 x 3 matrices of 6 elements. A plain dot product would
  // count off-diagonal elements once, so the reference uses `trace`; the contribution is
  // subtracted here, not added.
  scf_pair_trace_matrix(rec::test::P, rec::X, rec::Y, first, stride, n, x, count);
  ref = P0;
  for (int k = 0; k < count; ++k)
    for (int l = 0; l <= k; ++l)
      ref[k * (k + 1) / 2 + l] -= x * (trace(item(X, k, N2), item(Y, l, N2), n) +
                                       trace(item(X, l, N2), item(Y, k, N2), n));
  EXPECT_LT(max_diff(get(rec::test::P, ref.size()), ref), 1e-14);
}

TEST_F(OrbitalResponseAlgebra, CoupledPerturbedRightHandSides) {
  const int n = 6, o = 2, v = n - o, count = 2;
  const int po = o * (o + 1) / 2;
  // The two kinds of list have their own offsets and strides: VO items of 8 elements start at 3
  // and 12, OO and SOO items of 3 elements at 1 and 6.
  const int vo_first = 3, oo_first = 1, vo_stride = 9, oo_stride = 5;
  const Mat C = test::random_matrix(rng, n, n);
  const Mat Co = cols(C, n, 0, o), Cv = cols(C, n, o, v);
  const Mat e = {-1.2, -0.4, 0.3, 0.8, 1.1, 2.0};
  std::vector<Mat> X(count), Y(count);
  for (int k = 0; k < count; ++k) {
    X[k] = test::random_packed(rng, n);
    Y[k] = test::random_packed(rng, n);
  }
  put(rec::qm_C, C);
  put(rec::X, concat(X));
  put(rec::Y, concat(Y));
  put(rec::test::e, e);
  put(rec::test::VO, Mat(vo_first + count * vo_stride, 0.0));
  put(rec::test::OO, Mat(oo_first + count * oo_stride, 0.0));
  put(rec::test::SOO, Mat(oo_first + count * oo_stride, 0.0));
  scf_cphf_rhs_blocks(rec::test::VO, rec::test::OO, rec::test::SOO, rec::X, rec::Y, rec::qm_C, rec::test::e, vo_first, oo_first, vo_stride,
                      oo_stride, n, o, count);
  std::vector<Mat> VO(count), OO(count), SOO(count);
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(k);
    const Mat x = unpack(X[k], n), y = unpack(Y[k], n);
    VO[k] = sandwich(Cv, x, Co, n, v, o);
    const Mat yvo = sandwich(Cv, y, Co, n, v, o);
    // Each column of the Y block is scaled by the energy of its own occupied orbital, so the
    // virtual energies play no part here.
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) VO[k][a + v * i] -= yvo[a + v * i] * e[i];
    SOO[k] = pack(sandwich(Co, y, Co, n, o, o), o);
    OO[k] = pack(sandwich(Co, x, Co, n, o, o), o);
    for (int i = 0; i < o; ++i)
      for (int j = 0; j <= i; ++j) {
        const int q = i * (i + 1) / 2 + j;
        // The mean of the two energies keeps the block symmetric. For i = 1, j = 0 it is 0.5 *
        // (-0.4 - 1.2) = -0.8, so 0.8 times the SOO element is added; on the diagonal it is simply
        // e[i].
        OO[k][q] -= 0.5 * (e[i] + e[j]) * SOO[k][q];
      }
    EXPECT_LT(max_diff(get(rec::test::VO, v * o, vo_first + k * vo_stride), VO[k]), 1e-13);
    EXPECT_LT(max_diff(get(rec::test::OO, po, oo_first + k * oo_stride), OO[k]), 1e-13);
    EXPECT_LT(max_diff(get(rec::test::SOO, po, oo_first + k * oo_stride), SOO[k]), 1e-13);
  }

  // Accumulation adds C_v^T X C_o and half of C_o^T X C_o.
  scf_mo_blocks_accumulate("VO", "OO", rec::Y, rec::qm_C, vo_first, oo_first, vo_stride, oo_stride, n, o,
                           count);
  // VO and OO still hold the right-hand sides written above, so the references build on the same
  // values. The virtual-occupied part is added in full, the occupied one with factor 0.5.
  for (int k = 0; k < count; ++k) {
    const Mat y = unpack(Y[k], n);
    EXPECT_LT(max_diff(get(rec::test::VO, v * o, vo_first + k * vo_stride),
                       add(VO[k], sandwich(Cv, y, Co, n, v, o))),
              1e-13);
    EXPECT_LT(max_diff(get(rec::test::OO, po, oo_first + k * oo_stride),
                       add(OO[k], pack(sandwich(Co, y, Co, n, o, o), o), 0.5)),
              1e-13);
  }

  // The energy-difference block overwrites whatever its output held.
  const int first = 2, stride = 10;
  Mat W(first + count * stride);
  for (double& q : W) q = std::uniform_real_distribution<double>(-1, 1)(rng);
  put(rec::W, W);
  // With 99.0 already in the output, a routine that accumulated would miss the reference by that
  // amount.
  put(rec::test::out, Mat(first + count * stride, 99.0));
  scf_vo_block_with_energy_diff(rec::test::out, rec::W, rec::X, rec::qm_C, rec::test::e, first, stride, n, o, count);
  for (int k = 0; k < count; ++k) {
    Mat ref = sandwich(Cv, unpack(X[k], n), Co, n, v, o);
    // Virtual energies begin at e[o]. For a = 0, i = 1 the factor is e[2] - e[1] = 0.3 + 0.4 =
    // 0.7.
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        ref[a + v * i] += (e[o + a] - e[i]) * W[first + k * stride + a + v * i];
    EXPECT_LT(max_diff(get(rec::test::out, v * o, first + k * stride), ref), 1e-13);
  }
}

TEST_F(OrbitalResponseAlgebra, OpenShellBlocksAndHessianProduct) {
  const int n = 8, first = 1, c = 2, s = 2, v = 3;
  const Rohf r{n, first, c, s, v, test::random_matrix(rng, n, n)};
  const Mat Cc = r.Cc(), Cs = r.Cs(), Cv = r.Cv();
  const Mat X = test::random_packed(rng, n), Y = test::random_packed(rng, n);
  const Mat x = unpack(X, n), y = unpack(Y, n), f = add(x, y);
  const Mat Z1 = test::random_matrix(rng, s, c), Z2 = test::random_matrix(rng, v, c),
            Z3 = test::random_matrix(rng, v, s);
  const Mat Z = concat({Z1, Z2, Z3});
  put(rec::qm_C, r.C);
  put(rec::X, X);
  put(rec::Y, Y);
  put(rec::test::Z, Z);

  // Accumulated Fock blocks.
  put(rec::test::R, Z);
  scf_rohf_mo_blocks_accumulate(rec::test::R, rec::X, rec::Y, rec::qm_C, n, first, c, s, v);
  // The matrix depends on the block: Y alone between s and c, the sum X + Y between v and c, X
  // alone between v and s. The diagonal parts of the Hessian product use the same assignment.
  const Mat acc = concat({add(Z1, sandwich(Cs, y, Cc, n, s, c)),
                          add(Z2, sandwich(Cv, f, Cc, n, v, c)),
                          add(Z3, sandwich(Cv, x, Cs, n, v, s))});
  EXPECT_LT(max_diff(get(rec::test::R, acc.size()), acc), 1e-13);

  // Hessian product, block by block.
  scf_rohf_hessian_fock_product(rec::test::HZ, rec::test::Z, rec::X, rec::Y, rec::qm_C, n, first, c, s, v);
  // These three blocks couple the rotation blocks to each other: N links Z1 with Z3, M1 links Z2
  // with Z3, and M2 links Z1 with Z2.
  const Mat N = sandwich(Cv, add(x, y, -1.0), Cc, n, v, c);
  const Mat M1 = sandwich(Cs, add(x, y, 0.5), Cc, n, s, c);
  const Mat M2 = sandwich(Cv, add(scaled(x, 0.5), y), Cs, n, v, s);
  // Computes (Cu^T F Cu) Z - Z (Cl^T F Cl), the part of the product that stays within one rotation
  // block; the result is nu x nl like Z itself.
  auto diag = [&](const Mat& Fm, const Mat& Cu, int nu, const Mat& Cl, int nl, const Mat& Zi) {
    return add(mul(sandwich(Cu, Fm, Cu, n, nu, nu), Zi, nu, nu, nl),
               mul(Zi, sandwich(Cl, Fm, Cl, n, nl, nl), nu, nl, nl), -1.0);
  };
  Mat B1 = diag(y, Cs, s, Cc, c, Z1);
  // Each coupling appears in two blocks with the same factor and transposed matrices, as with -0.5
  // N here and in B3. That keeps the Hessian symmetric, so a factor changed in one place must
  // change in its partner.
  B1 = add(B1, mul(transpose(Z3, v, s), N, s, v, c), -0.5);
  B1 = add(B1, mul(transpose(M2, v, s), Z2, s, v, c));
  Mat B2 = diag(f, Cv, v, Cc, c, Z2);
  B2 = add(B2, mul(Z3, M1, v, s, c), -1.0);
  B2 = add(B2, mul(M2, Z1, v, s, c));
  Mat B3 = diag(x, Cv, v, Cs, s, Z3);
  B3 = add(B3, mul(N, transpose(Z1, s, c), v, c, s), -0.5);
  B3 = add(B3, mul(Z2, transpose(M1, s, c), v, c, s), -1.0);
  const Mat HZ = concat({B1, B2, B3});
  EXPECT_LT(max_diff(get(rec::test::HZ, HZ.size()), HZ), 1e-12);

  // Orbital derivative accumulated into a second orbital record.
  const Mat B = test::random_matrix(rng, n, n);
  put(rec::test::B, B);
  put(rec::test::C2, r.C);
  const double scale = -0.6;
  scf_rohf_orbital_derivative_accumulate(rec::test::C2, rec::test::B, rec::test::Z, rec::X, rec::Y, n, scale, first, c, s, v);
  const Mat Bc = cols(B, n, first, c), Bs = cols(B, n, first + c, s),
            Bv = cols(B, n, first + c + s, v);
  // Each group of columns gathers the rotations that involve it. A block enters directly for its
  // lower group and transposed for its upper one, so Z1 contributes to dC and, as Z1^T, to dS.
  const Mat dC = add(mul(f, mul(Bv, Z2, n, v, c), n, n, c), mul(y, mul(Bs, Z1, n, s, c), n, n, c));
  const Mat dS = add(mul(x, mul(Bv, Z3, n, v, s), n, n, s),
                     mul(y, mul(Bc, transpose(Z1, s, c), n, c, s), n, n, s));
  const Mat dV = add(mul(f, mul(Bc, transpose(Z2, v, c), n, c, v), n, n, v),
                     mul(x, mul(Bs, transpose(Z3, v, s), n, s, v), n, n, v));
  Mat Cref = r.C;
  const Mat delta = concat({dC, dS, dV});
  // `delta` covers columns 1 to 7 and starts at element 8. The comparison spans the whole record,
  // so it also requires column 0 to stay as it was.
  for (std::size_t i = 0; i < delta.size(); ++i) Cref[n * first + i] += scale * delta[i];
  EXPECT_LT(max_diff(get(rec::test::C2, Cref.size()), Cref), 1e-12);

  // Energy denominators without a shift: a degenerate pair gives inf.
  Mat e = {9.0, -2.0, -1.5, -0.3, -0.3, 0.4, 0.9, 1.7};  // element 0 lies before the window
  put(rec::test::e, e);
  scf_rohf_divide_energy_diff(rec::test::Zd, rec::test::Z, rec::test::e, 1, c, s, 2.0, v);
  Mat ref = Z;
  // Skips the element before the window: ec is {-2.0, -1.5}, es is {-0.3, -0.3} and ev is {0.4,
  // 0.9, 1.7}.
  const double *ec = e.data() + 1, *es = ec + c, *ev = es + s;
  for (int k = 0; k < c; ++k)
    for (int t = 0; t < s; ++t) ref[t + s * k] = 2.0 * Z1[t + s * k] / (es[t] - ec[k]);
  for (int k = 0; k < c; ++k)
    for (int a = 0; a < v; ++a) ref[s * c + a + v * k] = Z2[a + v * k] / (ev[a] - ec[k]);
  for (int t = 0; t < s; ++t)
    for (int a = 0; a < v; ++a)
      ref[s * c + v * c + a + v * t] = 2.0 * Z3[a + v * t] / (ev[a] - es[t]);
  EXPECT_LT(max_diff(get(rec::test::Zd, ref.size()), ref), 1e-13);
  e[5] = e[4];  // first virtual meets the second open orbital
  put(rec::test::e, e);
  scf_rohf_divide_energy_diff(rec::test::Zd, rec::test::Z, rec::test::e, 1, c, s, 1.0, v);
  // Column 1 of the v-s block starts after 4 + 6 elements plus one column of 3, so the degenerate
  // pair is element 13. Its numerator is a nonzero random value, hence infinity and not NaN.
  EXPECT_TRUE(std::isinf(get(rec::test::Zd, Z.size())[s * c + v * c + 0 + v * 1]));
}

TEST_F(OrbitalResponseAlgebra, CoupledSylvesterResponseSolve) {
  // Window from column 1 of 9: set 1 two columns, set 2 one, one unused
  // column (or none), then the virtual set.
  const int n = 9, first = 1, m1 = 2, m2 = 1;
  // With 4 the virtual set starts at column 5 and column 4 is unused; with 3 it starts at column 4
  // directly after set 2.
  for (int nv_start : {4, 3}) {
    SCOPED_TRACE(nv_start);
    const int w = n - first, nV = w - nv_start;
    const Mat C = test::random_orthogonal(rng, n);
    // Matrices whose orbital blocks are well separated: occupied-like
    // diagonal below the virtual-like one, with small couplings.
    auto mo_matrix = [&](double shift) {
      Mat M = unpack(test::random_packed(rng, n), n);
      for (double& q : M) q *= 0.05;
      // The gap between the two groups of diagonal values is close to 3 or more while the
      // couplings stay small, so the Sylvester equations have a unique solution. The shift raises
      // only the virtual part, which makes a and b differ.
      for (int i = 0; i < n; ++i)
        M[i + n * i] += i < first + nv_start ? -1.0 - 0.1 * i : 1.0 + 0.2 * i + shift;
      // C is orthogonal, so transforming the result with C again recovers M; the block structure
      // chosen above is what the solver sees.
      return mul(mul(C, M, n, n, n), transpose(C, n, n), n, n, n);
    };
    const Mat a = mo_matrix(0.0), b = mo_matrix(0.3);
    put(rec::qm_C, C);
    put(rec::test::A, pack(a, n));
    put(rec::test::B, pack(b, n));
    double e1 = 0.0, e2 = 0.0;
    put(rec::W, Mat(static_cast<std::size_t>(n) * n, 0.0));
    scf_orbital_response_solve(rec::test::A, rec::test::B, rec::qm_C, rec::test::Aout, rec::test::Pout, rec::W, &e1, &e2, n, first, nv_start,
                               m1, m2);

    const Mat p = scaled(add(a, b), 0.5);
    const Mat C1 = cols(C, n, first, m1), C2 = cols(C, n, first + m1, m2),
              CV = cols(C, n, first + nv_start, nV);
    // Both sets use the virtual block of the mean matrix p. Set 1 takes its occupied block and
    // right-hand side from p as well, set 2 takes them from a.
    const Mat S = sandwich(CV, p, CV, n, nV, nV);
    const Mat H1 = sandwich(C1, p, C1, n, m1, m1), R1 = sandwich(CV, p, C1, n, nV, m1);
    const Mat H2 = sandwich(C2, a, C2, n, m2, m2), R2 = sandwich(CV, a, C2, n, nV, m2);
    const Mat X1 = test::solve_sylvester(H1, S, R1, nV, m1);
    const Mat X2 = test::solve_sylvester(H2, S, R2, nV, m2);
    double d1 = 0.0, d2 = 0.0;
    for (int q = 0; q < nV * m1; ++q) d1 += X1[q] * R1[q];
    for (int q = 0; q < nV * m2; ++q) d2 += X2[q] * R2[q];
    // Set 1 counts twice and set 2 once. The same 2 to 1 ratio returns in the factor 0.5 of VV and
    // in the factors 4 and 2 of W1 and W2.
    EXPECT_NEAR(e1, 2.0 * d1, 1e-10);
    EXPECT_NEAR(e2, d2, 1e-10);

    const Mat U1 = mul(CV, X1, n, nV, m1), U2 = mul(CV, X2, n, nV, m2);
    const Mat K1 = mul(transpose(X1, nV, m1), X1, m1, nV, m1);
    const Mat K2 = mul(transpose(X2, nV, m2), X2, m2, nV, m2);
    const Mat VV = add(mul(X1, transpose(X1, nV, m1), nV, m1, nV),
                       mul(X2, transpose(X2, nV, m2), nV, m2, nV), 0.5);
    // Pout has the mixed terms of set 1, its occupied loss -K1 and the virtual gain of both sets.
    // Aout is Pout plus the mixed terms and loss of set 2. With orthonormal columns the traces are
    // +0.5 Tr K2 and -0.5 Tr K2, so together they cancel.
    Mat Pout = add(unpack(sym_pair(U1, C1, n, m1), n),
                   mul(mul(C1, K1, n, m1, m1), transpose(C1, n, m1), n, m1, n), -1.0);
    Pout = add(Pout, mul(mul(CV, VV, n, nV, nV), transpose(CV, n, nV), n, nV, n));
    Mat Aout = add(unpack(sym_pair(U2, C2, n, m2), n),
                   mul(mul(C2, K2, n, m2, m2), transpose(C2, n, m2), n, m2, n), -1.0);
    Aout = add(Aout, Pout);
    EXPECT_LT(max_diff(get(rec::test::Pout, pack(Pout, n).size()), pack(Pout, n)), 1e-9);
    EXPECT_LT(max_diff(get(rec::test::Aout, pack(Aout, n).size()), pack(Aout, n)), 1e-9);

    const Mat W1 = scaled(mul(p, add(U1, mul(C1, K1, n, m1, m1), -1.0), n, n, m1), 4.0);
    const Mat W2 = scaled(mul(a, add(U2, mul(C2, K2, n, m2, m2), -1.0), n, n, m2), 2.0);
    // T1 equals 2 CV VV, the virtual gain written through U1 and U2, and is multiplied by p for
    // both sets. Only the mixed term of set 2 is multiplied by a.
    const Mat T1 = add(scaled(mul(U1, transpose(X1, nV, m1), n, m1, nV), 2.0),
                       mul(U2, transpose(X2, nV, m2), n, m2, nV));
    Mat WV = scaled(mul(p, add(T1, mul(C1, transpose(X1, nV, m1), n, m1, nV), 2.0), n, n, nV), 2.0);
    WV = add(WV, scaled(mul(a, mul(C2, transpose(X2, nV, m2), n, m2, nV), n, n, nV), 2.0));
    // Unused columns between set 2 and the virtual set must stay zero. For nv_start = 3 this block
    // is empty and `concat` adds nothing.
    const Mat gap(static_cast<std::size_t>(n) * (nv_start - m1 - m2), 0.0);
    const Mat W = concat({W1, W2, gap, WV});
    // The comparison starts at element n * first = 9, past the column before the window, and
    // covers the remaining 72 elements.
    EXPECT_LT(max_diff(get(rec::W, W.size(), n * first), W), 1e-9);
  }
}

} // namespace
}  // namespace orbital_response_algebra_test
} // namespace talvero
