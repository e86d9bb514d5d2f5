// The spin-blocked contraction kernels on any process count, each against
// the dense contraction of random records with unequal counts of the two
// spins (so that the mixed-spin calls catch a swapped count), for every
// storage code of the ring kernels; beta = 0 over a NaN result; the packed
// ladder's weights 1 (i = j) and 2 (i < j); the antisymmetriser's zero
// diagonal blocks and idempotence.
#include "correlation/spin_blocked/contraction_kernels.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvero::spin_blocked_kernel_tests {
namespace contraction_kernels_mpi_test {
namespace {

using namespace test::cc;

// Record names shared by all cases: kZ is the result, kX and kY are operands, and kW is a
// replicated matrix. The kernels find their operands by name, so the names in a lambda must match
// those in its argument list.
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kZ = rec::test::t_Z;
constexpr const char* kW = rec::test::t_A;

// Unequal counts: occupied 3 and 2, virtual 4 and 5.
constexpr int oa = 3, ob = 2, va = 4, vb = 5;

// The kernel's result record Z after the call, from X, Y (distributed) and
// W (replicated, may be empty).
Tensor run(const Tensor& Z, const Tensor& X, const Tensor& Y, const Tensor& W,
           const std::function<void()>& call) {
  // Z goes first here, as in every direct call of run_on_records below. An operand passed as {}
  // has no elements and gets no record at all, so a kernel that takes only X can share this
  // helper.
  std::vector<rec_arg> args{{kZ, Z}};
  if (!X.v.empty()) args.push_back({kX, X});
  if (!Y.v.empty()) args.push_back({kY, Y});
  if (!W.v.empty()) args.push_back({kW, W, false});
  return run_on_records(args, 0, call);
}

// Storage of a logical [p,q,r,s] tensor whose first two indices are stored
// transposed for code -1.
Tensor stored(const Tensor& T, int code) { return code == 1 ? T : einsum("pqrs->qprs", T); }

TEST(SpinBlockedKernelsMpi, SwapAndAntisymmetriser) {
  const Tensor X = random_tensor({va, vb, oa, ob}, 1);
  // With beta = 0 the result starts as garbage and with 0.5 as random numbers, which covers both
  // the overwriting and the scaling path of the kernel.
  for (double beta : {0.0, 0.5}) {
    const Tensor Z0 = beta == 0.0 ? garbage({vb, va, ob, oa}) : random_tensor({vb, va, ob, oa}, 2);
    const Tensor got = run(Z0, X, {}, {}, [&] { sbcc_pair_swap(kZ, kX, oa, ob, va, vb, beta, 1.5); });
    // For beta = 0 the start must be left out of the expected value altogether, because 0 * NaN is
    // still NaN and would spoil the comparison.
    Tensor want = scaled(1.5, einsum("baji->abij", X));
    if (beta != 0.0) want = lin(1.0, want, beta, Z0);
    EXPECT_LT(max_abs_diff(got, want), 1e-14) << "beta " << beta;
  }
  const Tensor S = random_tensor({va, va, oa, oa}, 3);
  // The kernel works in place: S is handed over as the result record and there is no separate
  // operand.
  const Tensor A = run(S, {}, {}, {}, [&] { sbcc_pair_antisymmetrise(kZ, oa, va); });
  Tensor want = lin(1.0, S, -1.0, einsum("abji->abij", S));
  // The factor 0.25 makes this a projector. An antisymmetric input gives four equal terms, and 4 *
  // 0.25 = 1 returns it unchanged, which is why the second application below must reproduce A.
  want = scaled(0.25, lin(1.0, want, -1.0, einsum("baij->abij", want)));
  EXPECT_LT(max_abs_diff(A, want), 1e-14);
  const Tensor A2 = run(A, {}, {}, {}, [&] { sbcc_pair_antisymmetrise(kZ, oa, va); });
  EXPECT_LT(max_abs_diff(A2, A), 1e-14);
  // The comparison is exact because for i = j the occupied exchange subtracts an element from
  // itself, which gives zero without rounding.
  for (int i = 0; i < oa; ++i)
    for (int b = 0; b < va; ++b)
      for (int a = 0; a < va; ++a) EXPECT_EQ(A(a, b, i, i), 0.0);
}

TEST(SpinBlockedKernelsMpi, LaddersFollowTheirFormulas) {
  // Mixed ladder, full pairs.
  const Tensor X = random_tensor({va, vb, va, vb}, 4), Y = random_tensor({va, vb, oa, ob}, 5);
  const Tensor Z0 = random_tensor({va, vb, oa, ob}, 6);
  // The last argument 0 asks for all pairs i, j with the same weight. With unequal spins there is
  // no exchange symmetry between i and j, so no pair can stand in for another.
  EXPECT_LT(max_abs_diff(run(Z0, X, Y, {}, [&] { sbcc_xabcd_ycdij(kZ, kX, kY, oa, ob, va, 0.7, vb, 0); }),
                         lin(1.0, Z0, 0.7, einsum("abcd,cdij->abij", X, Y))),
            1e-13);
  // Same-spin packed ladder: pairs i < j twice, i = j once, i > j untouched.
  const Tensor Xs = random_tensor({va, va, va, va}, 7), Ys = random_tensor({va, va, oa, oa}, 8);
  const Tensor Zs = random_tensor({va, va, oa, oa}, 9);
  const Tensor full = einsum("abcd,cdij->abij", Xs, Ys);
  // Starting from a copy of Zs leaves the pairs i > j at their old values. With alpha = 0.5 a pair
  // i < j gains 0.5 * 2 = 1.0 times the full product and a pair i = j gains 0.5 times it. Of the
  // nine pairs for oa = 3, six change and three stay.
  Tensor want = Zs;
  for (int j = 0; j < oa; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < va; ++b)
        for (int a = 0; a < va; ++a) want(a, b, i, j) += 0.5 * (i < j ? 2.0 : 1.0) * full(a, b, i, j);
  EXPECT_LT(max_abs_diff(run(Zs, Xs, Ys, {}, [&] { sbcc_xabcd_ycdij(kZ, kX, kY, oa, oa, va, 0.5, va, 1); }),
                         want),
            1e-13);
  // Hole-hole ladders.
  const Tensor Xo = random_tensor({oa, ob, oa, ob}, 10);
  // Here the sum runs over the two occupied indices k and l, and the start has weight one since
  // the call takes no beta.
  EXPECT_LT(max_abs_diff(run(Z0, Xo, Y, {}, [&] { sbcc_xijkl_yabkl(kZ, kX, kY, oa, ob, va, -0.3, vb); }),
                         lin(1.0, Z0, -0.3, einsum("ijkl,abkl->abij", Xo, Y))),
            1e-13);
  const Tensor T = random_tensor({va, vb, oa, ob}, 11);
  for (double beta : {0.0, 2.0}) {
    // The result has four occupied indices, so the sum runs over the virtual pair a, b. Xo serves
    // as the start for beta = 2, where the expected value is 2 * Xo + 0.5 * T * Y.
    const Tensor Q0 = beta == 0.0 ? garbage({oa, ob, oa, ob}) : Xo;
    Tensor q = scaled(0.5, einsum("abkl,abij->klij", T, Y));
    if (beta != 0.0) q = lin(1.0, q, beta, Xo);
    EXPECT_LT(max_abs_diff(run(Q0, T, Y, {}, [&] { sbcc_xabkl_yabij(kZ, kX, kY, oa, ob, va, 0.5, beta, vb); }),
                           q),
              1e-13);
  }
}

// The three ring kernels for a table of storage codes, with every count
// different.
TEST(SpinBlockedKernelsMpi, RingKernelsFollowTheirFormulas) {
  constexpr int ni = 3, nj = 2, nk = 2, na = 4, nb = 5, nc = 3;
  // Each row gives the storage of X, Y and Z in that order. The first row has no transposition,
  // the next three transpose one record at a time, and the last transposes all three, so a code
  // applied to the wrong record shows up in a single-flip row.
  const int codes[][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, -1}};
  enum kind { ycbkj, ybcjk, caki };
  for (kind k : {ycbkj, ybcjk, caki})
    for (const auto& c : codes) {
      // The counts come first, occupied i, j, k and then virtual a, b, c, followed by the three
      // storage codes. The counts describe the logical tensors and stay the same for every code.
      const sbcc_ring_counts n{ni, nj, nk, na, nb, nc, c[0], c[1], c[2]};
      // Logical operands.
      const Tensor X = k == caki ? random_tensor({nc, na, nk, ni}, 20) : random_tensor({na, nc, ni, nk}, 21);
      // The ybcjk kernel differs from ycbkj only in the order of the last two indices of Y. As nj
      // and nk are both 2, the two shapes are equal (3, 5, 2, 2), and it is the random values that
      // tell j from k.
      const Tensor Y = k == ybcjk ? random_tensor({nc, nb, nj, nk}, 22) : random_tensor({nc, nb, nk, nj}, 23);
      const Tensor Z0 = random_tensor({na, nb, ni, nj}, 24);
      Tensor logical;
      if (k == ycbkj) logical = einsum("acik,cbkj->abij", X, Y);
      if (k == ybcjk) logical = einsum("acik,cbjk->abij", X, Y);
      if (k == caki) logical = einsum("caki,cbkj->abij", X, Y);
      const double alpha = -0.75, beta = 1.25;
      // code_x 1 stores every X as its formula reads (X[c,a,k,i] c fastest).
      const Tensor Xst = stored(X, c[0]);
      // The formula above is evaluated on logical tensors, while the kernel sees records in the
      // storage its codes announce. Transposing the operands only here keeps a single expected
      // formula for all five rows.
      const Tensor got = run(stored(Z0, c[2]), Xst, stored(Y, c[1]), {}, [&] {
        if (k == ycbkj) sbcc_xacik_ycbkj(kZ, kX, kY, n, alpha, beta);
        if (k == ybcjk) sbcc_xacik_ybcjk(kZ, kX, kY, n, alpha, beta);
        if (k == caki) sbcc_xcaki_ycbkj(kZ, kX, kY, n, alpha, beta);
      });
      // The result is compared in its own storage, so the expected tensor is transposed as well.
      // For code -1 it has the shape 5, 4, 3, 2 instead of 4, 5, 3, 2.
      const Tensor want = stored(lin(beta, Z0, alpha, logical), c[2]);
      EXPECT_LT(max_abs_diff(got, want), 1e-13) << "kernel " << k << " codes " << c[0] << c[1] << c[2];
    }
  // beta = 0 never reads the result.
  const sbcc_ring_counts n{3, 2, 2, 4, 5, 3, 1, 1, 1};
  // The shapes follow from the counts above: X is a, c, i, k = 4, 3, 3, 2 and Y is c, b, k, j = 3,
  // 5, 2, 2.
  const Tensor X = random_tensor({4, 3, 3, 2}, 25), Y = random_tensor({3, 5, 2, 2}, 26);
  EXPECT_LT(max_abs_diff(run(garbage({4, 5, 3, 2}), X, Y, {}, [&] { sbcc_xacik_ycbkj(kZ, kX, kY, n, 2.0, 0.0); }),
                         scaled(2.0, einsum("acik,cbkj->abij", X, Y))),
            1e-13);
}

TEST(SpinBlockedKernelsMpi, UpdatesByReplicatedMatrices) {
  const Tensor X = random_tensor({va, vb, oa, ob}, 30), Z0 = random_tensor({va, vb, oa, ob}, 31);
  const Tensor Wa = random_tensor({va, va}, 32), Wb = random_tensor({vb, vb}, 33);
  const Tensor Wo = random_tensor({oa, oa}, 34), Wob = random_tensor({ob, ob}, 35);
  // W is a reference, so the matrices it names must outlive the case table. The change is the
  // complete added term with its factor alpha, and what names the case in a failure message.
  struct update_case {
    const char* what;
    const Tensor& W;
    std::function<void()> call;
    Tensor change;
  };
  // Mode 1 sums over the first index of W and mode -1 over the second. W is square, so the wrong
  // choice would still fit the shapes; only the unsymmetric random values tell the two apart. The
  // two occupied kernels have no such mode and sum over the first index.
  const update_case cases[] = {
      {"wca_xcqi mode 1", Wa, [&] { sbcc_wca_xcqi(kZ, kX, kW, vb, ob, va, -2.0, oa, 1); },
       scaled(-2.0, einsum("ca,cbji->abji", Wa, X))},
      {"wca_xcqi mode -1", Wa, [&] { sbcc_wca_xcqi(kZ, kX, kW, vb, ob, va, 0.5, oa, -1); },
       scaled(0.5, einsum("ac,cbji->abji", Wa, X))},
      {"xacji_wcb mode 1", Wb, [&] { sbcc_xacji_wcb(kZ, kX, kW, oa, ob, va, -1.0, vb, 1); },
       scaled(-1.0, einsum("acji,cb->abji", X, Wb))},
      {"xacji_wcb mode -1", Wb, [&] { sbcc_xacji_wcb(kZ, kX, kW, oa, ob, va, 3.0, vb, -1); },
       scaled(3.0, einsum("acji,bc->abji", X, Wb))},
      {"xabki_wkj", Wo, [&] { sbcc_xabki_wkj(kZ, kX, kW, oa, ob, va, -2.0, vb); },
       scaled(-2.0, einsum("abki,kj->abji", X, Wo))},
      {"xabkj_wji", Wob, [&] { sbcc_xabkj_wji(kZ, kX, kW, oa, ob, va, -1.0, vb); },
       scaled(-1.0, einsum("abkj,ji->abki", X, Wob))},
  };
  // Every case begins from the same Z0, which run does not modify, and must add its term to it
  // with weight one.
  for (const auto& c : cases)
    EXPECT_LT(max_abs_diff(run(Z0, X, {}, c.W, c.call), lin(1.0, Z0, 1.0, c.change)), 1e-13) << c.what;
}

// The singles kernels: outer products, one-index updates by singles and the
// reductions of pair records against singles onto replicated matrices.
TEST(SpinBlockedKernelsMpi, SinglesKernelsFollowTheirFormulas) {
  const Tensor Z0 = random_tensor({va, vb, oa, ob}, 40);
  const Tensor Va = random_tensor({va, oa}, 41), Wb = random_tensor({vb, ob}, 42);
  // Outer products, mixed (mode 1) and same spin (mode 0, V = W).
  EXPECT_LT(max_abs_diff(run_on_records({{kZ, Z0}, {kX, Va, false}, {kY, Wb, false}}, 0,
                                        [&] { sbcc_outer_singles(kZ, kX, kY, oa, ob, va, 2.0, 0.5, vb, 1); }),
                         lin(0.5, Z0, 2.0, einsum("aj,bi->abji", Va, Wb))),
            1e-13);
  const Tensor Sa = random_tensor({va, va, oa, oa}, 43);
  // In the same-spin form the kernel subtracts the product with a and b exchanged, giving V[a,j]
  // V[b,i] - V[b,j] V[a,i], which vanishes for a = b. Both factors are the same record, so kX is
  // put once and passed twice.
  const Tensor outer = einsum("aj,bi->abji", Va, Va);
  EXPECT_LT(max_abs_diff(run_on_records({{kZ, Sa}, {kX, Va, false}}, 0,
                                        [&] { sbcc_outer_singles(kZ, kX, kX, oa, oa, va, -1.0, 1.0, va, 0); }),
                         lin(1.0, Sa, -1.0, lin(1.0, outer, -1.0, einsum("baji->abji", outer)))),
            1e-13);
  // One-index updates by singles.
  const Tensor A = random_tensor({va, vb, va, ob}, 44), Ta = random_tensor({va, oa}, 45);
  // The four updates starting here each sum over a different range: alpha virtual (4 terms), beta
  // virtual (5), beta occupied (2) and alpha occupied (3). A kernel that takes its summation
  // length from the wrong spin therefore fails in at least one of them.
  EXPECT_LT(max_abs_diff(run(Z0, A, {}, Ta, [&] { sbcc_xabci_wcj(kZ, kX, kW, oa, ob, va, 2.0, vb); }),
                         lin(1.0, Z0, 2.0, einsum("abci,cj->abji", A, Ta))),
            1e-13);
  const Tensor Xb = random_tensor({vb, va, vb, oa}, 46), Tb = random_tensor({vb, ob}, 47);
  EXPECT_LT(max_abs_diff(run(Z0, Xb, {}, Tb, [&] { sbcc_xbacj_wci(kZ, kX, kW, oa, ob, va, -1.0, vb); }),
                         lin(1.0, Z0, -1.0, einsum("bacj,ci->abji", Xb, Tb))),
            1e-13);
  const Tensor Xk = random_tensor({va, ob, oa, ob}, 48);
  EXPECT_LT(max_abs_diff(run(Z0, Xk, {}, Tb, [&] { sbcc_xakji_wbk(kZ, kX, kW, oa, ob, va, -2.0, vb); }),
                         lin(1.0, Z0, -2.0, einsum("akji,bk->abji", Xk, Tb))),
            1e-13);
  // This operand is stored with the beta virtual first, while the result keeps the alpha virtual
  // first, so the kernel must reorder as well as contract.
  const Tensor Xw = random_tensor({vb, oa, ob, oa}, 49);
  EXPECT_LT(max_abs_diff(run(Z0, Xw, {}, Ta, [&] { sbcc_wak_xbkij(kZ, kX, kW, oa, ob, va, -1.0, vb); }),
                         lin(1.0, Z0, -1.0, einsum("ak,bkij->abji", Ta, Xw))),
            1e-13);
  // Reductions onto replicated matrices, beta = 0 over NaN and beta = 1.
  const Tensor R = random_tensor({va, vb, oa, ob}, 50);
  // Here the call takes beta as an argument, so one entry serves both the overwriting and the
  // accumulating run. The change is the bare contraction, as all entries use alpha = 1.
  struct reduction_case {
    const char* what;
    Tensor X, Y, Z0, change;
    std::function<void(double)> call;
  };
  const Tensor Ga = random_tensor({va, oa}, 51), Gb = random_tensor({vb, ob}, 52);
  const Tensor Xo = random_tensor({va, ob, oa, ob}, 53), Xv = random_tensor({va, vb, va, ob}, 54);
  const Tensor Yk = random_tensor({vb, va, ob, oa}, 55);
  // The mode -1 entry puts its X with the two virtual indices transposed but writes the expected
  // value with the untransposed Sa: the mode tells the kernel about the storage and does not alter
  // the formula.
  const reduction_case cases[] = {
      {"xabji_tbi", R, Tb, Ga, einsum("abji,bi->aj", R, Tb),
       [&](double beta) { sbcc_xabji_tbi(kX, kY, kZ, oa, ob, va, 1.0, beta, vb, 1); }},
      {"xabji_tbi mode -1", einsum("abji->baji", Sa), Va, Ga, einsum("abji,bi->aj", Sa, Va),
       [&](double beta) { sbcc_xabji_tbi(kX, kY, kZ, oa, oa, va, 1.0, beta, va, -1); }},
      {"xabij_tai", R, Ta, Gb, einsum("abij,ai->bj", R, Ta),
       [&](double beta) { sbcc_xabij_tai(kX, kY, kZ, oa, ob, va, 1.0, beta, vb, 1); }},
      {"xbijk_ybajk", Xo, R, Gb, einsum("bijk,bajk->ai", Xo, R),
       [&](double beta) { sbcc_xbijk_ybajk(kX, kY, kZ, oa, ob, va, 1.0, beta, vb); }},
      {"xbijk_yabkj", Xo, Yk, Gb, einsum("bijk,abkj->ai", Xo, Yk),
       [&](double beta) { sbcc_xbijk_yabkj(kX, kY, kZ, oa, ob, va, 1.0, beta, vb); }},
      {"xbcaj_ybcij", Xv, R, Ga, einsum("bcaj,bcij->ai", Xv, R),
       [&](double beta) { sbcc_xbcaj_ybcij(kX, kY, kZ, oa, ob, va, 1.0, beta, vb); }},
  };
  for (const auto& c : cases)
    for (double beta : {0.0, 1.0}) {
      const Tensor start = beta == 0.0 ? garbage(c.Z0.dims) : c.Z0;
      // The result is a replicated matrix. Y may be a singles matrix or a pair record, and its
      // number of indices decides: two means replicated, four means distributed.
      const Tensor got = run_on_records({{kZ, start, false}, {kX, c.X}, {kY, c.Y, c.Y.dims.size() == 4}},
                                        0, [&] { c.call(beta); });
      const Tensor want = beta == 0.0 ? c.change : lin(1.0, c.Z0, 1.0, c.change);
      EXPECT_LT(max_abs_diff(got, want), 1e-13) << c.what << " beta " << beta;
    }
}

// The further kernels of the CCSD residual, each against its formula.
TEST(SpinBlockedKernelsMpi, CoupledClusterKernelsFollowTheirFormulas) {
  // Unlike the tables above, this one stores the whole expected result, because some kernels
  // overwrite, some accumulate and some take a beta. A garbage start marks an entry whose kernel
  // must not read its result.
  struct kernel_case {
    const char* what;
    Tensor Z0;         // the result before the call (NaN: not read)
    std::vector<rec_arg> operands;
    std::function<void()> call;
    Tensor want;
  };
  const Tensor Xv = random_tensor({va, vb, va, ob}, 60), Yp = random_tensor({va, vb, oa, ob}, 61);
  const Tensor Xo1 = random_tensor({vb, oa, ob, oa}, 62), Yo1 = random_tensor({vb, va, ob, oa}, 63);
  const Tensor Xo2 = random_tensor({vb, oa, ob, oa}, 64);
  const Tensor Xo3 = random_tensor({va, ob, oa, ob}, 65), Ya = random_tensor({va, va, oa, oa}, 66);
  const Tensor Z3 = random_tensor({va, ob, oa, ob}, 67), Z4 = random_tensor({va, oa, oa, oa}, 68);
  const Tensor Xc = random_tensor({va, vb, va, ob}, 69), Xc2 = random_tensor({vb, va, va, ob}, 70);
  const Tensor Tb = random_tensor({vb, ob}, 71), Ta = random_tensor({va, oa}, 72);
  // An alpha occupied index on a beta virtual one, which is no ordinary singles block. It gives
  // the mode 1 case of xcxyi_wcj different counts for j and i (3 and 2), so exchanging the two
  // would not fit the result.
  const Tensor Twb = random_tensor({vb, oa}, 92);
  const Tensor Xk = random_tensor({va, ob, oa, ob}, 73), Xq = random_tensor({vb, oa, ob, oa}, 74);
  const Tensor Q0 = random_tensor({oa, ob, oa, ob}, 75), G0 = random_tensor({va, vb, oa, ob}, 76);
  const Tensor Xr = random_tensor({va, vb, oa, ob}, 77);
  // In xcxyi_wcj the mode says whether the summed index c is the first (1) or the second (-1)
  // index of X; the result has the order y, x, j, i both times. In the two-sided kernels kW is the
  // alpha matrix and kY the beta one, and exchanging them would break the shapes.
  const kernel_case cases[] = {
      {"xbcak_ybcij", garbage({va, ob, oa, ob}), {{kX, Xv}, {kY, Yp}},
       [&] { sbcc_xbcak_ybcij(kZ, kX, kY, oa, ob, va, 2.0, vb); },
       scaled(2.0, einsum("bcak,bcij->akij", Xv, Yp))},
      {"xbilk_ybalj", Z4, {{kX, Xo1}, {kY, random_tensor({vb, va, ob, oa}, 78)}},
       [&] { sbcc_xbilk_ybalj(kZ, kX, kY, oa, oa, ob, 1.0, 0.5, va, vb); }, Tensor()},
      {"xbikl_yablj", Z3, {{kX, Xo2}, {kY, random_tensor({va, vb, oa, ob}, 79)}},
       [&] { sbcc_xbikl_yablj(kZ, kX, kY, oa, ob, oa, -1.0, 1.0, va, vb); }, Tensor()},
      {"xbjlk_yabil", Z3, {{kX, Xo3}, {kY, Ya}},
       [&] { sbcc_xbjlk_yabil(kZ, kX, kY, oa, ob, oa, -1.0, 1.0, va, va); },
       lin(1.0, Z3, -1.0, einsum("bjlk,abil->akij", Xo3, Ya))},
      {"xcxyi_wcj mode 1", garbage({va, va, oa, ob}), {{kX, Xc2}, {kW, Twb, false}},
       [&] { sbcc_xcxyi_wcj(kZ, kX, kW, oa, ob, va, va, vb, 1); },
       einsum("cxyi,cj->yxji", Xc2, Twb)},
      {"xcxyi_wcj mode -1", garbage({va, va, ob, ob}), {{kX, Xc}, {kW, Tb, false}},
       [&] { sbcc_xcxyi_wcj(kZ, kX, kW, ob, ob, va, va, vb, -1); },
       einsum("xcyi,cj->yxji", Xc, Tb)},
      {"wak_xalji", garbage({oa, ob, oa, ob}), {{kX, Xk}, {kW, Ta, false}},
       [&] { sbcc_wak_xalji(kZ, kX, kW, oa, ob, va, 1.5); }, scaled(1.5, einsum("ak,alji->klji", Ta, Xk))},
      {"xakij_wal", Q0, {{kX, Xq}, {kW, Tb, false}},
       [&] { sbcc_xakij_wal(kZ, kX, kW, oa, ob, vb, 1.0); },
       lin(1.0, Q0, 1.0, einsum("akij,al->klji", Xq, Tb))},
      {"vxw_two_sided", garbage({oa, ob, oa, ob}), {{kX, Xr}, {kW, Ta, false}, {kY, Tb, false}},
       [&] { sbcc_vxw_two_sided(kZ, kX, kW, kY, oa, ob, va, vb); },
       einsum("ck,cdji,dl->klji", Ta, Xr, Tb)},
      {"vw_xklij", G0, {{kX, Q0}, {kW, Ta, false}, {kY, Tb, false}},
       [&] { sbcc_vw_xklij(kZ, kX, kW, kY, oa, ob, -2.0, va, vb); },
       lin(1.0, G0, -2.0, einsum("ai,bj,klij->abkl", Ta, Tb, Q0))},
  };
  for (const auto& c : cases) {
    // Two entries create their Y inside the table and leave the expected value empty, so it is
    // built here from the operands, X first and Y second. They are found by their label: renaming
    // one in the table without changing it here would leave an empty tensor to compare with. The
    // first has beta = 0.5, the second 1.
    Tensor want = c.want;
    if (std::string(c.what) == "xbilk_ybalj")
      want = lin(0.5, c.Z0, 1.0, einsum("bilk,balj->akij", c.operands[0].value, c.operands[1].value));
    if (std::string(c.what) == "xbikl_yablj")
      want = lin(1.0, c.Z0, -1.0, einsum("bikl,ablj->akij", c.operands[0].value, c.operands[1].value));
    std::vector<rec_arg> args{{kZ, c.Z0}};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    EXPECT_LT(max_abs_diff(run_on_records(args, 0, c.call), want), 1e-13) << c.what;
  }
  // Reductions onto replicated matrices.
  struct reduction_case {
    // Y needs its own flag here because the traces have no second operand at all; for them the
    // flag is never looked at.
    const char* what;
    Tensor X, Y, Z0, change;
    bool y_distributed;
    std::function<void(double)> call;
  };
  const Tensor Rb = random_tensor({va, vb, oa, ob}, 80), Rc = random_tensor({va, vb, oa, ob}, 81);
  const Tensor Oq = random_tensor({va, ob, oa, ob}, 82), Oo = random_tensor({oa, ob, oa, ob}, 83);
  // With mode -1 xacij_ybcij sums over the first virtual index instead of the second, so its
  // counts are passed the other way round, vb for the result and va for the sum. The traces sum
  // over one repeated index: an element of trace_xaibi has two terms (ob) and one of trace_xjcji
  // three (oa).
  const reduction_case reductions[] = {
      {"xabik_yabjk", Rb, Rc, random_tensor({oa, oa}, 84), einsum("abik,abjk->ij", Rb, Rc), true,
       [&](double beta) { sbcc_xabik_yabjk(kX, kY, kZ, oa, ob, va, 1.0, beta, vb); }},
      {"xabki_yabkj", Rb, Rc, random_tensor({ob, ob}, 85), einsum("abki,abkj->ij", Rb, Rc), true,
       [&](double beta) { sbcc_xabki_yabkj(kX, kY, kZ, oa, ob, va, 1.0, beta, vb); }},
      {"xacij_ybcij", Rb, Rc, random_tensor({va, va}, 86), einsum("acij,bcij->ab", Rb, Rc), true,
       [&](double beta) { sbcc_xacij_ybcij(kX, kY, kZ, oa, ob, va, 1.0, beta, vb, 1); }},
      {"xacij_ybcij mode -1", Rb, Rc, random_tensor({vb, vb}, 87), einsum("caij,cbij->ab", Rb, Rc), true,
       [&](double beta) { sbcc_xacij_ybcij(kX, kY, kZ, oa, ob, vb, 1.0, beta, va, -1); }},
      {"xakji_vaj", Oq, Ta, random_tensor({ob, ob}, 88), einsum("akji,aj->ik", Oq, Ta), false,
       [&](double beta) { sbcc_xakji_vaj(kX, kY, kZ, oa, ob, va, 1.0, beta, -1); }},
      {"trace_xaiji", Oq, Tensor(), random_tensor({va, oa}, 89), einsum("aiji->aj", Oq), false,
       [&](double beta) { sbcc_trace_xaiji(kX, kZ, oa, ob, va, 1.0, beta); }},
      {"trace_xaibi", Oo, Tensor(), random_tensor({oa, oa}, 90), einsum("aibi->ab", Oo), false,
       [&](double beta) { sbcc_trace_xaibi(kX, kZ, oa, ob, 1.0, beta); }},
      {"trace_xjcji", Oo, Tensor(), random_tensor({ob, ob}, 91), einsum("jcji->ci", Oo), false,
       [&](double beta) { sbcc_trace_xjcji(kX, kZ, oa, ob, 1.0, beta); }},
  };
  for (const auto& c : reductions)
    for (double beta : {0.0, 1.0}) {
      std::vector<rec_arg> args{{kZ, beta == 0.0 ? garbage(c.Z0.dims) : c.Z0, false}, {kX, c.X}};
      // The traces carry an empty Y, for which no record may be put.
      if (!c.Y.v.empty()) args.push_back({kY, c.Y, c.y_distributed});
      const Tensor want = beta == 0.0 ? c.change : lin(1.0, c.Z0, 1.0, c.change);
      EXPECT_LT(max_abs_diff(run_on_records(args, 0, [&] { c.call(beta); }), want), 1e-13)
          << c.what << " beta " << beta;
    }
}

// The further kernels of the E1(CCSD) residual, each against its formula
// with mixed counts (distributed results accumulate; replicated results
// accumulate or take beta).
TEST(SpinBlockedKernelsMpi, ResponseKernelsFollowTheirFormulas) {
  // The table mixes pair records and singles as results, so each entry states how its result is
  // stored. The kernels add to the start, and change holds the added term including alpha.
  struct kernel_case {
    const char* what;
    Tensor Z0;
    bool z_distributed;
    std::vector<rec_arg> operands;
    std::function<void()> call;
    Tensor change;
  };
  // Shortens the declarations below. Each tensor gets its own seed, so exchanging two operands of
  // equal shape changes the result.
  auto r = [](std::vector<int> d, unsigned seed) { return random_tensor(std::move(d), seed); };
  const Tensor Xabck = r({va, vb, va, ob}, 101), Yckij = r({va, ob, oa, ob}, 102);
  const Tensor Xback = r({vb, va, vb, oa}, 103), Yckji = r({vb, oa, ob, oa}, 104);
  const Tensor Xalik = r({va, ob, oa, ob}, 105), Ybkjl = r({vb, ob, ob, ob}, 106);
  const Tensor Xalki = r({vb, oa, ob, oa}, 107), Ybklj = r({va, ob, oa, ob}, 108);
  const Tensor Xklij = r({oa, ob, oa, ob}, 109), Yabkl = r({va, vb, oa, ob}, 110);
  const Tensor Xabcj = r({va, vb, va, ob}, 111), Ycbij = r({va, vb, oa, ob}, 112);
  const Tensor Xbacj = r({vb, va, vb, oa}, 113), Ycbij2 = r({vb, vb, oa, oa}, 114);
  const Tensor Xakji = r({va, ob, oa, ob}, 115), Wob = r({ob, ob}, 116);
  // One block in the order alpha, beta, alpha, beta serves both spins. The kernels with an alpha
  // result read it as i, j, k, l or k, l, i, j, those with a beta result as j, i, l, k or l, k, j,
  // i, so no separate beta-first block is needed.
  const Tensor Yijkl = r({oa, ob, oa, ob}, 117);
  const Tensor Xajkl2 = r({vb, oa, ob, oa}, 118);
  const Tensor Xkaji = r({vb, va, vb, oa}, 119), Wvb = r({vb, vb}, 120);
  const Tensor Xbjik = r({va, ob, oa, ob}, 121), Yabjk = r({va, va, ob, ob}, 122);
  const Tensor Xbjki = r({vb, oa, ob, oa}, 123), Yabjk2 = r({va, vb, oa, ob}, 124);
  const Tensor Zp = r({va, vb, oa, ob}, 125), Zq = r({va, vb, oa, ob}, 126);
  const Tensor Za = r({va, oa}, 127), Zb = r({vb, ob}, 128);
  // The calls with a beta result pass their counts in the order ob, oa, vb, so the first count
  // belongs to the spin of the result. Where a kernel takes a beta, the table passes 1.0, which
  // lets it share the accumulating check of the others.
  const kernel_case cases[] = {
      {"xabck_yckij", Zp, true, {{kX, Xabck}, {kY, Yckij}},
       [&] { sbcc_xabck_yckij(kZ, kX, kY, oa, ob, va, -1.0, vb); },
       scaled(-1.0, einsum("abck,ckij->abij", Xabck, Yckij))},
      {"xback_yckji", Zp, true, {{kX, Xback}, {kY, Yckji}},
       [&] { sbcc_xback_yckji(kZ, kX, kY, oa, ob, va, 0.5, vb); },
       scaled(0.5, einsum("back,ckji->abij", Xback, Yckji))},
      {"xalik_ybkjl", Zp, true, {{kX, Xalik}, {kY, Ybkjl}},
       [&] { sbcc_xalik_ybkjl(kZ, kX, kY, oa, ob, ob, -4.0, va, vb); },
       scaled(-4.0, einsum("alik,bkjl->abij", Xalik, Ybkjl))},
      {"xalki_ybklj", Zq, true, {{kX, Xalki}, {kY, Ybklj}},
       [&] { sbcc_xalki_ybklj(kZ, kX, kY, oa, ob, va, 1.5, vb); },
       scaled(1.5, einsum("alki,bklj->baij", Xalki, Ybklj))},
      {"xklij_yabkl", Zp, true, {{kX, Xklij}, {kY, Yabkl}},
       [&] { sbcc_xklij_yabkl(kZ, kX, kY, oa, ob, va, 0.7, vb); },
       scaled(0.7, einsum("klij,abkl->abij", Xklij, Yabkl))},
      {"xabcj_ycbij", Za, false, {{kX, Xabcj}, {kY, Ycbij}},
       [&] { sbcc_xabcj_ycbij(kX, kY, kZ, oa, ob, va, 1.0, vb, va, 1); },
       einsum("abcj,cbij->ai", Xabcj, Ycbij)},
      {"xabcj_ycbij mode -1", Za, false, {{kX, Xbacj}, {kY, Ycbij2}},
       [&] { sbcc_xabcj_ycbij(kX, kY, kZ, oa, oa, va, -1.0, vb, vb, -1); },
       scaled(-1.0, einsum("bacj,cbij->ai", Xbacj, Ycbij2))},
      {"xakji_wki", Za, false, {{kX, Xakji}, {kW, Wob, false}},
       [&] { sbcc_xakji_wki(kX, kW, kZ, oa, ob, va, -0.5); },
       scaled(-0.5, einsum("akji,ki->aj", Xakji, Wob))},
      {"xajkl_yijkl", Za, false, {{kX, Xakji}, {kY, Yijkl}},
       [&] { sbcc_xajkl_yijkl(kX, kY, kZ, oa, ob, va, 0.5); },
       scaled(0.5, einsum("ajkl,ijkl->ai", Xakji, Yijkl))},
      {"xajkl_yjilk", Zb, false, {{kX, Xajkl2}, {kY, Yijkl}},
       [&] { sbcc_xajkl_yjilk(kX, kY, kZ, ob, oa, vb, 0.5); },
       scaled(0.5, einsum("ajkl,jilk->ai", Xajkl2, Yijkl))},
      {"xajkl_yklij", Za, false, {{kX, Xakji}, {kY, Yijkl}},
       [&] { sbcc_xajkl_yklij(kX, kY, kZ, oa, ob, va, -2.0, 1.0); },
       scaled(-2.0, einsum("ajkl,klij->ai", Xakji, Yijkl))},
      {"xajkl_ylkji", Zb, false, {{kX, Xajkl2}, {kY, Yijkl}},
       [&] { sbcc_xajkl_ylkji(kX, kY, kZ, ob, oa, vb, -2.0, 1.0); },
       scaled(-2.0, einsum("ajkl,lkji->ai", Xajkl2, Yijkl))},
      {"xkaji_wjk", Za, false, {{kX, Xkaji}, {kW, Wvb, false}},
       [&] { sbcc_xkaji_wjk(kX, kW, kZ, oa, vb, va, 0.5); },
       scaled(0.5, einsum("kaji,jk->ai", Xkaji, Wvb))},
      {"xbjik_yabjk", Za, false, {{kX, Xbjik}, {kY, Yabjk}},
       [&] { sbcc_xbjik_yabjk(kX, kY, kZ, oa, ob, va, 1.0); },
       einsum("bjik,abjk->ai", Xbjik, Yabjk)},
      {"xbjki_yabjk", Za, false, {{kX, Xbjki}, {kY, Yabjk2}},
       [&] { sbcc_xbjki_yabjk(kX, kY, kZ, oa, ob, va, -1.0, vb); },
       scaled(-1.0, einsum("bjki,abjk->ai", Xbjki, Yabjk2))},
  };
  for (const auto& c : cases) {
    std::vector<rec_arg> args{{kZ, c.Z0, c.z_distributed}};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    // One expectation fits both kinds of result: the unchanged start plus the term of the entry.
    EXPECT_LT(max_abs_diff(run_on_records(args, 0, c.call), lin(1.0, c.Z0, 1.0, c.change)), 1e-13)
        << c.what;
  }
  // beta = 0 of the two beta kernels never reads the result.
  EXPECT_LT(max_abs_diff(run_on_records({{kZ, garbage({va, oa}), false}, {kX, Xakji}, {kY, Yijkl}}, 0,
                                        [&] { sbcc_xajkl_yklij(kX, kY, kZ, oa, ob, va, 1.0, 0.0); }),
                         einsum("ajkl,klij->ai", Xakji, Yijkl)),
            1e-13);
  // The same check for the beta-spin partner, with the counts exchanged and the four-occupied
  // block read in its reversed order.
  EXPECT_LT(max_abs_diff(run_on_records({{kZ, garbage({vb, ob}), false}, {kX, Xajkl2}, {kY, Yijkl}}, 0,
                                        [&] { sbcc_xajkl_ylkji(kX, kY, kZ, ob, oa, vb, 1.0, 0.0); }),
                         einsum("ajkl,lkji->ai", Xajkl2, Yijkl)),
            1e-13);
}

// The further kernels of the CCSD densities, each against its formula with
// mixed counts.
TEST(SpinBlockedKernelsMpi, DensityKernelsFollowTheirFormulas) {
  // No storage flag is needed for the result here: all of these kernels write four-index records,
  // which are distributed, and only the matrices among the operands are replicated.
  struct kernel_case {
    const char* what;
    Tensor Z0;
    std::vector<rec_arg> operands;
    std::function<void()> call;
    Tensor change;
  };
  auto r = [](std::vector<int> d, unsigned seed) { return random_tensor(std::move(d), seed); };
  const Tensor Aab = r({va, vb, oa, ob}, 131), Q3ab = r({va, ob, oa, ob}, 132);
  const Tensor Gvvvo = r({va, vb, va, ob}, 133);
  // Wvv and the occupied Woo below are square and not symmetric, so a kernel that reads one of
  // them transposed still fits the shapes but gives other numbers.
  const Tensor Wvv = r({va, va}, 134), T1b = r({vb, ob}, 135), T1a = r({va, oa}, 136);
  const Tensor Woo = r({ob, ob}, 137), Gvooo = r({va, ob, oa, ob}, 138);
  const Tensor Rbbaa = r({vb, va, ob, oa}, 139), Rabab = r({va, va, ob, ob}, 140);
  const Tensor Raabb = r({va, vb, oa, ob}, 141), Q4ab = r({oa, ob, oa, ob}, 142);
  const Tensor Gvvvo2 = r({va, va, va, oa}, 143);
  // The last two arguments of outer_wyj_vxi are independent: the first says whether W is read as
  // [y,j] (1) or [j,y] (-1), the second whether the result is stored as y, x (1) or x, y (-1). In
  // wak_xjbki the last argument likewise gives only the order of the first two result indices.
  const kernel_case cases[] = {
      {"xabjk_ycijk", Gvvvo, {{kX, Aab}, {kY, Q3ab}},
       [&] { sbcc_xabjk_ycijk(kZ, kX, kY, oa, ob, va, -1.0, vb); },
       scaled(-1.0, einsum("abjk,cijk->abci", Aab, Q3ab))},
      {"outer_wyj_vxi code 1", Gvvvo, {{kW, Wvv, false}, {kX, T1b, false}},
       [&] { sbcc_outer_wyj_vxi(kZ, kW, kX, ob, va, vb, 0.5, -1, 1); },
       scaled(0.5, einsum("jy,xi->yxji", Wvv, T1b))},
      {"outer_wyj_vxi code -1", Gvvvo2, {{kW, Wvv, false}, {kX, T1a, false}},
       [&] { sbcc_outer_wyj_vxi(kZ, kW, kX, oa, va, va, -0.25, 1, -1); },
       scaled(-0.25, einsum("yj,xi->xyji", Wvv, T1a))},
      {"outer_vaj_wyi", Gvooo, {{kX, T1a, false}, {kW, Woo, false}},
       [&] { sbcc_outer_vaj_wyi(kZ, kX, kW, oa, ob, va, -0.5, 1); },
       scaled(-0.5, einsum("aj,yi->ayji", T1a, Woo))},
      {"outer_vaj_wyi mode -1", r({va, oa, oa, oa}, 144), {{kX, T1a, false}, {kW, r({oa, oa}, 145), false}},
       [&] { sbcc_outer_vaj_wyi(kZ, kX, kW, oa, oa, va, 0.25, -1); }, Tensor()},
      {"xcpqj_wci", Gvooo, {{kX, Rbbaa}, {kW, T1b, false}},
       [&] { sbcc_xcpqj_wci(kZ, kX, kW, oa, ob, va, -1.0, vb); },
       scaled(-1.0, einsum("cpqj,ci->pqji", Rbbaa, T1b))},
      {"xcpqi_wcj", Gvooo, {{kX, Rabab}, {kW, T1a, false}},
       [&] { sbcc_xcpqi_wcj(kZ, kX, kW, oa, ob, va, 1.0, va); },
       einsum("cpqi,cj->pqji", Rabab, T1a)},
      {"wak_xjbki code 1", Gvvvo, {{kX, Raabb}, {kW, T1a, false}},
       [&] { sbcc_wak_xjbki(kZ, kX, kW, oa, ob, va, 1.0, 1.0, vb, va, 1); },
       einsum("ak,jbki->abji", T1a, Raabb)},
      {"wak_xjbki code -1", Gvvvo, {{kX, Rabab}, {kW, T1b, false}},
       [&] { sbcc_wak_xjbki(kZ, kX, kW, ob, ob, vb, -1.0, 1.0, va, va, -1); },
       scaled(-1.0, einsum("ak,jbki->baji", T1b, Rabab))},
      {"wak_xklji", Gvooo, {{kX, Q4ab}, {kW, T1a, false}},
       [&] { sbcc_wak_xklji(kZ, kX, kW, oa, ob, va, 0.5); },
       scaled(0.5, einsum("ak,klji->alji", T1a, Q4ab))},
  };
  for (const auto& c : cases) {
    // The mode -1 entry of outer_vaj_wyi creates its W inside the table, so its term is formed
    // here from the stored operands. This mode exchanges the occupied indices: V[a,i] W[y,j]
    // instead of V[a,j] W[y,i].
    Tensor change = c.change;
    if (std::string(c.what) == "outer_vaj_wyi mode -1")
      change = scaled(0.25, einsum("ai,yj->ayji", c.operands[0].value, c.operands[1].value));
    std::vector<rec_arg> args{{kZ, c.Z0}};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    // wak_xjbki is the one kernel in this table that takes a beta; its entries pass 1.0 so that
    // the start is kept here as for the others.
    EXPECT_LT(max_abs_diff(run_on_records(args, 0, c.call), lin(1.0, c.Z0, 1.0, change)), 1e-13)
        << c.what;
  }
  // beta = 0 of sbcc_wak_xjbki never reads the result.
  EXPECT_LT(max_abs_diff(run_on_records({{kZ, garbage({va, vb, va, ob})}, {kX, Raabb}, {kW, T1a, false}}, 0,
                                        [&] { sbcc_wak_xjbki(kZ, kX, kW, oa, ob, va, 2.0, 0.0, vb, va, 1); }),
                         scaled(2.0, einsum("ak,jbki->abji", T1a, Raabb))),
            1e-13);
}

} // namespace
}  // namespace contraction_kernels_mpi_test
} // namespace talvero::spin_blocked_kernel_tests
