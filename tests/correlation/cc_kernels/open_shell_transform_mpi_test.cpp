// The back-transformation of the doubles densities on any process count
// (fewer occupied orbitals than processes included): every output block and
// the Lagrangian equal their dense contractions of random records, with and
// without the four-occupied and the Coulomb-type blocks.
#include "correlation/cc_kernels/open_shell_transform.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

namespace talvero::open_shell_transform_tests {
namespace open_shell_transform_mpi_test {
namespace {

using namespace test::cc;

// The four extents differ, except that nc + no + nv = 7 = N makes C square. Np = 28 counts the row
// >= column elements of an N x N block.
constexpr int N = 7, nc = 1, no = 2, nv = 4, Np = N * (N + 1) / 2;

Tensor columns(const Tensor& C, int first, int count) {
  Tensor B({N, count});
  for (int k = 0; k < count; ++k)
    for (int p = 0; p < N; ++p) B(p, k) = C(p, first + k);
  return B;
}
// Inverse of the packing p(p+1)/2 + q with q <= p, so (p, q) = (2, 1) is read from position 4.
// Each element goes to both (p, q) and (q, p), which makes every block symmetric; on the diagonal
// the two writes coincide.
Tensor unpack_blocks(const Tensor& P) {
  Tensor S({N, N, no, no});
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) S(p, q, j, i) = S(q, p, j, i) = P(p * (p + 1) / 2 + q, j, i);
  return S;
}
// The lower triangle (row >= column) of every N x N block.
Tensor pack_blocks(const Tensor& M) {
  Tensor P({Np, no, no});
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) P(p * (p + 1) / 2 + q, j, i) = M(p, q, j, i);
  return P;
}

TEST(OpenShellTransformMpi, BlocksAndLagrangianEqualTheDenseContractions) {
  // The columns of C come in the order nc, no, nv: column 0, then 1 and 2 for Co, then 3 to 6 for
  // Cv.
  const Tensor C = random_tensor({N, nc + no + nv}, 1);
  const Tensor Co = columns(C, nc, no), Cv = columns(C, nc + no, nv);
  const Tensor B = random_tensor({nv, nv, no, no}, 2), Q = random_tensor({no, no, no, no}, 3);
  const Tensor G = random_tensor({nv, nv, no, no}, 4), R = random_tensor({N, N, no, no}, 5);
  // Sp is what gets stored, while the dense formulas need its full symmetric form S.
  const Tensor Sp = random_tensor({Np, no, no}, 6), S = unpack_blocks(Sp);

  const Tensor vir = einsum("ma,abji,nb->mnji", Cv, B, Cv), occ = einsum("mk,klji,nl->mnji", Co, Q, Co);
  const Tensor Yv_ex = einsum("nmji,na,abji->mb", R, Cv, B);
  // G enters with its first two indices swapped relative to B in the exchange term. The random
  // blocks of G have no symmetry, so a mixed-up index order changes the result.
  const Tensor Yv_co = einsum("mnji,na,baji->mb", S, Cv, G);
  const Tensor Yo = einsum("nmji,nk,klji->ml", R, Co, Q);
  // The full product is not symmetric in m and n, so it matters that the lower triangle is the one
  // kept.
  const Tensor coulomb = pack_blocks(einsum("ma,baji,nb->mnji", Cv, G, Cv));

  put_rep(rec::test::t_C, C);
  put_dist(rec::test::t_Pvovo, B);
  put_dist(rec::test::t_Poooo, Q);
  put_dist(rec::test::t_Pvvoo, G);
  put_dist(rec::test::t_Rnono, R);
  put_dist(rec::test::t_Rnnoo, Sp);
  struct case_t {
    const char* what;
    bool oooo, coulomb;
  };
  // The inputs stay stored through all four cases; only the names handed over change.
  for (const case_t c : {case_t{"all blocks", true, true}, {"no oooo", false, true}, {"exchange only", false, false},
                         {"no Coulomb", true, false}}) {
    // A null name switches a contribution off. The three Coulomb-type names are null together, and
    // the four-occupied block has its own switch.
    const icc_open_shell_records r{rec::test::t_Pvovo, c.coulomb ? rec::test::t_Pvvoo.text : nullptr, c.oooo ? rec::test::t_Poooo.text : nullptr,
                                   rec::test::t_Pnono, c.coulomb ? rec::test::t_Pnnoo.text : nullptr, rec::test::t_Rnono,
                                   c.coulomb ? rec::test::t_Rnnoo.text : nullptr, rec::test::t_C, rec::test::t_Y};
    icc_open_shell_transform_step(r, N, nc, no, nv);
    EXPECT_LT(max_abs_diff(get_dist(rec::test::t_Pnono, {N, N, no, no}), c.oooo ? lin(1.0, vir, 1.0, occ) : vir), 1e-12)
        << c.what;
    const Tensor lag = get_rep(rec::test::t_Y, {N, nc + no + nv});
    // The first nc columns are never assigned below, so they are compared at the value a new
    // Tensor starts with.
    Tensor expect({N, nc + no + nv});
    const Tensor Yv = c.coulomb ? lin(1.0, Yv_ex, 1.0, Yv_co) : Yv_ex;
    for (int m = 0; m < N; ++m) {
      // The columns of Co get their only contribution from Q, hence zeros when that block is left
      // out.
      for (int k = 0; k < no; ++k) expect(m, nc + k) = c.oooo ? Yo(m, k) : 0.0;
      for (int a = 0; a < nv; ++a) expect(m, nc + no + a) = Yv(m, a);
    }
    EXPECT_LT(max_abs_diff(lag, expect), 1e-12) << c.what;
    if (c.coulomb) {
      EXPECT_LT(max_abs_diff(get_dist(rec::test::t_Pnnoo, {Np, no, no}), coulomb), 1e-12) << c.what;
    }
    // The outputs are freed in each case so that the next one starts without them; the packed one
    // is named, and so freed, only with the Coulomb-type blocks.
    rec_free(rec::test::t_Y);
    if (c.coulomb) rec_free(rec::test::t_Pnnoo);
    rec_free(rec::test::t_Pnono);
  }
  for (const char* name : {rec::test::t_Rnnoo, rec::test::t_Rnono, rec::test::t_Pvvoo, rec::test::t_Poooo, rec::test::t_Pvovo, rec::test::t_C}) rec_free(name);
}

} // namespace
}  // namespace open_shell_transform_mpi_test
} // namespace talvero::open_shell_transform_tests
