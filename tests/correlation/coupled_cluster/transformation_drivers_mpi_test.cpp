// The transformation drivers on any process count, from a random AO
// integral tensor with the eight-fold symmetry (stored integral records
// dealt over the processes), random orbitals and a random Fock matrix: the
// Fock blocks, orbital energies and integral classes equal the dense
// transformation in their slice layouts; in the full driver "ci.Rvvoo" is
// the leading part of "ci.Ruuoo"; the selecting driver makes the O/V and
// o/v twins and, without singles, none of the singles classes.
#include "correlation/coupled_cluster/transformation_drivers.hpp"
#include "correlation/record_names.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::transformation_drivers_tests {
namespace transformation_drivers_mpi_test {
namespace {

using test::cc::cols;
using test::cc::einsum;
using test::cc::get_dist;
using test::cc::get_rep;
using test::cc::max_abs_diff;
using test::cc::random_tensor;
using test::cc::Tensor;

// These names stand for the three input records that write_inputs creates, the drivers read and
// free_newest_first releases.
constexpr const char* kEri = rec::test::t_eri;
constexpr const char* kFock = rec::test::t_F;
constexpr const char* kCoef = rec::test::t_C;
// An absolute bound on the largest element difference, not scaled by the size of the values.
constexpr double kTol = 1e-11;

// Holds the inputs and the dense references computed from them. The members initialise in
// declaration order, so t has to come first: N, C and F all take their sizes from t.N.
struct system_data {
  test::SymTensor t = test::make_sym_tensor({1, 3, 1, 3, 1}, 5);
  int N = t.N;
  Tensor C = random_tensor({t.N, t.N}, 41);
  // The symmetric Fock matrix is packed as one triangle, N(N+1)/2 values, with element (m, n), m
  // >= n, at m(m+1)/2 + n.
  Tensor F = random_tensor({t.N * (t.N + 1) / 2}, 42);
  // Each argument is a range of columns of C, so the same routine gives any class, with the result
  // indexed in the order p, q, r, s.
  Tensor mo(cols p, cols q, cols r, cols s) const {
    return test::cc::mo_eri(t.T, N, C.v, p, q, r, s);
  }
  // K^T F L over the coefficient columns k and l.
  Tensor fock(cols k, cols l) const {
    // The loops below only add to Z, so the sum relies on a new Tensor starting at zero.
    Tensor Z({k.count, l.count});
    for (int b = 0; b < l.count; ++b)
      for (int a = 0; a < k.count; ++a)
        for (int m = 0; m < N; ++m)
          for (int n = 0; n < N; ++n) {
            // Orders the pair so that both (m, n) and (n, m) read the one stored element: m = 1, n
            // = 3 gives hi = 3, lo = 1 and index 6 + 1 = 7.
            const int hi = m > n ? m : n, lo = m > n ? n : m;
            Z(a, b) += C(m, k.first + a) * F(hi * (hi + 1) / 2 + lo) * C(n, l.first + b);
          }
    return Z;
  }
};

// The creation order here, integrals, then coefficients, then Fock matrix, is the reverse of the
// order in which free_newest_first releases them.
void write_inputs(const system_data& d) {
  const int P = run_state.nproc, me = run_state.rank;
  // Deals the records round robin, so each number has exactly one owner: on three processes number
  // 4 goes to rank 1, and on one process rank 0 takes them all.
  test::write_sym_record(kEri, d.t, [&](int number) { return number % P == me; });
  test::cc::put_rep(kCoef, d.C);
  test::cc::put_rep(kFock, d.F);
}

// The records in creation order are freed newest first (the store takes
// back only its newest); names never created are skipped.
void free_newest_first(const std::vector<const char*>& names) {
  // The caller's list has to be in the driver's creation order, since walking it backwards is what
  // makes each freed record the newest one left.
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (rec_exists(*it)) rec_free(*it);
  // The inputs are older than anything the driver made, so they go last. They are freed without an
  // existence check and must have been written before.
  rec_free(kFock);
  rec_free(kCoef);
  rec_free(kEri);
}

// Takes its length from the first dimension only, so A must be square.
Tensor diagonal(const Tensor& A) {
  Tensor d({A.dims[0]});
  for (int p = 0; p < A.dims[0]; ++p) d(p) = A(p, p);
  return d;
}

// The layouts of the closed-shell classes, from (pq|rs) over the sets.
Tensor vvoo(const system_data& d, cols v, cols o) { return einsum("bjai->baji", d.mo(v, o, v, o)); }
// As in the other helpers here, the two middle indices of (pq|rs) change places: (aj|ki) is stored
// as a, k, j, i.
Tensor vooo(const system_data& d, cols v, cols o) { return einsum("ajki->akji", d.mo(v, o, o, o)); }
Tensor oooo(const system_data& d, cols o) { return einsum("ljki->lkji", d.mo(o, o, o, o)); }
Tensor vvvo(const system_data& d, cols v, cols o) { return einsum("cbai->cabi", d.mo(v, v, v, o)); }
Tensor vvvv(const system_data& d, cols v) { return einsum("dcba->dbca", d.mo(v, v, v, v)); }

TEST(TransformationDriversMpi, FullDriverAgainstDenseTransformation) {
  const system_data d;
  const int nc = 1, o = 2, v = 4, u = 6;
  // Columns 1-2 are occupied, 3-8 form u and 3-6 form v. Since cv and cu start at the same column,
  // the v block is the leading part of the u block.
  const cols co{nc, o}, cu{nc + o, u}, cv{nc + o, v};
  write_inputs(d);
  using namespace rec;
  // Filled by position, so the names must follow the member order of the struct. That is not the
  // creation order: dcc_Rvvoo stands before dcc_Ruuoo here but after it in the list to be freed.
  const dcc_full_transform_records r{
      kEri,      kFock,     kCoef,     dcc_Fno,   dcc_Fnu,   dcc_Foo,   dcc_Fuu,
      dcc_eo,    dcc_eu,    dcc_Rnnno, dcc_Rnnnv, dcc_Rnnoo, dcc_Rnono, dcc_Rnvno,
      dcc_Rnvnv, dcc_Rnooo, dcc_Rnuoo, dcc_Rnovo, dcc_Rnvvo, dcc_Rnvvv, dcc_Roooo,
      dcc_Rvooo, dcc_Rvvoo, dcc_Ruuoo, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv};
  dcc_integral_transform_full(r, d.N, nc, o, v, u);
  const Tensor Foo = d.fock(co, co), Fuu = d.fock(cu, cu);
  EXPECT_LT(max_abs_diff(get_rep(dcc_Foo, {o, o}), Foo), kTol);
  EXPECT_LT(max_abs_diff(get_rep(dcc_Fuu, {u, u}), Fuu), kTol);
  // The random Fock matrix is not diagonal in these orbitals, so the expected energies are the
  // diagonal elements of the transformed block, not eigenvalues.
  EXPECT_LT(max_abs_diff(get_rep(dcc_eo, {o}), diagonal(Foo)), kTol);
  EXPECT_LT(max_abs_diff(get_rep(dcc_eu, {u}), diagonal(Fuu)), kTol);
  EXPECT_LT(max_abs_diff(get_dist(dcc_Ruuoo, {u, u, o, o}), vvoo(d, cu, co)), kTol);
  EXPECT_LT(max_abs_diff(get_dist(dcc_Rvvoo, {v, v, o, o}), vvoo(d, cv, co)), kTol);
  EXPECT_LT(max_abs_diff(get_dist(dcc_Rvooo, {v, o, o, o}), vooo(d, cv, co)), kTol);
  EXPECT_LT(max_abs_diff(get_dist(dcc_Roooo, {o, o, o, o}), oooo(d, co)), kTol);
  // This class keeps the plain (pq|rs) order with no exchange of the middle indices. Its shape
  // equals that of dcc_Rvvoo, so only the values tell the two apart.
  EXPECT_LT(max_abs_diff(get_dist(dcc_Rvovo, {v, v, o, o}), d.mo(cv, cv, co, co)), kTol);
  EXPECT_LT(max_abs_diff(get_dist(dcc_Rvvvo, {v, v, v, o}), vvvo(d, cv, co)), kTol);
  EXPECT_LT(max_abs_diff(get_dist(dcc_Rvvvv, {v, v, v, v}), vvvv(d, cv)), kTol);
  free_newest_first({dcc_Fno, dcc_Fnu, dcc_Foo, dcc_eo, dcc_Fuu, dcc_eu, dcc_Rnnno, dcc_Rnnnv,
                     dcc_Rnnoo, dcc_Rnono, dcc_Rnvno, dcc_Rnvnv, dcc_Rnooo, dcc_Rnuoo, dcc_Rnovo,
                     dcc_Rnvvo, dcc_Rnvvv, dcc_Roooo, dcc_Rvooo, dcc_Ruuoo, dcc_Rvvoo, dcc_Rvovo,
                     dcc_Rvvvo, dcc_Rvvvv});
}

TEST(TransformationDriversMpi, SelectingDriverMakesTheTwinsAndTheChosenClasses) {
  const system_data d;
  const int nc = 1, o = 2, v = 3, O = 3, V = 5;
  // The virtual ranges start after the larger occupied set, at column 4. Column 3 is in O but not
  // in o, and columns 7-8 are in V but not in v, so each small set leads its large twin.
  const cols co{nc, o}, cO{nc, O}, cv{nc + O, v}, cV{nc + O, V};
  using namespace rec;
  // Creation order with singles on, used for freeing in both passes; without singles the absent
  // names are skipped.
  const std::vector<const char*> order = {
      dcc_FnO,   dcc_FnV,   dcc_FOO,   dcc_Foo,   dcc_eo,    dcc_Fvo,   dcc_FVV,   dcc_Fvv,
      dcc_ev,    dcc_RnnnO, dcc_Rnnnv, dcc_RnnOO, dcc_Rnnoo, dcc_Rnono, dcc_Rnvno, dcc_Rnvnv,
      dcc_Rnooo, dcc_RnVOO, dcc_Rnvoo, dcc_Rnovo, dcc_Rnvvo, dcc_Rnvvv, dcc_Roooo, dcc_Rvooo,
      dcc_RVVOO, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv};
  const dcc_select_transform_records r{
      kEri,      kFock,     kCoef,     dcc_FnO,   dcc_FnV,   dcc_FOO,   dcc_FVV,   dcc_Foo,
      dcc_Fvo,   dcc_Fvv,   dcc_eo,    dcc_ev,    dcc_RnnnO, dcc_Rnnnv, dcc_RnnOO, dcc_Rnnoo,
      dcc_Rnono, dcc_Rnvno, dcc_Rnvnv, dcc_RnVOO, dcc_Rnooo, dcc_Rnvoo, dcc_Rnovo, dcc_Rnvvo,
      dcc_Rnvvv, dcc_RVVOO, dcc_Roooo, dcc_Rvooo, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv};
  // Both passes use the same record names, so the second can show that classes are absent only
  // because the first has freed everything.
  for (int singles : {1, 0}) {
    SCOPED_TRACE(singles);
    write_inputs(d);
    dcc_integral_transform_select(r, d.N, nc, o, v, O, V, singles, 4);
    const Tensor FOO = d.fock(cO, cO), FVV = d.fock(cV, cV);
    EXPECT_LT(max_abs_diff(get_rep(dcc_FOO, {O, O}), FOO), kTol);
    EXPECT_LT(max_abs_diff(get_rep(dcc_Foo, {o, o}), d.fock(co, co)), kTol);
    EXPECT_LT(max_abs_diff(get_rep(dcc_Fvv, {v, v}), d.fock(cv, cv)), kTol);
    // The energies cover the larger sets, O and V, although their names carry the small letters:
    // three occupied values here, not two.
    EXPECT_LT(max_abs_diff(get_rep(dcc_eo, {O}), diagonal(FOO)), kTol);
    EXPECT_LT(max_abs_diff(get_rep(dcc_ev, {V}), diagonal(FVV)), kTol);
    EXPECT_LT(max_abs_diff(get_dist(dcc_RVVOO, {V, V, O, O}), vvoo(d, cV, cO)), kTol);
    EXPECT_LT(max_abs_diff(get_dist(dcc_Rvvoo, {v, v, o, o}), vvoo(d, cv, co)), kTol);
    EXPECT_LT(max_abs_diff(get_dist(dcc_Roooo, {o, o, o, o}), oooo(d, co)), kTol);
    EXPECT_LT(max_abs_diff(get_dist(dcc_Rvovo, {v, v, o, o}), d.mo(cv, cv, co, co)), kTol);
    EXPECT_LT(max_abs_diff(get_dist(dcc_Rvvvv, {v, v, v, v}), vvvv(d, cv)), kTol);
    if (singles) {
      EXPECT_LT(max_abs_diff(get_rep(dcc_Fvo, {v, o}), d.fock(cv, co)), kTol);
      EXPECT_LT(max_abs_diff(get_dist(dcc_Rvooo, {v, o, o, o}), vooo(d, cv, co)), kTol);
      EXPECT_LT(max_abs_diff(get_dist(dcc_Rvvvo, {v, v, v, o}), vvvo(d, cv, co)), kTol);
    } else {
      // This has to run before the records are freed, or the names would be absent whatever the
      // driver had done.
      for (const char* name : {dcc_Fvo.text, dcc_Rvooo.text, dcc_Rnvno.text, dcc_Rnvvo.text,
                               dcc_Rvvvo.text})
        EXPECT_EQ(rec_exists(name), 0) << name;
    }
    // Releases the inputs too, which is why write_inputs is called again at the start of each
    // pass.
    free_newest_first(order);
  }
}

} // namespace
}  // namespace transformation_drivers_mpi_test
} // namespace talvero::transformation_drivers_tests
