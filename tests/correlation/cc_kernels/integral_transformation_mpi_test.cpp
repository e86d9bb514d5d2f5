// The conventional integral transformation on any process count: from a
// random AO integral tensor with the eight-fold symmetry (written as stored
// integral records dealt over the processes), random orbitals and a random
// Fock matrix, every Fock block and every one of the seventeen classes
// equals the dense transformation in its slice layout, for each selection of
// classes; the first-index step also with batches forced small; every
// back-transformation step is the adjoint of its forward step (dot-product
// test); the packed four-index helpers invert each other; a counted block
// record is turned block by block, each process its own.
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/record_names.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvero::integral_transformation_tests {
namespace integral_transformation_mpi_test {
namespace {

using namespace test::cc;

constexpr int Nc = 1, No = 3, Nv = 5;
constexpr const char* kEri = rec::test::t_eri;
constexpr const char* kFock = rec::test::t_F;
constexpr const char* kCoef = rec::test::t_C;

struct system_data {
  test::SymTensor t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  int N = t.N;
  Tensor C = random_tensor({t.N, t.N}, 31);
  Tensor F = random_tensor({t.N * (t.N + 1) / 2}, 32); // packed symmetric
  cols ao{0, -1}, core{0, Nc}, occ{Nc, No}, vir{Nc + No, Nv};
  Tensor mo(cols p, cols q, cols r, cols s) const { return mo_eri(t.T, N, C.v, p, q, r, s); }
};

// Writes the stored integral records (quartets dealt round-robin), the
// coefficients and the Fock matrix.
void write_inputs(const system_data& d) {
  const int P = run_state.nproc, me = run_state.rank;
  test::write_sym_record(kEri, d.t, [&](int number) { return number % P == me; });
  test::cc::put_rep(kCoef, d.C);
  test::cc::put_rep(kFock, d.F);
}
void free_inputs() {
  rec_free(kFock);
  rec_free(kCoef);
  rec_free(kEri);
}

// E[x,y,r,s] -> P[pair(x,y), r, s] for x >= y.
Tensor pack_pairs(const Tensor& E) {
  const int N = E.dims[0];
  Tensor P({N * (N + 1) / 2, E.dims[2], E.dims[3]});
  for (int s = 0; s < E.dims[3]; ++s)
    for (int r = 0; r < E.dims[2]; ++r)
      for (int x = 0; x < N; ++x)
        for (int y = 0; y <= x; ++y) P(x * (x + 1) / 2 + y, r, s) = E(x, y, r, s);
  return P;
}

Tensor columns(const Tensor& C, cols c) {
  Tensor B({C.dims[0], c.count});
  for (int k = 0; k < c.count; ++k)
    for (int p = 0; p < C.dims[0]; ++p) B(p, k) = C(p, c.first + k);
  return B;
}
Tensor unpack(const Tensor& F, int N) {
  Tensor S({N, N});
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) S(p, q) = S(q, p) = F(p * (p + 1) / 2 + q);
  return S;
}

struct class_case {
  const char* name;
  Tensor expect;
  // Made for the singles selector s and the level L.
  std::function<bool(bool s, int L)> made;
};

// The classes in their order, their dense values in slice layout and when
// they are made.
std::vector<class_case> expected_classes(const system_data& d) {
  const cols n = d.ao, o = d.occ, v = d.vir;
  const auto always = [](bool, int) { return true; };
  const auto three = [](bool s, int L) { return s && L > 2; };
  const auto four = [](bool, int L) { return L == 4; };
  const auto singles = [](bool s, int) { return s; };
  using namespace rec;
  return {
      {dcc_Rnnno, pack_pairs(d.mo(n, n, n, o)), always},
      {dcc_Rnnnv, pack_pairs(d.mo(n, n, n, v)), four},
      {dcc_Rnnoo, einsum("xjyi->xyji", d.mo(n, o, n, o)), always},
      {dcc_Rnono, pack_pairs(d.mo(n, n, o, o)), always},
      {dcc_Rnvno, pack_pairs(d.mo(n, n, v, o)), three},
      {dcc_Rnvnv, pack_pairs(d.mo(n, n, v, v)), four},
      {dcc_Rnooo, einsum("xjki->xkji", d.mo(n, o, o, o)), always},
      {dcc_Rnvoo, einsum("xjai->xaji", d.mo(n, o, v, o)), always},
      {dcc_Rnovo, einsum("xaji->xaji", d.mo(n, v, o, o)), always},
      {dcc_Rnvvo, einsum("xbai->xabi", d.mo(n, v, v, o)), three},
      {dcc_Rnvvv, einsum("xcba->xbca", d.mo(n, v, v, v)), four},
      {dcc_Roooo, einsum("ljki->lkji", d.mo(o, o, o, o)), always},
      {dcc_Rvooo, einsum("ajki->akji", d.mo(v, o, o, o)), singles},
      {dcc_Rvvoo, einsum("bjai->baji", d.mo(v, o, v, o)), always},
      {dcc_Rvovo, einsum("baji->baji", d.mo(v, v, o, o)), always},
      {dcc_Rvvvo, einsum("cbai->cabi", d.mo(v, v, v, o)), three},
      {dcc_Rvvvv, einsum("dcba->dbca", d.mo(v, v, v, v)), four},
  };
}

TEST(IntegralTransformationMpi, EveryBlockEqualsTheDenseTransform) {
  const system_data d;
  const int N = d.N;
  const Tensor Fs = unpack(d.F, N);
  const Tensor Co = columns(d.C, d.occ), Cv = columns(d.C, d.vir), Cc = columns(d.C, d.core);
  const Tensor Fno = einsum("pq,qi->pi", Fs, Co), Fnv = einsum("pq,qa->pa", Fs, Cv);
  const Tensor Fnc = einsum("pq,qc->pc", Fs, Cc);
  const Tensor Foo = einsum("pi,pj->ij", Co, Fno), Fvv = einsum("pa,pb->ab", Cv, Fnv);
  const Tensor Fcc = einsum("pc,pd->cd", Cc, Fnc);
  const dcc_transformation_records r = dcc_standard_transformation_records(kEri, kFock, kCoef);
  const std::vector<class_case> classes = expected_classes(d);
  struct selection {
    int s, L;
  };
  for (const selection sel : {selection{1, 4}, selection{0, 2}, selection{1, 2}, selection{0, 4}, selection{1, 3}}) {
    const std::string w = " s " + std::to_string(sel.s) + " L " + std::to_string(sel.L);
    write_inputs(d);
    dcc_integral_transformation(r, N, Nc, No, Nv, sel.s, sel.L, 0);
    struct fock_case {
      const char* name;
      bool made;
      Tensor expect;
    };
    using namespace rec;
    const fock_case focks[] = {
        {dcc_Fno, true, Fno},
        {dcc_Fnv, true, Fnv},
        {dcc_Foo, true, Foo},
        {dcc_Fvv, true, Fvv},
        {dcc_eo, true, einsum("ii->i", Foo)},
        {dcc_ev, true, einsum("aa->a", Fvv)},
        {dcc_Fnc, sel.s != 0, Fnc},
        {dcc_Fcc, sel.s != 0, Fcc},
        {dcc_ec, sel.s != 0, einsum("cc->c", Fcc)},
        {dcc_Foc, sel.s != 0, einsum("pi,pc->ic", Co, Fnc)},
        {dcc_Fvc, sel.s != 0, einsum("pa,pc->ac", Cv, Fnc)},
        {dcc_Fvo, sel.s != 0, einsum("pa,pi->ai", Cv, Fno)},
    };
    for (const auto& f : focks) {
      ASSERT_EQ(rec_exists(f.name), f.made ? 1 : 0) << f.name << w;
      if (f.made) {
        EXPECT_LT(max_abs_diff(get_rep(f.name, f.expect.dims), f.expect), 1e-12) << f.name << w;
      }
    }
    for (const auto& c : classes) {
      const bool made = c.made(sel.s != 0, sel.L);
      ASSERT_EQ(rec_exists(c.name), made ? 1 : 0) << c.name << w;
      if (made) {
        EXPECT_LT(max_abs_diff(get_dist(c.name, c.expect.dims), c.expect), 1e-11) << c.name << w;
      }
    }
    // Free what was made, newest first.
    std::vector<const char*> made = {dcc_Fno, dcc_Fnv, dcc_Foo, dcc_eo, dcc_Fnc, dcc_Fcc, dcc_ec,
                                     dcc_Foc, dcc_Fvc, dcc_Fvo, dcc_Fvv, dcc_ev};
    for (const auto& c : classes) made.push_back(c.name);
    for (std::size_t k = made.size(); k-- > 0;)
      if (rec_exists(made[k])) rec_free(made[k]);
    free_inputs();
  }
}

// Runs call with only `left` doubles free on the memory stack of the last
// process, or of every process.
void with_free_doubles(std::int64_t left, const std::function<void()>& call, bool last_only = false) {
  const bool short_here = !last_only || run_state.rank == run_state.nproc - 1;
  std::int64_t bytes = 0;
  mem(&bytes, 0, 'm');
  void* hold = short_here ? mem(nullptr, bytes - 8 * left, 1) : nullptr;
  call();
  if (hold) mem(hold, 0, -1);
}

// The first-index step over all orbitals in batches of about two (a shorter
// last batch), against the dense transform; and its back-transformation is
// its adjoint: <back(D), V> over the stored values equals the full sum of D
// times the forward transform of V.
TEST(IntegralTransformationMpi, FirstIndexStepAndItsAdjoint) {
  const system_data d;
  const int N = d.N, count = N - 2, first = 1;
  const std::int64_t np = std::int64_t(N) * (N + 1) / 2, slot = N * np;
  const Tensor expect = pack_pairs(d.mo(d.ao, d.ao, d.ao, cols{first, count}));
  write_inputs(d);
  const std::int64_t fixed = std::max<std::int64_t>(std::int64_t(N) * count, np) + 81 + std::int64_t(N) * count;
  // Batches of 2 (last one 1) with every process or only the last one short
  // of memory (the batch fits the smallest free memory), and one batch.
  for (auto [k, last_only] : {std::pair<std::int64_t, bool>{3, false}, {3, true}, {1000, false}}) {
    const std::int64_t left = fixed + 81 + 32 + k * (slot + N) + slot / 2;
    with_free_doubles(left, [&] { dcc_transform_ao_eri_first_index(rec::test::t_R, kEri, kCoef, N, first, count); },
                      last_only);
    EXPECT_LT(max_abs_diff(get_dist(rec::test::t_R, expect.dims), expect), 1e-11) << "batch " << k;
    rec_free(rec::test::t_R);
  }
  // No columns (an empty share everywhere), and fewer columns than
  // processes (some processes hold no slot but join every sum).
  for (const int few : {0, 2}) {
    dcc_transform_ao_eri_first_index(rec::test::t_R, kEri, kCoef, N, first + 1, few);
    drec_create(rec::test::t_R, N, -1, N, few, 1); // the size check of an existing record
    if (few > 0) {
      const Tensor part = pack_pairs(d.mo(d.ao, d.ao, d.ao, cols{first + 1, few}));
      EXPECT_LT(max_abs_diff(get_dist(rec::test::t_R, part.dims), part), 1e-11) << few << " columns";
    }
    rec_free(rec::test::t_R);
  }
  // Adjoint: D a random first-index record with (nu, lambda) symmetric
  // content, V the stored values.
  const Tensor D = random_tensor({int(np), N, count}, 33);
  test::cc::put_dist(rec::test::t_D, D);
  const std::vector<double> v0 = test::stored_integral_values(kEri);
  icc_transform_ao_eri_batches(rec::test::t_D, kEri, kCoef, N, first, count);
  const std::vector<double> v1 = test::stored_integral_values(kEri);
  double back = 0.0;
  for (std::size_t e = 0; e < v0.size(); ++e) back += (v1[e] - v0[e]) * v0[e];
  message(&back, 1, MSG_DOUBLE, 0, '+');
  double fwd = 0.0;
  for (int i = 0; i < count; ++i)
    for (int mu = 0; mu < N; ++mu)
      for (int x = 0; x < N; ++x)
        for (int y = 0; y <= x; ++y) {
          const int p = x * (x + 1) / 2 + y;
          fwd += (x == y ? 1.0 : 2.0) * D(p, mu, i) * expect(p, mu, i);
        }
  if (run_state.master) {
    EXPECT_NEAR(back, fwd, 1e-10 * std::max(1.0, std::fabs(fwd)));
  }
  rec_free(rec::test::t_D);
  free_inputs();
}

// Every back-transformation step against its forward step: for random D
// shaped as the forward output, In as its input and a random coefficient
// block dC, the block added to X dotted with dC equals sum D . forward(In,
// dC) (pairs off the diagonal counted twice for the packed output), and the
// other columns of X stay.
TEST(IntegralTransformationMpi, BackStepsAreAdjointsOfTheForwardSteps) {
  const int N = 6, n = 3, m = 2, a = 4, first = 1, width = a, total = 7;
  const int Np = N * (N + 1) / 2;
  struct step_case {
    std::string what;
    std::vector<int> in_dims, out_dims;
    int width;
    bool pair_weights;
    std::function<void(const char*, const char*, const char*)> forward; // out, in, coef
    std::function<void(const char*, const char*, const char*)> back;    // D, In, X
  };
  const std::vector<step_case> cases = {
      {"first index blocks", {N, 3, m, n}, {a, 3, m, n}, a, false,
       [=](auto o, auto i, auto c) { dcc_transform_first_index_blocks(o, i, c, N, first, a, 3, m, n); },
       [=](auto D, auto In, auto X) { dcc_backtransform_step(D, In, X, N, first, a, 3, m, n); }},
      {"last index", {N, N, m, n}, {N, a, m, n}, a, false,
       [=](auto o, auto i, auto c) { dcc_transform_last_index(o, i, c, N, first, a, m, n); },
       [=](auto D, auto In, auto X) { dcc_backtransform_last_index(D, In, X, N, first, a, m, n); }},
      {"packed blocks", {Np, m, n}, {N, m, a, n}, a, false,
       [=](auto o, auto i, auto c) { dcc_transform_packed_blocks(o, i, c, N, first, m, a, n); },
       [=](auto D, auto In, auto X) { dcc_backtransform_packed_blocks(D, In, X, N, first, m, a, n); }},
      {"packed blocks inner", {Np, m, n}, {N, a, m, n}, a, false,
       [=](auto o, auto i, auto c) { dcc_transform_packed_blocks_inner(o, i, c, N, first, a, m, n); },
       [=](auto D, auto In, auto X) { dcc_backtransform_packed_blocks_inner(D, In, X, N, first, a, m, n); }},
      {"second index from packed", {Np, N, n}, {N, N, a, n}, a, false,
       [=](auto o, auto i, auto c) { dcc_transform_second_index_from_packed(o, i, c, N, first, a, n); },
       [=](auto D, auto In, auto X) { dcc_backtransform_second_index_from_packed(D, In, X, N, first, a, n); }},
      {"unpacked index", {Np, N, n}, {Np, a, n}, a, true,
       [=](auto o, auto i, auto c) { dcc_transform_unpacked_index(o, i, c, N, first, a, n); },
       [=](auto D, auto In, auto X) { dcc_backtransform_unpacked_index(D, In, X, N, first, a, n); }},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    const Tensor In = random_tensor(c.in_dims, seed++), D = random_tensor(c.out_dims, seed++);
    const Tensor dC = random_tensor({N, total}, seed++), X0 = random_tensor({N, total}, seed++);
    Tensor out;
    const Tensor X = run_on_records({{rec::test::t_In, In}, {rec::test::t_D, D}, {rec::test::t_dC, dC, false}, {rec::test::t_X, X0, false}}, 3, [&] {
      c.forward(rec::test::t_O, rec::test::t_In, rec::test::t_dC);
      out = get_dist(rec::test::t_O, c.out_dims);
      rec_free(rec::test::t_O);
      c.back(rec::test::t_D, rec::test::t_In, rec::test::t_X);
    });
    double fwd = 0.0;
    for (std::size_t e = 0; e < D.size(); ++e) {
      double w = 1.0;
      if (c.pair_weights) {
        int p = int(e % Np), x = 0;
        while ((x + 1) * (x + 2) / 2 <= p) ++x;
        w = p - x * (x + 1) / 2 == x ? 1.0 : 2.0;
      }
      fwd += w * D.v[e] * out.v[e];
    }
    double back = 0.0, other = 0.0;
    for (int k = 0; k < total; ++k)
      for (int p = 0; p < N; ++p) {
        const double dx = X(p, k) - X0(p, k);
        if (k >= first && k < first + width) back += dx * dC(p, k);
        else other = std::max(other, std::fabs(dx));
      }
    EXPECT_NEAR(back, fwd, 1e-11 * std::max(1.0, std::fabs(fwd))) << c.what;
    EXPECT_EQ(other, 0.0) << c.what;
  }
  // X (a x d) -= sum_j B_j A_j.
  const int cc = 3, dd = 5;
  const Tensor A = random_tensor({cc, dd, m, n}, seed++), B = random_tensor({a, cc, m, n}, seed++);
  const Tensor X0 = random_tensor({a, dd + first}, seed++);
  const Tensor X = run_on_records({{rec::test::t_A, A}, {rec::test::t_B, B}, {rec::test::t_X, X0, false}}, 2,
                                  [=] { dcc_subtract_block_products(rec::test::t_A, rec::test::t_B, rec::test::t_X, a, first, cc, dd, m, n); });
  const Tensor prod = einsum("xcji,cdji->xd", B, A);
  Tensor expect = X0;
  for (int k = 0; k < dd; ++k)
    for (int p = 0; p < a; ++p) expect(p, first + k) -= prod(p, k);
  EXPECT_LT(max_abs_diff(X, expect), 1e-12);
}

// The packed array of a four-index record over n orbitals, its inverse,
// and the packed form of a square matrix.
TEST(IntegralTransformationMpi, PackedFourIndexArrays) {
  const int n = 4, Q = n * (n + 1) / 2;
  const test::SymTensor t = test::make_sym_tensor({2, 1, 1}, 9);
  Tensor R({n, n, n, n}); // slice i: (i j|k l) at l + n j + n^2 k
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int l = 0; l < n; ++l) R(l, j, k, i) = t(i, j, k, l);
  Tensor packed({Q * (Q + 1) / 2});
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          const int pq = p * (p + 1) / 2 + q, rs = r * (r + 1) / 2 + s;
          if (rs <= pq) packed(pq * (pq + 1) / 2 + rs) = t(p, q, r, s);
        }
  run_on_records({{rec::test::t_R, R}}, 0, [&] {
    dcc_gather_packed_eri(rec::test::t_P, rec::test::t_R, n);
    const Tensor g = get_rep(rec::test::t_P, packed.dims);
    EXPECT_LT(max_abs_diff(g, packed), 1e-15);
    dcc_scatter_packed_eri(rec::test::t_P, rec::test::t_S, n);
    EXPECT_LT(max_abs_diff(get_dist(rec::test::t_S, R.dims), R), 1e-15);
    rec_free(rec::test::t_S);
    rec_free(rec::test::t_P);
  });
  const Tensor S = test::cc::lin(1.0, random_tensor({5, 5}, 50), 1.0, einsum("pq->qp", random_tensor({5, 5}, 50)));
  const Tensor back = run_on_records({{rec::test::t_S, S, false}, {rec::test::t_P, Tensor({15}), false}, {rec::test::t_U, Tensor({5, 5}), false}}, 2, [] {
    dcc_pack_square_record(rec::test::t_P, rec::test::t_S, 5);
    dcc_unpack_square_record(rec::test::t_P, rec::test::t_U, 5);
  });
  EXPECT_LT(max_abs_diff(back, S), 1e-15);
}

