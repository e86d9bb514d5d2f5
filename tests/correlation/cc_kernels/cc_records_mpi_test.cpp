// Distributed and replicated records and the whole-record products on any
// process count: record shares, the slot combinations, scalar products,
// diagonal densities and denominator updates and the AO transformation of
// pair blocks, each against the dense formula of random records with
// n_o = 3 occupied and n_v = 4 virtual orbitals.
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_products.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero::cc_records_tests {
namespace cc_records_mpi_test {
namespace {

using namespace test::cc;

constexpr int no = 3, nv = 4;
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kZ = rec::test::t_Z;
constexpr const char* kP = rec::test::t_P;
constexpr const char* kQ = rec::test::t_Q;
constexpr const char* kEo = rec::test::t_eo;
constexpr const char* kEv = rec::test::t_ev;
constexpr const char* kC = rec::test::t_C;

// Shares summed over the processes hold exactly the elements of the layout;
// a replicated record is whole on the master and 8 bytes elsewhere.
TEST(CcRecordsMpi, SharesAddUpToTheLayout) {
  struct layout_case {
    int a, b, c, d, slots;
    std::int64_t elements; // of the whole record
  };
  const layout_case cases[] = {
      {nv, nv, no, no, 1, std::int64_t(nv) * nv * no * no},
      {5, -1, 6, no, 2, 15 * 6 * no * 2},  // packed pairs of 5: 15 per block
      {nv, no, 1, 2, 3, std::int64_t(nv) * no * 2 * 3},
      {nv, nv, no, 1, 1, std::int64_t(nv) * nv * no}, // fewer dealt values than processes
  };
  for (const auto& c : cases) {
    std::int64_t bytes = drec_create(kX, c.a, c.b, c.c, c.d, c.slots);
    message(&bytes, 1, MSG_LONG, 0, '+');
    message(&bytes, 1, MSG_LONG, 0, 'b');
    EXPECT_EQ(bytes, 8 * c.elements);
    rec_free(kX);
  }
  const std::int64_t rep = drec_create(kX, nv, no, 0, 0, 3);
  EXPECT_EQ(rep, run_state.master ? 8 * nv * no * 3 : 8);
  rec_free(kX);
}

// Weighted slot combinations of distributed and replicated records: two
// source slots with weights, the destination's own slot as a source, the
// 2A - A^T form of square blocks, and a zero weight that never reads its
// (absent) slot.
TEST(CcRecordsMpi, SlotCombinationsFollowTheirFormula) {
  const int K = 3;
  const Tensor X = random_tensor({nv, nv, no, K * no}, 1); // K slots as consecutive dealt ranges
  auto slot = [&](const Tensor& T, int k) {
    Tensor s({nv, nv, no, no});
    for (std::size_t e = 0; e < s.size(); ++e) s.v[e] = T.v[k * s.size() + e];
    return s;
  };
  auto put_slots = [&](const char* name, const Tensor& T, int slots) {
    drec_create(name, nv, nv, no, no, slots);
    const std::int64_t B = std::int64_t(nv) * nv * no;
    for (int k = 0; k < slots; ++k) {
      const Tensor s = slot(T, k);
      for (int j = 0; j < no; ++j)
        if (drec_owns(j)) rec_write(name, 8 * drec_block_offset(j, B, no, k), s.v.data() + B * j, 8 * B);
    }
  };
  auto get_slot = [&](const char* name, int k) {
    Tensor s({nv, nv, no, no});
    const std::int64_t B = std::int64_t(nv) * nv * no;
    for (int j = 0; j < no; ++j)
      if (drec_owns(j)) rec_read(name, 8 * drec_block_offset(j, B, no, k), s.v.data() + B * j, 8 * B);
    message_long(s.v.data(), s.size(), MSG_DOUBLE, 0, '+');
    return s;
  };
  struct combine_case {
    std::string what;
    int dst_slot, src_slot, transpose;
    std::vector<double> w;
    double scale;
  };
  const combine_case cases[] = {
      {"two sources", 0, 1, 0, {0.5, -2.0}, 1.5},
      {"own slot as source", 1, 1, 0, {1.0}, 1.0},
      {"spin-adapted", 2, 0, 1, {0.25, 3.0}, 0.0},
      {"zero weight past the end", 0, 2, 1, {2.0, 0.0}, -1.0},
  };
  for (const auto& c : cases) {
    put_slots(kX, X, K);
    const double* w = run_state.master ? c.w.data() : nullptr; // only the master's weights count
    if (c.transpose == 0)
      drec_combine_distributed(kX, kX, w, c.dst_slot, c.src_slot, int(c.w.size()), c.scale, no, nv * nv);
    else
      drec_combine_square_blocks(kX, kX, w, c.dst_slot, c.src_slot, int(c.w.size()), c.scale, no, nv, 1);
    Tensor expect = test::cc::scaled(c.scale, slot(X, c.dst_slot));
    for (std::size_t k = 0; k < c.w.size(); ++k) {
      if (c.w[k] == 0.0) continue;
      const Tensor s = slot(X, c.src_slot + int(k));
      expect = lin(1.0, expect, c.w[k], c.transpose ? tilde(s) : s);
    }
    const Tensor got = get_slot(kX, c.dst_slot);
    if (run_state.master) {
      EXPECT_LT(max_abs_diff(got, expect), 1e-14) << c.what;
    }
    rec_free(kX);
  }
  // The square-block form on the 2 x 2 block with rows (1, 2) and (3, 4).
  drec_create(kY, 2, 2, 1, 1, 1);
  const double blk[4] = {1, 3, 2, 4}, one = 1.0;
  if (drec_owns(0)) rec_write(kY, 0, blk, 32);
  drec_combine_square_blocks(kY, kY, &one, 0, 0, 1, 0.0, 1, 2, 1);
  double got[4] = {0, 0, 0, 0};
  if (drec_owns(0)) rec_read(kY, 0, got, 32);
  message(got, 4, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(got[0], 1.0); // rows (1, 1) and (4, 4)
    EXPECT_EQ(got[2], 1.0);
    EXPECT_EQ(got[1], 4.0);
    EXPECT_EQ(got[3], 4.0);
  }
  rec_free(kY);
  // Replicated: clearing (no sources, scale 0) never reads the NaN slot.
  test::cc::put_rep(kZ, garbage({nv, no, 2}));
  const double two[1] = {2.0};
  drec_combine_replicated(kZ, kZ, nullptr, 1, 0, 0, 0.0, nv, no);
  drec_combine_replicated(kZ, kZ, two, 0, 1, 1, 0.0, nv, no);
  const Tensor z = test::cc::get_rep(kZ, {nv, no, 2});
  EXPECT_EQ(test::cc::max_abs(z), 0.0);
  rec_free(kZ);
}

// Occupied and virtual orbital energies with a gap.
struct energies {
  Tensor eo = Tensor({no}), ev = Tensor({nv});
  energies() {
    const double o[no] = {-1.3, -0.9, -0.6}, v[nv] = {0.2, 0.45, 0.8, 1.1};
    for (int i = 0; i < no; ++i) eo(i) = o[i];
    for (int a = 0; a < nv; ++a) ev(a) = v[a];
  }
  Tensor doubles() const {
    Tensor D({nv, nv, no, no});
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) D(a, b, i, j) = ev(a) + ev(b) - eo(i) - eo(j);
    return D;
  }
  Tensor singles() const {
    Tensor D({nv, no});
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) D(a, i) = ev(a) - eo(i);
    return D;
  }
  Tensor voo() const {
    Tensor D({nv, no, no});
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) D(a, i, j) = ev(a) - eo(i) - eo(j);
    return D;
  }
};

