// The whole-record algebra on any process count: every routine against its
// dense formula on random records (n = 3 occupied, a = 4 virtual orbitals),
// with beta = 0 on a result that must not be read and beta != 0 on a stored
// one.
#include "correlation/cc_kernels/record_algebra.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvero::record_algebra_tests {
namespace record_algebra_mpi_test {
namespace {

using namespace test::cc;

// The two extents differ, so a routine that takes an occupied index for a virtual one works with
// wrong shapes or offsets instead of passing by chance.
constexpr int n = 3, a = 4;
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kZ = rec::test::t_Z;
constexpr const char* kM = rec::test::t_M;

// One call: the operands (distributed unless marked), the result record with
// its stored content and the expected result.
struct algebra_case {
  std::string what;
  // Each entry gives a record name, its content and a distribution flag that may be left out. The
  // names must be the ones that call passes to the routine.
  std::vector<rec_arg> operands;
  // Content of kZ before the call. It also carries the dimensions of the result, so a routine that
  // overwrites kZ still needs one, filled with garbage.
  Tensor z0;
  bool z_distributed;
  // Runs long after the loop that built the case has moved on, so factors such as beta and code
  // have to be captured by value. A capture by reference would dangle.
  std::function<void()> call;
  Tensor expect;
};

void run_cases(const std::vector<algebra_case>& cases) {
  for (const auto& c : cases) {
    std::vector<rec_arg> args = c.operands;
    // The result goes in last, so args.size() - 1 below is its position: 2 with two operands, 0
    // for the in-place cases that have none.
    args.push_back({kZ, c.z0, c.z_distributed});
    const Tensor got = run_on_records(args, args.size() - 1, c.call);
    EXPECT_LT(max_abs_diff(got, c.expect), 1e-12) << c.what;
  }
}

// beta Z0 + rest, Z0 read only when beta != 0 (NaN otherwise).
Tensor with_beta(double beta, const Tensor& Z0, const Tensor& rest) {
  // The exact comparison works because callers pass the literal 0.0. rest must already contain the
  // factor al, since it enters with weight 1 in both branches.
  return beta == 0.0 ? rest : lin(beta, Z0, 1.0, rest);
}
// A NaN times zero is still NaN, so a routine that multiplies the stored content by beta = 0
// instead of skipping it leaves NaN in its result.
Tensor stored(double beta, const Tensor& Z0) { return beta == 0.0 ? garbage(Z0.dims) : Z0; }

TEST(RecordAlgebraMpi, ReplicatedProductsOnTheMaster) {
  const Tensor X = random_tensor({n, a}, 1), Y = random_tensor({n, a}, 2);
  // Sa has the shape of X^T Y (a x a) and Sb that of X Y^T (n x n), so they serve both as stored
  // results and as square factors. Neither is symmetric, which makes a wrong transposition
  // visible.
  const Tensor Sa = random_tensor({a, a}, 3), Sb = random_tensor({n, n}, 4);
  const Tensor x = random_tensor({n}, 5), y = random_tensor({a}, 6), u = random_tensor({n}, 7);
  const double al = 0.6;
  std::vector<algebra_case> cases;
  for (double beta : {0.0, -1.5}) {
    const std::string b = " beta " + std::to_string(beta);
    // X^T Y sums over the n index that both matrices have first and leaves an a x a result.
    cases.push_back({"atb" + b, {{kX, X, false}, {kY, Y, false}}, stored(beta, Sa), false,
                     [=] { drec_product_atb(kZ, kX, kY, a, n, al, beta); },
                     with_beta(beta, Sa, scaled(al, einsum("ba,bc->ac", X, Y)))});
    // X Y^T sums over the a index instead, so the stored result is the n x n matrix Sb.
    cases.push_back({"abt" + b, {{kX, X, false}, {kY, Y, false}}, stored(beta, Sb), false,
                     [=] { drec_product_abt(kZ, kX, kY, a, n, al, beta); },
                     with_beta(beta, Sb, scaled(al, einsum("ba,ca->bc", X, Y)))});
    // The square factor stands to the right of X: code 1 uses Sa as stored, code -1 its transpose.
    // The square is in kY and X in kX, and the n x a matrix Y is the stored result.
    for (int code : {1, -1})
      cases.push_back({"ab code " + std::to_string(code) + b, {{kY, Sa, false}, {kX, X, false}},
                       stored(beta, Y), false,
                       [=] { drec_product_ab(kZ, kY, kX, a, n, code, al, beta); },
                       with_beta(beta, Y, scaled(al, einsum(code == 1 ? "bc,ca->ba" : "bc,ac->ba", X, Sa)))});
  }
  // Here the square stands on the left and the sign works the other way round: code 1 applies the
  // transpose of Sb, code -1 Sb itself. There is no beta, the product is added to the stored Y.
  for (int code : {1, -1})
    cases.push_back({"rec times square code " + std::to_string(code), {{kM, Sb, false}, {kY, X, false}},
                     Y, false, [=] { drec_rec_times_square(kZ, kM, kY, a, n, code, al); },
                     lin(1.0, Y, al, einsum(code == 1 ? "cb,ca->ba" : "bc,ca->ba", Sb, X))});
  // The result record is the third argument here, not the first: y gains al X^T u, with k summed
  // over the n rows of X.
  cases.push_back({"atv", {{kX, X, false}, {kY, u, false}}, y, false,
                   [=] { drec_product_atv(kX, kY, kZ, a, n, al); },
                   lin(1.0, y, al, einsum("km,k->m", X, u))});
  cases.push_back({"symmetrize square", {}, Sa, false, [] { drec_symmetrize_square(kZ, a); },
                   lin(0.5, Sa, 0.5, einsum("pq->qp", Sa))});
  // Half of al goes to x u^T and half to its transpose. The stored content is garbage, so the
  // routine has to overwrite it rather than add.
  cases.push_back({"symmetric outer product", {{kX, x, false}, {kY, u, false}}, garbage({n, n}), false,
                   [=] { drec_symmetric_outer_product(kZ, kX, kY, n, al); },
                   scaled(al / 2, lin(1.0, einsum("p,q->pq", x, u), 1.0, einsum("p,q->qp", x, u)))});
  run_cases(cases);
  // The trace reaches every process.
  double t = 0.0;
  // Sa is the only record, hence position 0. The returned tensor is dropped, because the result is
  // the scalar t, which the lambda has to capture by reference.
  run_on_records({{kZ, Sa, false}}, 0, [&] { drec_trace_replicated(kZ, &t, a); });
  EXPECT_NEAR(t, einsum("pp->", Sa).v[0], 1e-14);
}

// W_k = M_v^T A M_o and Z = [Z] + M_v P_k M_o^T + M_o P_k^T M_v^T between a
// packed symmetric AO matrix and block k of a vo record.
TEST(RecordAlgebraMpi, VoBlocksToAndFromTheAoBasis) {
  // Block k = 1 is the second of two, so a routine that ignores k hits the wrong block. With o = 2
  // and v = 4 the two column groups of M differ in width.
  const int e = 6, o = 2, v = e - o, k = 1;
  const Tensor Afull = [&] {
    Tensor S = random_tensor({e, e}, 8);
    return lin(1.0, S, 1.0, einsum("pq->qp", S));
  }();
  auto packed = [&](const Tensor& S) {
    // Row-wise lower triangle: (p, q) with q <= p lies at p(p+1)/2 + q, so for e = 6 the last
    // element (5, 5) is at 15 + 5 = 20, the end of 21 values. Off-diagonal elements are stored
    // once, without a factor 2.
    Tensor P({e * (e + 1) / 2});
    for (int p = 0; p < e; ++p)
      for (int q = 0; q <= p; ++q) P(p * (p + 1) / 2 + q) = S(p, q);
    return P;
  };
  const Tensor M = random_tensor({e, e}, 9), W0 = random_tensor({v, o, 2}, 10);
  // The first o columns of M form Mo and the remaining v columns Mv. M is random and not
  // orthonormal, so the formulas must hold without using orthogonality.
  Tensor Mo({e, o}), Mv({e, v});
  for (int p = 0; p < e; ++p) {
    for (int i = 0; i < o; ++i) Mo(p, i) = M(p, i);
    for (int b = 0; b < v; ++b) Mv(p, b) = M(p, o + b);
  }
  const Tensor Wk = einsum("pa,pq,qi->ai", Mv, Afull, Mo);
  // Starting from W0 makes the comparison cover block 0 as well, which has to come back unchanged.
  Tensor W = W0;
  for (int i = 0; i < o; ++i)
    for (int b = 0; b < v; ++b) W(b, i, k) = Wk(b, i);
  const Tensor Pk = random_tensor({v, o}, 11);
  Tensor P({v, o, 2});
  for (int i = 0; i < o; ++i)
    for (int b = 0; b < v; ++b) P(b, i, k) = Pk(b, i);
  // One of the two terms; the expected matrix adds its transpose. That makes the sum symmetric, so
  // packing its lower triangle loses nothing, and a diagonal element becomes 2 back(p, p).
  const Tensor back = einsum("pa,ai,qi->pq", Mv, Pk, Mo);
  const Tensor Z0 = packed(Afull);
  // The last argument of drec_ao_from_vo_block chooses between overwriting (0, on garbage) and
  // adding (1, on the packed Z0).
  run_cases({
      {"vo block from AO", {{kX, packed(Afull), false}, {kM, M, false}}, W0, false,
       [=] { drec_vo_block_from_ao(kX, kM, kZ, e, o, k); }, W},
      {"AO from vo block", {{kM, M, false}, {kY, P, false}}, garbage(Z0.dims), false,
       [=] { drec_ao_from_vo_block(kZ, kM, kY, e, o, k, 0); }, packed(lin(1.0, back, 1.0, einsum("pq->qp", back)))},
      {"AO from vo block, added", {{kM, M, false}, {kY, P, false}}, Z0, false,
       [=] { drec_ao_from_vo_block(kZ, kM, kY, e, o, k, 1); },
       lin(1.0, Z0, 1.0, packed(lin(1.0, back, 1.0, einsum("pq->qp", back))))},
  });
}

TEST(RecordAlgebraMpi, ReductionsToReplicatedMatrices) {
  const Tensor X = random_tensor({a, a, n, n}, 12), X3 = random_tensor({a, n, n, n}, 13);
  const Tensor X4 = random_tensor({n, n, n, n}, 14);
  const Tensor Zoo = random_tensor({n, n}, 15), Zvv = random_tensor({a, a}, 16);
  const double al = -0.8;
  std::vector<algebra_case> cases;
  for (double beta : {0.0, 0.5})
    for (int code : {1, -1}) {
      const std::string w = " code " + std::to_string(code) + " beta " + std::to_string(beta);
      // Sums X(p,p,j,i) over p. Code 1 stores the value at (j, i), code -1 at (i, j), so the two
      // results are transposes of each other.
      cases.push_back({"block traces" + w, {{kX, X}}, stored(beta, Zoo), false,
                       [=] { drec_block_traces(kX, kZ, n, a, code, al, beta); },
                       with_beta(beta, Zoo, scaled(al, einsum(code == -1 ? "ppji->ij" : "ppji->ji", X)))});
      // The complementary reduction: the i = j blocks are summed and an a x a matrix remains,
      // stored as it is for code 1 and transposed for code -1.
      cases.push_back({"diagonal pair blocks" + w, {{kX, X}}, stored(beta, Zvv), false,
                       [=] { drec_sum_diagonal_pair_blocks(kX, kZ, n, a, code, al, beta); },
                       with_beta(beta, Zvv, scaled(al, einsum(code == -1 ? "pqii->qp" : "pqii->pq", X)))});
    }
  cases.push_back({"pair diagonals", {{kX, X}}, garbage({a, n}), false,
                   [=] { drec_print_pair_diagonals(kX, kZ, n, a); }, einsum("ppii->pi", X)});
  // Twice the trace over the second and fourth index minus the trace over the second and third,
  // for each leading index p and remaining index j.
  cases.push_back({"pair trace vo", {{kX, X3}}, garbage({a, n}), false, [=] { drec_pair_trace_vo(kX, kZ, n, a); },
                   lin(2.0, einsum("piji->pj", X3), -1.0, einsum("piij->pj", X3))});
  cases.push_back({"pair trace oo", {{kX, X4}}, garbage({n, n}), false, [=] { drec_pair_trace_oo(kX, kZ, n, 1); },
                   lin(2.0, einsum("liji->lj", X4), -1.0, einsum("liij->lj", X4))});
  // Mode -1 traces the first index instead of the second: twice its trace with the third minus its
  // trace with the fourth, leaving (l, i).
  cases.push_back({"pair trace oo mode -1", {{kX, X4}}, garbage({n, n}), false,
                   [=] { drec_pair_trace_oo(kX, kZ, n, -1); },
                   lin(2.0, einsum("jlji->li", X4), -1.0, einsum("jlij->li", X4))});
  run_cases(cases);
}

TEST(RecordAlgebraMpi, UpdatesByReplicatedOperands) {
  const Tensor X = random_tensor({a, a, n, n}, 17), Z4 = random_tensor({a, a, n, n}, 18);
  const Tensor X3 = random_tensor({a, n, n}, 19), Z3 = random_tensor({a, n, n}, 20);
  const Tensor Yoo = random_tensor({n, n}, 21), Yvv = random_tensor({a, a}, 22);
  const Tensor y = random_tensor({n}, 23), x = random_tensor({a, n}, 24);
  const double al = 1.3;
  std::vector<algebra_case> cases;
  for (double beta : {0.0, -0.4}) {
    const std::string b = " beta " + std::to_string(beta);
    for (int code : {1, -1}) {
      const std::string w = " code " + std::to_string(code) + b;
      // The third index is contracted and i is carried along. Code 1 reads Yoo(j, k), code -1
      // Yoo(k, j).
      cases.push_back({"vv slabs times matrix" + w, {{kX, X}, {kY, Yoo, false}}, stored(beta, Z4), true,
                       [=] { drec_vv_slabs_times_matrix(kZ, kX, kY, n, a, code, al, beta); },
                       with_beta(beta, Z4, scaled(al, einsum(code == 1 ? "pqji,jk->pqki" : "pqji,kj->pqki", X, Yoo)))});
      // The first index is contracted, and the codes are reversed against the case above: code 1
      // reads Yvv(q, p), code -1 Yvv(p, q).
      cases.push_back({"matrix times vv slabs" + w, {{kX, X}, {kY, Yvv, false}}, stored(beta, Z4), true,
                       [=] { drec_matrix_times_vv_slabs(kZ, kX, kY, n, a, code, al, beta); },
                       with_beta(beta, Z4, scaled(al, einsum(code == 1 ? "qp,qrsi->prsi" : "pq,qrsi->prsi", Yvv, X)))});
    }
    cases.push_back({"slabs times matrix" + b, {{kX, X3}, {kY, Yoo, false}}, stored(beta, Z3), true,
                     [=] { drec_slabs_times_matrix(kZ, kX, kY, n, a, al, beta); },
                     with_beta(beta, Z3, scaled(al, einsum("pji,jk->pki", X3, Yoo)))});
    cases.push_back({"matrix times slabs" + b, {{kX, X3}, {kY, Yvv, false}}, stored(beta, Z3), true,
                     [=] { drec_matrix_times_slabs(kZ, kX, kY, n, a, al, beta); },
                     with_beta(beta, Z3, scaled(al, einsum("qp,qki->pki", Yvv, X3)))});
    // The last index of X3 is summed here, whereas the two cases before it carry that index
    // through unchanged.
    cases.push_back({"transform dealt index" + b, {{kX, X3}, {kY, Yoo, false}}, stored(beta, Z3), true,
                     [=] { drec_transform_dealt_index(kZ, kX, kY, n, a, al, beta); },
                     with_beta(beta, Z3, scaled(al, einsum("pxi,ij->pxj", X3, Yoo)))});
    cases.push_back({"outer product dealt" + b, {{kX, x, false}, {kY, y, false}}, stored(beta, Z3), true,
                     [=] { drec_outer_product_dealt(kZ, kX, kY, n, a, al, beta); },
                     with_beta(beta, Z3, scaled(al, einsum("pq,j->pqj", x, y)))});
  }
  cases.push_back({"contract dealt vector", {{kX, X}, {kY, y, false}}, garbage({a, a, n}), true,
                   [=] { drec_contract_dealt_vector(kZ, kX, kY, n, a, al); },
                   scaled(al, einsum("pqji,i->pqj", X, y))});
  run_cases(cases);
}

// X[a,b,j,i] <- (X[a,b,j,i] + X[b,a,i,j]) / 2, or X[b,a,i,j]; the first is
// idempotent.
TEST(RecordAlgebraMpi, PairSymmetrisationExchangesBlocks) {
  const Tensor X = random_tensor({a, a, n, n}, 25);
  // The exchange swaps both index pairs at once and undoes itself when repeated. Elements with a =
  // b and i = j are their own partners.
  const Tensor partner = einsum("abji->baij", X);
  const Tensor half = lin(0.5, X, 0.5, partner);
  run_cases({
      {"flag 0", {}, X, true, [] { drec_symmetrize_pairs(kZ, n, a, 0); }, half},
      {"flag 1", {}, X, true, [] { drec_symmetrize_pairs(kZ, n, a, 1); }, partner},
      {"flag 0 twice", {}, X, true,
       [] {
         // After one pass partners are equal, so a second changes nothing: 0.4 and 0.2 both become
         // 0.3, and (0.3 + 0.3) / 2 is 0.3 again. A pass that read partners already updated would
         // spoil this.
         drec_symmetrize_pairs(kZ, n, a, 0);
         drec_symmetrize_pairs(kZ, n, a, 0);
       },
       half},
  });
}

} // namespace
}  // namespace record_algebra_mpi_test
} // namespace talvero::record_algebra_tests
