// The kernels that build distributed intermediates on any process count,
// each against its dense formula on random records (n_o = 3, n_v = 4), with
// the replicated operands on the master and results added to, scaled or
// overwritten as each kernel states.
#include "correlation/cc_kernels/intermediate_kernels.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvero::intermediate_kernels_tests {
namespace intermediate_kernels_mpi_test {
namespace {

using namespace test::cc;

// The two extents differ, so a kernel that mixes up an occupied and a virtual extent cannot match
// the dense result by luck. Indices of equal extent can still be confused, and only the random
// contents tell those apart.
constexpr int no = 3, nv = 4;
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kV = rec::test::t_V;
constexpr const char* kZ = rec::test::t_Z;

// Operands in kX, kY (and kV), distributed unless marked; the result kZ is
// distributed.
struct kernel_case {
  std::string what;
  // The record names stored here must be the ones that `call` passes to the kernel; nothing else
  // ties the two together.
  rec_arg x, y;
  // Start contents of kZ, which also fix its shape. A kernel that adds gets a random tensor that
  // reappears in `expect`; one that overwrites gets `garbage`, which `expect` leaves out, so any
  // old contents that survive show up as a difference.
  Tensor z0;
  // Run later by run_cases, after the loops that built the case have ended, so the lambdas capture
  // factors and modes by value. Capturing a loop variable by reference would leave it dangling.
  std::function<void()> call;
  Tensor expect;
};

void run_cases(const std::vector<kernel_case>& cases) {
  for (const auto& c : cases) {
    // The 2 selects the third record of the list, kZ, as the one to read back after the call.
    const Tensor got = run_on_records({c.x, c.y, {kZ, c.z0}}, 2, c.call);
    EXPECT_LT(max_abs_diff(got, c.expect), 1e-12) << c.what;
  }
}

Tensor rnd(std::vector<int> dims, unsigned seed) { return random_tensor(std::move(dims), seed); }
// Relabels indices: from "aij" to "aji", element (0, 1, 2) of the result is X(0, 2, 1). `spin`
// combines this with X itself, so the two exchanged indices must have equal extent, and its `to`
// string is the labelling to use for the result in the einsum that follows.
Tensor exchange(const Tensor& X, const char* from, const char* to) {
  return einsum(std::string(from) + "->" + to, X);
}
// 2X - X with two indices exchanged.
Tensor spin(const Tensor& X, const char* from, const char* to) { return lin(2.0, X, -1.0, exchange(X, from, to)); }

TEST(IntermediateKernelsMpi, PairAndThreeVirtualIntermediates) {
  const double al = 0.45, beta = -0.7;
  const Tensor X3 = rnd({nv, nv, nv, no}, 1), D = rnd({nv, nv, no, no}, 2), T1 = rnd({nv, no}, 3);
  const Tensor U1 = rnd({nv, no}, 4), Vvv = rnd({nv, nv}, 5), Zd = rnd({nv, nv, no, no}, 6);
  // Zd, Zh and Zt are start contents for results with two, one and three virtual indices; H is an
  // operand.
  const Tensor Zh = rnd({nv, no, no, no}, 7), Zt = rnd({nv, nv, nv, no}, 8), H = rnd({nv, no, no, no}, 9);
  // The first four kernels add al times the product to kZ; xabci_yal overwrites and takes no
  // factor. Its mode chooses which virtual index of X is summed with T1: the first for 1, the
  // second for -1. Both have extent nv, so only the values reveal a mix-up. In the xabkj_ybi and
  // xabij_ybk cases the last index of X becomes the second of Z, so each last-index slice of Z
  // needs every slice of X.
  std::vector<kernel_case> cases = {
      {"xabcj_yci", {kX, X3}, {kY, T1, false}, Zd, [=] { dcc_make_xabcj_yci(kZ, kX, kY, no, nv, al); },
       lin(1.0, Zd, al, einsum("abcj,ci->abij", X3, T1))},
      {"xabkj_ybi", {kX, D}, {kY, T1, false}, Zh, [=] { dcc_make_xabkj_ybi(kZ, kX, kY, no, nv, al); },
       lin(1.0, Zh, al, einsum("abkj,bi->ajki", D, T1))},
      {"xabij_ybk", {kX, D}, {kY, T1, false}, Zh, [=] { dcc_make_xabij_ybk(kZ, kX, kY, no, nv, al); },
       lin(1.0, Zh, al, einsum("abij,bk->ajki", D, T1))},
      {"xakji_ybk", {kX, H}, {kY, T1, false}, Zd, [=] { dcc_make_xakji_ybk(kZ, kX, kY, no, nv, al); },
       lin(1.0, Zd, al, einsum("akji,bk->abji", H, T1))},
      {"xabci_yal", {kX, Zt}, {kY, T1, false}, garbage(Zd.dims), [] { dcc_make_xabci_yal(kZ, kX, kY, no, nv, 1); },
       einsum("abci,al->cbli", Zt, T1)},
      {"xabci_yal mode -1", {kX, Zt}, {kY, T1, false}, garbage(Zd.dims),
       [] { dcc_make_xabci_yal(kZ, kX, kY, no, nv, -1); }, einsum("baci,al->cbli", Zt, T1)},
  };
  // Zero is a case of its own: the result is then al t alone, while beta = -0.7 gives -0.7 Z0 +
  // 0.45 t. `st` and `ex` must branch alike, or the start contents and the expected value no
  // longer belong together.
  for (double b : {0.0, beta}) {
    const std::string w = " beta " + std::to_string(b);
    auto st = [&](const Tensor& Z0) { return b == 0.0 ? garbage(Z0.dims) : Z0; };
    auto ex = [&](const Tensor& Z0, const Tensor& t) { return b == 0.0 ? scaled(al, t) : lin(b, Z0, al, t); };
    // kX holds the plain D in both modes; for -2 the kernel itself has to form the combination
    // that `tilde` gives here.
    for (int mode : {1, -2})
      cases.push_back({"xabji_ybk mode " + std::to_string(mode) + w, {kX, D}, {kY, T1, false}, st(Zh),
                       [=] { dcc_make_xabji_ybk(kZ, kX, kY, no, nv, mode, al, b); },
                       ex(Zh, einsum("abji,bk->akji", mode == -2 ? tilde(D) : D, T1))});
    // No mode here: the expected value uses tilde(D) throughout, although the record holds plain
    // D.
    cases.push_back({"xabji_ycj" + w, {kX, D}, {kY, T1, false}, st(Zt),
                     [=] { dcc_make_xabji_ycj(kZ, kX, kY, no, nv, al, b); },
                     ex(Zt, einsum("abji,cj->abci", tilde(D), T1))});
    // For xaj_ybi, code -1 is the code 1 result with the two occupied indices exchanged. For
    // xbkij_yaj it exchanges the first two virtual indices a and b instead; there k labels a
    // virtual index, unlike in most formulas nearby.
    for (int code : {1, -1}) {
      const std::string c = " code " + std::to_string(code) + w;
      cases.push_back({"xaj_ybi" + c, {kX, T1, false}, {kY, U1, false}, st(Zd),
                       [=] { dcc_make_xaj_ybi(kZ, kX, kY, no, nv, code, al, b); },
                       ex(Zd, code == 1 ? lin(1.0, einsum("aj,bi->abji", T1, U1), 1.0, einsum("aj,bi->abji", U1, T1))
                                        : lin(1.0, einsum("ai,bj->abji", U1, T1), 1.0, einsum("ai,bj->abji", T1, U1)))});
      cases.push_back({"xbkij_yaj" + c, {kX, D}, {kY, T1, false}, st(Zt),
                       [=] { dcc_make_xbkij_yaj(kZ, kX, kY, no, nv, code, al, b); },
                       ex(Zt, code == 1 ? einsum("aj,bkij->abki", T1, D) : einsum("akij,bj->abki", D, T1))});
    }
  }
  // The mode transposes the matrix, and the code decides whether it carries indices a,c or b,c of
  // the result, with T1 on the remaining virtual index. Vvv is random and not symmetric, so a
  // missed transposition changes the values.
  for (int mode : {1, -1})
    for (int code : {1, -1}) {
      const Tensor Xm = mode == -1 ? swap01(Vvv) : Vvv;
      cases.push_back({"xac_ybi mode " + std::to_string(mode) + " code " + std::to_string(code), {kX, Vvv, false},
                       {kY, T1, false}, Zt, [=] { dcc_make_xac_ybi(kZ, kX, kY, no, nv, mode, al, code); },
                       lin(1.0, Zt, al, code == 1 ? einsum("ac,bi->abci", Xm, T1) : einsum("ai,bc->abci", T1, Xm))});
    }
  run_cases(cases);
}

TEST(IntermediateKernelsMpi, OccupiedIntermediates) {
  const double al = -0.9, beta = 0.6;
  const Tensor D = rnd({nv, nv, no, no}, 10), A = rnd({nv, no, no}, 11), B = rnd({nv, no, no}, 12);
  const Tensor H = rnd({nv, no, no, no}, 13), O = rnd({no, no, no, no}, 14), T1 = rnd({nv, no}, 15);
  const Tensor U1 = rnd({nv, no}, 16), Too = rnd({no, no}, 17), q = rnd({no}, 18);
  const Tensor Z3 = rnd({nv, no, no}, 19), Zh = rnd({nv, no, no, no}, 20), Zd = rnd({nv, nv, no, no}, 21);
  const Tensor X3 = rnd({nv, nv, nv, no}, 22);
  // Kernels called without al have a fixed factor, +1 or -1, as the expected values show. Those
  // started from `garbage` overwrite; the others add. Where `spin` appears, the record still holds
  // the plain tensor and the kernel forms 2X minus the exchanged X. In the xak_yklji case kY is
  // passed before kX, because that kernel takes the distributed four-index operand first.
  std::vector<kernel_case> cases = {
      {"xabkj_ybji", {kX, D}, {kY, A}, Z3, [] { dcc_make_xabkj_ybji(kZ, kX, kY, no, nv); },
       lin(1.0, Z3, 1.0, einsum("abkj,bji->aki", D, spin(A, "bij", "bji")))},
      {"xablj_yblk", {kX, D}, {kY, A}, Z3, [] { dcc_make_xablj_yblk(kZ, kX, kY, no, nv); },
       lin(1.0, Z3, -1.0, einsum("ablj,blk->ajk", D, A))},
      {"xabji_ybkj", {kX, D}, {kY, A}, Z3, [] { dcc_make_xabji_ybkj(kZ, kX, kY, no, nv); },
       lin(1.0, Z3, -1.0, einsum("abji,bkj->aki", D, A))},
      {"xaji_yalk", {kX, A}, {kY, B}, garbage(O.dims), [=] { dcc_make_xaji_yalk(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("aji,alk->jilk", spin(A, "aij", "aji"), B))},
      {"xakl_ybjl", {kX, A}, {kY, B}, garbage(Zd.dims), [=] { dcc_make_xakl_ybjl(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("akl,bjl->abkj", spin(A, "alk", "akl"), spin(B, "blj", "bjl")))},
      {"xalji_yak", {kX, H}, {kY, T1, false}, garbage(O.dims), [=] { dcc_make_xalji_yak(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("alji,ak->klji", H, T1))},
      {"xalk_yj", {kX, A}, {kY, q, false}, garbage(Zh.dims), [=] { dcc_make_xalk_yj(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("alk,j->ajlk", spin(A, "akl", "alk"), q))},
      {"xbjk_yaik", {kX, A}, {kY, B}, garbage(Zd.dims), [=] { dcc_make_xbjk_yaik(kZ, kX, kY, no, nv, al); },
       scaled(al, lin(1.0, einsum("aik,bjk->abji", spin(B, "aki", "aik"), A),
                      1.0, einsum("aki,bkj->abji", spin(B, "aik", "aki"), A)))},
      {"xjlki_yaki", {kX, O}, {kY, A}, Z3, [] { dcc_make_xjlki_yaki(kZ, kX, kY, no, nv); },
       lin(1.0, Z3, 1.0, einsum("aki,jlki->ajl", A, O))},
      {"xak_yklji", {kX, T1, false}, {kY, O}, Zh, [=] { dcc_make_xak_yklji(kZ, kY, kX, no, nv, al); },
       lin(1.0, Zh, al, einsum("ak,klji->alji", T1, tilde(O)))},
  };
  // `my` = -1 transposes the matrix. `mode` decides which occupied index of Z[a,k,j,i] belongs to
  // T1: i for -1, j for 1, the matrix taking k and the other one.
  for (int my : {1, -1})
    for (int mode : {1, -1}) {
      const Tensor Yp = my == -1 ? swap01(Too) : Too;
      cases.push_back({"xai_ykj Y " + std::to_string(my) + " mode " + std::to_string(mode), {kX, T1, false},
                       {kY, Too, false}, Zh, [=] { dcc_make_xai_ykj(kZ, kX, kY, no, nv, my, al, mode); },
                       lin(1.0, Zh, al, mode == -1 ? einsum("ai,kj->akji", T1, Yp) : einsum("aj,ki->akji", T1, Yp))});
    }
  for (double b : {0.0, beta})
    cases.push_back({"xakji_yk beta " + std::to_string(b), {kX, H}, {kY, q, false},
                     b == 0.0 ? garbage(Z3.dims) : Z3, [=] { dcc_make_xakji_yk(kZ, kX, kY, no, nv, al, b); },
                     b == 0.0 ? scaled(al, einsum("akji,k->aji", H, q))
                              : lin(b, Z3, al, einsum("akji,k->aji", H, q))});
  // Flag 1 is not flag 0 plus a correction: it combines the three other pairings of X's first two
  // indices with A's last two, weighted 2, -1 and -1. The label k is a virtual index here, hence
  // the result shape nv, nv, no.
  for (int flag : {0, 1}) {
    const Tensor f0 = einsum("abkj,alj->bkl", X3, A);
    const Tensor f1 = lin(2.0, einsum("bakj,ajl->bkl", X3, A), -1.0,
                          lin(1.0, einsum("bakj,alj->bkl", X3, A), 1.0, einsum("abkj,ajl->bkl", X3, A)));
    // Unlike the other kernels in this test, this one takes the result record last among the
    // names.
    cases.push_back({"xabkj_yalj flag " + std::to_string(flag), {kX, X3}, {kY, A}, garbage({nv, nv, no}),
                     [=] { dcc_make_xabkj_yalj(kX, kY, kZ, no, nv, flag); }, flag == 0 ? f0 : f1});
  }
  run_cases(cases);
  // Z[k,l,j,i] = Y^T X_ji V (+ V^T X_ji Y with the flag), V in a third record.
  for (int flag : {0, 1}) {
    // Four records are needed, so this bypasses run_cases, and the index of the result to read
    // back is 3.
    const Tensor got = run_on_records({{kX, D}, {kY, T1, false}, {kV, U1, false}, {kZ, garbage(O.dims)}}, 3,
                                      [=] { dcc_make_xabji_yak_ybl(kZ, kX, kY, kV, no, nv, flag); });
    Tensor expect = einsum("ak,abji,bl->klji", T1, D, U1);
    // D has no symmetry under exchange of its virtual indices, so the second term is a separate
    // product and not a transpose of the first.
    if (flag) expect = lin(1.0, expect, 1.0, einsum("ak,abji,bl->klji", U1, D, T1));
    EXPECT_LT(max_abs_diff(got, expect), 1e-12) << "xabji_yak_ybl flag " << flag;
  }
}

// Z[a,b,k,i] += c sum_{j,z} A[a,z] Q[k,i,z,j] B[b,j] (+ the A <-> B term),
// also with 5 occupied orbitals (dealt unevenly over 2, 3 and 4 processes).
TEST(IntermediateKernelsMpi, FourOccupiedRecordDressedOnBothSides) {
  for (const int n : {no, 5}) {
    // Every occupied extent must follow n rather than the constant `no`, in the tensors as well as
    // in the kernel call.
    const Tensor Q = rnd({n, n, n, n}, 23), A = rnd({nv, n}, 24), B = rnd({nv, n}, 25);
    const Tensor Z0 = rnd({nv, nv, n, n}, 26);
    const double c = 0.8;
    for (int flag : {0, 1}) {
      const Tensor got = run_on_records({{kX, Q}, {kY, A, false}, {kV, B, false}, {kZ, Z0}}, 3,
                                        [=] { dcc_oooo_vo_vo_to_vvoo(kZ, kX, kY, kV, n, nv, c, flag); });
      // The sum runs over j, the last index of Q, while i, the last index of Z, is only the second
      // of Q. Each last-index slice of Z therefore collects parts from all slices of Q.
      Tensor add = einsum("az,kizj,bj->abki", A, Q, B);
      if (flag) add = lin(1.0, add, 1.0, einsum("az,kizj,bj->abki", B, Q, A));
      // c scales both terms but not Z0, which must survive with weight one.
      EXPECT_LT(max_abs_diff(got, lin(1.0, Z0, c, add)), 1e-12) << "n_o " << n << " flag " << flag;
    }
  }
}

} // namespace
}  // namespace intermediate_kernels_mpi_test
} // namespace talvero::intermediate_kernels_tests