// Each process holds its own count of blocks (one process none): the
// destination keeps the count and the table and holds every block times M.
TEST(IntegralTransformationMpi, CountedBlockRecordTimesMatrix) {
  const int a = 3, b = 4, c = 2, n = run_state.rank % (b + 1);
  const Tensor M = random_tensor({b, c}, 60);
  const Tensor blocks = random_tensor({a, b, std::max(n, 1)}, 61 + unsigned(run_state.rank));
  std::vector<std::int32_t> head{n};
  for (int k = 0; k < n; ++k) head.push_back(10 * k + run_state.rank);
  const std::int64_t h = 4 * std::int64_t(head.size()), ab = a * b, ac = a * c;
  test::cc::put_rep(rec::test::t_M, M);
  rec_alloc(rec::test::t_src, h + 8 * ab * n);
  rec_write(rec::test::t_src, 0, head.data(), h);
  rec_write(rec::test::t_src, h, blocks.v.data(), 8 * ab * n);
  dcc_transform_block_record(rec::test::t_dst, rec::test::t_M, rec::test::t_src, a, b, c);
  std::vector<std::int32_t> got_head(head.size());
  rec_read(rec::test::t_dst, 0, got_head.data(), h);
  EXPECT_EQ(got_head, head);
  for (int k = 0; k < n; ++k) {
    Tensor got({a, c}), block({a, b});
    rec_read(rec::test::t_dst, h + 8 * ac * k, got.v.data(), 8 * ac);
    std::copy_n(blocks.v.begin() + ab * k, ab, block.v.begin());
    EXPECT_LT(max_abs_diff(got, einsum("pq,qr->pr", block, M)), 1e-13) << "block " << k;
  }
  rec_free(rec::test::t_dst);
  rec_free(rec::test::t_src);
  rec_free(rec::test::t_M);
}

} // namespace
}  // namespace integral_transformation_mpi_test
} // namespace talvero::integral_transformation_tests