Tensor times(const Tensor& A, const Tensor& D, bool divide) {
  Tensor r = A;
  for (std::size_t k = 0; k < r.size(); ++k) r.v[k] = divide ? A.v[k] / D.v[k] : A.v[k] * D.v[k];
  return r;
}

// Z = s Z + c D Y and Z = s Z + c Y / D for singles, doubles and voo
// records (the vector form subtracts), s = 0 with a result that must not be
// read.
TEST(CcRecordsMpi, DenominatorUpdatesFollowTheirFormula) {
  const energies e;
  struct case_t {
    std::string what;
    std::vector<int> dims;
    bool distributed;
    Tensor D;
    std::function<void(double, double, int)> call;
    double sign;
  };
  const std::vector<case_t> cases = {
      {"singles", {nv, no}, false, e.singles(),
       [](double s, double c, int f) { drec_singles_denominator_combine(kZ, kY, kEo, kEv, no, nv, s, c, f); }, 1.0},
      {"doubles", {nv, nv, no, no}, true, e.doubles(),
       [](double s, double c, int f) { drec_doubles_denominator_combine(kZ, kY, kEo, kEv, no, nv, s, c, f); }, 1.0},
      {"voo", {nv, no, no}, true, e.voo(),
       [](double s, double c, int f) { drec_voo_denominator_combine(kZ, kY, kEo, kEv, no, nv, s, c, f); }, 1.0},
      {"vector", {nv, no}, false, e.singles(),
       [](double s, double c, int f) { drec_vector_denominator_combine(kZ, kY, kP, nv * no, f, s, c); }, -1.0},
  };
  for (const auto& c : cases)
    for (int flag : {1, -1})
      for (double s : {0.0, 0.5}) {
        const Tensor Y = random_tensor(c.dims, 3), Z0 = random_tensor(c.dims, 4);
        const double cf = -0.75;
        const Tensor got = run_on_records(
            {{kEo, e.eo, false}, {kEv, e.ev, false}, {kP, c.D, false}, {kY, Y, c.distributed},
             {kZ, s == 0.0 ? garbage(c.dims) : Z0, c.distributed}},
            4, [&] { c.call(s, cf, flag); });
        const Tensor expect =
            lin(s == 0.0 ? 0.0 : s, s == 0.0 ? Tensor(c.dims) : Z0, c.sign * cf, times(Y, c.D, flag < 0));
        EXPECT_LT(max_abs_diff(got, expect), 1e-13) << c.what << " flag " << flag << " s " << s;
      }
}

