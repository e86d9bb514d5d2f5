// The contraction kernels with replicated results on any process count, each
// against its dense contraction of random records (n_o = 3, n_v = 4): stored
// results added to (acc.), scaled (beta) or never read (overwrite, beta 0).
#include "correlation/cc_kernels/replicated_kernels.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvero::replicated_kernels_tests {
namespace replicated_kernels_mpi_test {
namespace {

using namespace test::cc;

// Unequal extents again, so exchanged no and nv arguments do not go unnoticed.
constexpr int no = 3, nv = 4;
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kZ = rec::test::t_Z;
constexpr const char* kR = rec::test::t_R;

// Operands X and Y in the records kX and kY (distributed unless marked) and
// the replicated result kZ.
struct kernel_case {
  std::string what;
  // z0 is the content of kZ before the call and must have the dimensions of expect, since the two
  // are compared element by element.
  Tensor x, y, z0;
  std::function<void()> call;
  Tensor expect;
  // These stay last so that a case can leave them out and get distributed operands. A case with a
  // replicated Y has to spell out both, as true, false.
  bool x_dist = true, y_dist = true;
};

void run_cases(const std::vector<kernel_case>& cases) {
  for (const auto& c : cases) {
    // The result is the third record in each case, hence position 2, whatever the order in which
    // the kernel itself takes the three names.
    const Tensor got =
        run_on_records({{kX, c.x, c.x_dist}, {kY, c.y, c.y_dist}, {kZ, c.z0, false}}, 2, c.call);
    EXPECT_LT(max_abs_diff(got, c.expect), 1e-12) << c.what;
  }
}

Tensor rnd(std::vector<int> dims, unsigned seed) { return random_tensor(std::move(dims), seed); }
// 2 X - X with the last two of its three leading indices exchanged.
Tensor tilde12(const Tensor& X, const char* from, const char* to) {
  // The two label strings choose the exchange. From "aij" to "aji" the result at (a, j, i) is 2
  // X(a,j,i) - X(a,i,j); "apik" to "apki" does the same to the last two of four indices.
  return lin(2.0, X, -1.0, einsum(std::string(from) + "->" + to, X));
}

TEST(ReplicatedKernelsMpi, LabelledKernels) {
  const double al = 0.8, beta = -0.6;
  const Tensor X3 = rnd({nv, nv, nv, no}, 1), D = rnd({nv, nv, no, no}, 2), E = rnd({nv, nv, no, no}, 3);
  const Tensor H = rnd({nv, no, no, no}, 4), O = rnd({no, no, no, no}, 5);
  const Tensor Zvo = rnd({nv, no}, 6), Zoo = rnd({no, no}, 7), Zvv = rnd({nv, nv}, 8);
  // These kernels add to Zvo and take no beta. The two modes of the first differ in which form of
  // X3 gets the weight 2: mode -1 doubles the swap01 form and subtracts the plain one. xajkl_yijkl
  // and xajkl_yklij read the same H and O, but O enters through tilde in the first and unmodified,
  // with its index pairs exchanged, in the second. dcc_term_xbcaj_ybcij takes no factor either, so
  // its weight is 1.
  std::vector<kernel_case> cases = {
      {"xabcj mode 0", X3, D, Zvo, [=] { dcc_term_xabcj_ycbij(kX, kY, kZ, no, nv, 0, al); },
       lin(1.0, Zvo, al, einsum("abcj,cbij->ai", tilde(X3), D))},
      {"xabcj mode -1", X3, D, Zvo, [=] { dcc_term_xabcj_ycbij(kX, kY, kZ, no, nv, -1, al); },
       lin(1.0, Zvo, al, einsum("abcj,cbij->ai", lin(2.0, swap01(X3), -1.0, X3), D))},
      {"xajkl_yijkl", H, O, Zvo, [=] { dcc_term_xajkl_yijkl(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zvo, al, einsum("ajkl,ijkl->ai", H, tilde(O)))},
      {"xajkl_yklij", H, O, Zvo, [=] { dcc_term_xajkl_yklij(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zvo, al, einsum("ajkl,klij->ai", H, O))},
      {"xbcaj", X3, D, Zvo, [] { dcc_term_xbcaj_ybcij(kX, kY, kZ, no, nv); },
       lin(1.0, Zvo, 1.0, einsum("bcaj,bcij->ai", X3, tilde(D)))},
      {"xbjik", H, D, Zvo, [=] { dcc_term_xbjik_yabjk(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zvo, al, einsum("bjik,abjk->ai", H, D))},
      {"xbjki", H, D, Zvo, [=] { dcc_term_xbjki_yabjk(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zvo, al, einsum("bjki,abjk->ai", H, D))},
  };
  for (double b : {0.0, beta}) {
    const std::string w = " beta " + std::to_string(b);
    // With b = 0 the kernel meets garbage in place of Z0, so any use of the stored content would
    // spoil the result.
    auto st = [&](const Tensor& Z0) { return b == 0.0 ? garbage(Z0.dims) : Z0; };
    // Applies al itself, so the contraction t has to be passed without a factor.
    auto ex = [&](const Tensor& Z0, const Tensor& t) { return b == 0.0 ? scaled(al, t) : lin(b, Z0, al, t); };
    cases.push_back({"xabik" + w, D, E, st(Zoo), [=] { dcc_term_xabik_yabjk(kX, kY, kZ, no, nv, al, b); },
                     ex(Zoo, einsum("abik,abjk->ij", D, tilde(E)))});
    cases.push_back({"xacij" + w, D, E, st(Zvv), [=] { dcc_term_xacij_ybcij(kX, kY, kZ, no, nv, al, b); },
                     ex(Zvv, einsum("acij,bcij->ab", D, tilde(E)))});
    // The combination of weights 2 and -1 acts on the second operand D here and is written out
    // with swap01. The stored result is nv x no, unlike the square ones of the two cases above.
    cases.push_back({"xbijk" + w, H, D, st(Zvo), [=] { dcc_term_xbijk_ybajk(kX, kY, kZ, no, nv, al, b); },
                     ex(Zvo, einsum("bijk,bajk->ai", H, lin(2.0, D, -1.0, swap01(D))))});
  }
  run_cases(cases);
}

TEST(ReplicatedKernelsMpi, UnlabelledKernels) {
  const double al = -1.2, beta = 0.4;
  const Tensor D = rnd({nv, nv, no, no}, 9), X3 = rnd({nv, nv, nv, no}, 10), H = rnd({nv, no, no, no}, 11);
  const Tensor Vvo = rnd({nv, nv, no}, 12), A = rnd({nv, no, no}, 13), B = rnd({nv, no, no}, 14);
  const Tensor T1 = rnd({nv, no}, 15), Too = rnd({no, no}, 16), Tvv = rnd({nv, nv}, 17), q = rnd({no}, 18);
  const Tensor Zo = rnd({no}, 19), Zvo = rnd({nv, no}, 20), Zoo = rnd({no, no}, 21);
  // The record order differs between kernels: some take kZ first, others last. The roles differ
  // too: xbaji_ybji and xakji_yaji find the three-index tensor A in kX and the four-index one in
  // kY. Cases on garbage must overwrite, those on Zo, Zvo or Zoo must add. The trailing true,
  // false marks a small second operand (T1, q, Too or Tvv) as replicated. xaki_yakj adds two
  // contractions, one over the leading pair (a, k) and one over a and the last index.
  std::vector<kernel_case> cases = {
      {"xabij_yabi", D, Vvo, Zo, [=] { dcc_sum_xabij_yabi(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zo, al, einsum("abij,abi->j", D, tilde(Vvo)))},
      {"xbaji_ybji", A, D, garbage({nv}), [=] { dcc_sum_xbaji_ybji(kX, kY, kZ, no, nv, al); },
       scaled(al, einsum("baji,bji->a", tilde(D), A))},
      {"xacbi_yci", X3, T1, garbage({nv, nv}), [] { dcc_sum_xacbi_yci(kX, kY, kZ, no, nv); },
       einsum("acbi,ci->ab", tilde(X3), T1), true, false},
      {"xakji_yaji", A, H, Zo, [=] { dcc_sum_xakji_yaji(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zo, al, einsum("akji,aji->k", H, tilde12(A, "aij", "aji")))},
      {"xajk_ybjk", A, B, garbage({nv, nv}), [=] { dcc_sum_xajk_ybjk(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("ajk,bjk->ab", tilde12(A, "akj", "ajk"), B))},
      {"xaji_yi", A, q, garbage({nv, no}), [=] { dcc_sum_xaji_yi(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("aji,i->aj", tilde12(A, "aij", "aji"), q)), true, false},
      {"xapki_yak", H, T1, garbage({no, no}), [] { dcc_sum_xapki_yak(kX, kY, kZ, no, nv); },
       einsum("apki,ak->ip", tilde12(H, "apik", "apki"), T1), true, false},
      {"xakji_yki", H, Too, Zvo, [=] { dcc_sum_xakji_yki(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zvo, al, einsum("akji,ki->aj", tilde12(H, "akij", "akji"), Too)), true, false},
      {"xaki_yakj", A, B, Zoo, [=] { dcc_sum_xaki_yakj(kZ, kX, kY, no, nv, al); },
       lin(1.0, Zoo, al,
           lin(1.0, einsum("aki,akj->ij", tilde12(A, "aik", "aki"), B),
               1.0, einsum("aik,ajk->ij", tilde12(A, "aik", "aki"), B)))},
      {"xbaci_ycb", X3, Tvv, Zvo, [=] { dcc_sum_xbaci_ycb(kX, kY, kZ, no, nv, al); },
       lin(1.0, Zvo, al, einsum("baci,cb->ai", tilde(X3), Tvv)), true, false},
  };
  for (double b : {0.0, beta}) {
    const std::string w = " beta " + std::to_string(b);
    auto st = [&](const Tensor& Z0) { return b == 0.0 ? garbage(Z0.dims) : Z0; };
    auto ex = [&](const Tensor& Z0, const Tensor& t) { return b == 0.0 ? scaled(al, t) : lin(b, Z0, al, t); };
    for (int mode : {1, -1, -2}) {
      // The mode picks the form of D that meets T1: 1 the plain tensor, -1 its swap01 form and -2
      // the tilde combination. The contraction itself stays the same.
      const Tensor Dm = mode == 1 ? D : mode == -1 ? swap01(D) : tilde(D);
      cases.push_back({"xabji_ybi mode " + std::to_string(mode) + w, D, T1, st(Zvo),
                       [=] { dcc_sum_xabji_ybi(kX, kY, kZ, no, nv, mode, al, b); },
                       ex(Zvo, einsum("abji,bi->aj", Dm, T1)), true, false});
    }
    // Both operands share the indices a and j, so a vector over i remains. T1 is replicated while
    // A is distributed.
    cases.push_back({"xaji_yaj" + w, A, T1, st(Zo), [=] { dcc_sum_xaji_yaj(kX, kY, kZ, no, nv, al, b); },
                     ex(Zo, einsum("aji,aj->i", tilde12(A, "aij", "aji"), T1)), true, false});
  }
  run_cases(cases);
}

// Only the m x e block of Z from column n + off changes.
TEST(ReplicatedKernelsMpi, OrbitalBlockOfAoPairs) {
  // The block starts at column n + off = 4 and is e = 4 wide, so it covers columns 4 to 7 of cols
  // = 9. Four columns before it and one behind it show whether the kernel writes outside.
  const int m = 5, e = nv, n = no, off = 1, cols = n + off + e + 1;
  const Tensor Y = rnd({e, e, n, n}, 22), X = rnd({m, m, n, n}, 23);
  const Tensor R = rnd({m, cols}, 24), Z0 = rnd({m, cols}, 25);
  // The kernel gets the full R, while the reference contracts just these e columns, the same range
  // that is updated in Z.
  Tensor Rs({m, e});
  for (int r = 0; r < e; ++r)
    for (int p = 0; p < m; ++p) Rs(p, r) = R(p, n + off + r);
  const double al = 0.35;
  const Tensor Yt = tilde(Y);
  // The second term exchanges the first two indices of both X and Yt. Neither tensor has pair
  // symmetry, so the two terms differ and both have to be present.
  const Tensor add = lin(1.0, einsum("pqji,qr,srji->ps", X, Rs, Yt), 1.0, einsum("qpji,qr,rsji->ps", X, Rs, Yt));
  // Columns outside the block keep their Z0 values, and the comparison below runs over the whole
  // matrix.
  Tensor expect = Z0;
  for (int s = 0; s < e; ++s)
    for (int p = 0; p < m; ++p) expect(p, n + off + s) += al * add(p, s);
  // Z is the fourth record here, hence position 3. The kernel takes Y before X.
  const Tensor got = run_on_records({{kY, Y}, {kX, X}, {kR, R, false}, {kZ, Z0, false}}, 3,
                                    [=] { dcc_sum_orbital_block(kY, kX, kR, kZ, m, off, al, n, e); });
  EXPECT_LT(max_abs_diff(got, expect), 1e-12);
}

} // namespace
}  // namespace replicated_kernels_mpi_test
} // namespace talvero::replicated_kernels_tests