// The step of an excited state of excitation energy w: Z = Y / max(D - w,
// D / 2) over singles and doubles records, also in place (Z = Y); w = 0 is
// the ground-state step, and w past the smallest differences reaches the
// half-size bound of the elements at or below it.
TEST(CcRecordsMpi, ShiftedDenominatorsOfTheStateStep) {
  const energies e;
  const struct {
    std::string what;
    std::vector<int> dims;
    bool distributed;
    Tensor D;
    void (*call)(const char*, const char*, const char*, const char*, int, int, double);
  } cases[] = {{"singles", {nv, no}, false, e.singles(), drec_singles_shifted_divide},
               {"doubles", {nv, nv, no, no}, true, e.doubles(), drec_doubles_shifted_divide}};
  for (const auto& c : cases)
    for (const double w : {0.0, 0.3, 2.2})
      for (const bool in_place : {false, true}) {
        const Tensor Y = random_tensor(c.dims, 7);
        const char* out = in_place ? kY : kZ;
        const Tensor got = run_on_records(
            {{kEo, e.eo, false}, {kEv, e.ev, false}, {kY, Y, c.distributed},
             {kZ, garbage(c.dims), c.distributed}},
            in_place ? 2 : 3, [&] { c.call(out, kY, kEo, kEv, no, nv, w); });
        Tensor d = c.D;
        int bounded = 0;
        for (double& x : d.v) {
          if (x - w < 0.5 * x) ++bounded;
          x = std::max(x - w, 0.5 * x);
        }
        EXPECT_EQ(bounded > 0, w > 1.0) << c.what << " w " << w;
        EXPECT_LT(max_abs_diff(got, times(Y, d, true)), 1e-13)
            << c.what << " w " << w << (in_place ? " in place" : "");
      }
}

// The scalar products: <X|Y~> and <X|Y> of distributed doubles slots, the
// swapped partner, and the replicated products.
TEST(CcRecordsMpi, ScalarProductsFollowTheirFormula) {
  const Tensor X = random_tensor({nv, nv, no, no}, 5), Y = random_tensor({nv, nv, no, no}, 6);
  double out[2] = {0, 0};
  run_on_records({{kX, X}, {kY, Y}}, 0, [&] {
    drec_dot_distributed(kX, kY, out, 0, 0, 1, no, nv);
    drec_dot_distributed(kX, kY, out + 1, 0, 0, -1, no, nv);
  });
  auto dot = [](const Tensor& A, const Tensor& B) { return einsum("abij,abij->", A, B).v[0]; };
  if (run_state.master) {
    EXPECT_NEAR(out[0], dot(X, tilde(Y)), 1e-13);
    EXPECT_NEAR(out[1], dot(X, Y), 1e-13);
  }
  // Swap: sub-block i of dealt j as an M-vector, partner 2Y(j,i) - Y(i,j).
  const int M = 7;
  const Tensor A = random_tensor({M, no, no}, 7), B = random_tensor({M, no, no}, 8);
  double sw = 0.0;
  run_on_records({{kX, A}, {kY, B}}, 0, [&] { drec_dot_distributed_swap(kX, kY, &sw, 0, 0, 1, no, M); });
  const Tensor Bs = lin(2.0, B, -1.0, einsum("mij->mji", B));
  if (run_state.master) {
      EXPECT_NEAR(sw, einsum("mij,mij->", A, Bs).v[0], 1e-13);
    }
  // Replicated: twice the product, and the product added to out.
  const Tensor S = random_tensor({nv, no, 2}, 9), T = random_tensor({nv, no}, 10);
  double rp[2] = {0, 0}, ra[2] = {1.0, 1.0};
  run_on_records({{kX, S, false}, {kY, T, false}}, 0, [&] {
    drec_dot2_replicated(kX, kY, rp, 0, 0, 2, nv, no);
    drec_dot_replicated_add(kX, kY, ra, 0, 0, 2, nv * no);
  });
  const Tensor d = einsum("aik,ai->k", S, T);
  if (run_state.master)
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(rp[k], 2.0 * d(k), 1e-13);
      EXPECT_NEAR(ra[k], 1.0 + d(k), 1e-13);
    }
}

// Diagonal density contributions and the diagonal of the singles
// Hamiltonian.
TEST(CcRecordsMpi, DiagonalDensitiesFollowTheirFormula) {
  const Tensor X = random_tensor({nv, nv, no, no}, 11), Y = random_tensor({nv, nv, no, no}, 12);
  const Tensor P0 = random_tensor({no}, 13), Q0 = random_tensor({nv}, 14);
  const double w = 0.7, keep = 2.0;
  Tensor P, Q;
  run_on_records({{kX, X}, {kY, Y}, {kP, P0, false}, {kQ, Q0, false}}, 0, [&] {
    drec_doubles_diagonal_density_update(kX, kY, kP, kQ, no, nv, w, keep);
    P = test::cc::get_rep(kP, {no});
    Q = test::cc::get_rep(kQ, {nv});
  });
  const Tensor t = einsum("abij,abij->abij", X, lin(1.0, Y, -0.5, test::cc::swap01(Y)));
  const Tensor ti = einsum("abij->i", t), tj = einsum("abij->j", t);
  const Tensor ta = einsum("abij->a", t), tb = einsum("abij->b", t);
  const Tensor Pe = lin(keep, P0, -w, lin(1.0, ti, 1.0, tj)), Qe = lin(keep, Q0, w, lin(1.0, ta, 1.0, tb));
  EXPECT_LT(max_abs_diff(P, Pe), 1e-13);
  EXPECT_LT(max_abs_diff(Q, Qe), 1e-13);
  // Replicated n x m records X[p][i] (i fastest).
  const Tensor R = random_tensor({no, nv}, 15), S = random_tensor({no, nv}, 16);
  run_on_records({{kX, R, false}, {kY, S, false}, {kP, P0, false}, {kQ, Q0, false}}, 0, [&] {
    drec_diagonal_density_update(kX, kY, kQ, kP, nv, no, w, 1.0);
    P = test::cc::get_rep(kP, {no});
    Q = test::cc::get_rep(kQ, {nv});
  });
  const Tensor rs = einsum("ip,ip->ip", R, S);
  EXPECT_LT(max_abs_diff(Q, lin(1.0, Q0, -w, einsum("ip->p", rs))), 1e-13);
  EXPECT_LT(max_abs_diff(P, lin(1.0, P0, w, einsum("ip->i", rs))), 1e-13);
  // Out[a,i] = ev[a] - eo[i] + 2 X[a,a,i,i] - Y[a,a,i,i].
  const energies e;
  const Tensor H = run_on_records(
      {{kEo, e.eo, false}, {kEv, e.ev, false}, {kX, X}, {kY, Y}, {kZ, garbage({nv, no}), false}}, 4,
      [&] { drec_singles_hamiltonian_diagonal(kX, kY, kEo, kEv, kZ, no, nv); });
  const Tensor He = lin(1.0, e.singles(), 1.0, lin(2.0, einsum("aaii->ai", X), -1.0, einsum("aaii->ai", Y)));
  EXPECT_LT(max_abs_diff(H, He), 1e-13);
}

// Pair blocks to the AO basis and back: B(ij) = Cv T(ij) Cv^T and
// T(ij) += Cv^T B(ij) Cv, Cv the virtual columns after c0 + n_o.
TEST(CcRecordsMpi, PairBlocksGoToTheAoBasisAndBack) {
  const int n = 9, c0 = 1;
  const Tensor C = random_tensor({n, n}, 17), T = random_tensor({nv, nv, no, no}, 18);
  Tensor Cv({n, nv});
  for (int a = 0; a < nv; ++a)
    for (int p = 0; p < n; ++p) Cv(p, a) = C(p, c0 + no + a);
  const Tensor B = run_on_records({{kC, C, false}, {kX, T}, {kY, garbage({n, n, no, no})}}, 2,
                                  [&] { dcc_vv_blocks_to_ao(kX, kY, kC, n, c0, no, nv); });
  EXPECT_LT(max_abs_diff(B, einsum("pa,abij,qb->pqij", Cv, T, Cv)), 1e-12);
  const Tensor back = run_on_records({{kC, C, false}, {kX, T}, {kY, B}}, 1,
                                     [&] { dcc_ao_blocks_to_vv_add(kX, kY, kC, n, c0, no, nv); });
  EXPECT_LT(max_abs_diff(back, lin(1.0, T, 1.0, einsum("pa,pqij,qb->abij", Cv, B, Cv))), 1e-11);
}

} // namespace
}  // namespace cc_records_mpi_test
} // namespace talvero::cc_records_tests
