// The doubles-shaped contraction kernels on any process count, each against
// its dense contraction of random records (n_o = 3, n_v = 4) for every mode
// and code; the four-virtual kernels also with a batch forced to one slice by
// a memory stack that holds little more than their fixed work space.
#include "correlation/cc_kernels/contraction_kernels.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvero::contraction_kernels_tests {
namespace contraction_kernels_mpi_test {
namespace {

using namespace test::cc;

constexpr int no = 3, nv = 4;
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kZ = rec::test::t_Z;

struct kernel_case {
  std::string what;
  Tensor x, y, z0;
  std::function<void()> call;
  Tensor expect;
};

void run_cases(const std::vector<kernel_case>& cases) {
  for (const auto& c : cases) {
    const Tensor got = run_on_records({{kX, c.x}, {kY, c.y}, {kZ, c.z0}}, 2, c.call);
    EXPECT_LT(max_abs_diff(got, c.expect), 1e-12) << c.what;
  }
}

Tensor vvoo(unsigned seed) { return random_tensor({nv, nv, no, no}, seed); }
Tensor vooo(unsigned seed) { return random_tensor({nv, no, no, no}, seed); }

// The forms of a pair sub-block selected by a mode: 2P - P^T (2),
// 2P^T - P (-2), P^T (-1), P (other).
Tensor form(const Tensor& P, int mode) {
  if (mode == 2) return tilde(P);
  if (mode == -2) return lin(2.0, swap01(P), -1.0, P);
  if (mode == -1) return swap01(P);
  return P;
}

// Runs call with the memory stack holding only `left` more doubles than
// `keep` (the rest taken by a block released afterwards).
void with_free_doubles(std::int64_t left, const std::function<void()>& call) {
  std::int64_t bytes = 0;
  mem(&bytes, 0, 'm');
  void* hold = mem(nullptr, bytes - 8 * left, 1);
  call();
  mem(hold, 0, -1);
}

// Z0 plus the ladder of X and Y: only i <= j, weight 2 off the diagonal.
Tensor ladder_of(const Tensor& X, const Tensor& Y, const Tensor& Z0) {
  Tensor ladder = Z0;
  const Tensor full = einsum("abcd,cdij->abij", X, Y);
  const int v = Y.dims[0], o = Y.dims[2];
  for (int j = 0; j < o; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) ladder(a, b, i, j) += (i < j ? 2.0 : 1.0) * full(a, b, i, j);
  return ladder;
}

// With n_v = 17 the 153 pair columns of the pair-symmetric ladder span more
// than one of its summation runs (128 columns) on up to four processes.
TEST(ContractionKernelsMpi, PairSymmetricLadderOverSeveralRuns) {
  constexpr int o = 2, v = 17;
  const Tensor X = random_tensor({v, v, v, v}, 41), Y = random_tensor({v, v, o, o}, 42);
  const Tensor Z0 = random_tensor({v, v, o, o}, 43);
  const Tensor Xs = lin(0.5, X, 0.5, einsum("badc->abcd", X));
  const Tensor got = run_on_records({{kX, Y}, {kY, Xs}, {kZ, Z0}}, 2, [] {
    const dcc_pair_symmetric_ladder symmetric;
    dcc_term_xabcd_ycdij(kZ, kY, kX, o, v);
  });
  EXPECT_LT(max_abs_diff(got, ladder_of(Xs, Y, Z0)), 1e-11);
}

TEST(ContractionKernelsMpi, ParticleParticleLadders) {
  const Tensor X = random_tensor({nv, nv, nv, nv}, 1), Y = vvoo(2), Z0 = vvoo(3);
  const Tensor ladder = ladder_of(X, Y, Z0);
  // The pair-symmetric part of X (X[a,b,c,d] = X[b,a,d,c]) through the
  // ladder over the symmetric halves, against the dense ladder.
  const Tensor Xs = lin(0.5, X, 0.5, einsum("badc->abcd", X));
  const std::function<void()> halves = [] {
    const dcc_pair_symmetric_ladder symmetric;
    dcc_term_xabcd_ycdij(kZ, kY, kX, no, nv);
  };
  const std::int64_t S = std::int64_t(nv) * nv * no, v3 = std::int64_t(nv) * nv * nv;
  const std::int64_t P = std::int64_t(nv) * (nv + 1) / 2;
  const auto tight = [&](const std::function<void()>& f) { return [=] { with_free_doubles(2 * S + v3 + no * nv + S / 2, f); }; };
  // Its work space at this size (all P pair columns in one product): one
  // v^3 slice and 2 P^2 of pair blocks, then 2 S + 4 P n_o per batch slice.
  const auto tight_halves = [=] { with_free_doubles(2 * S + v3 + 2 * P * P + 4 * P * no + S / 2, halves); };
  // Z[a,b,c,d] += alpha sum X[a,b,i,j] Y~[c,d,i,j]: the spin-adapted record
  // (passed before X) carries the last two indices of the result.
  const Tensor V = vvoo(4), W0 = random_tensor({nv, nv, nv, nv}, 5);
  const Tensor pairs = einsum("abij,cdij->abcd", V, tilde(Y));
  const double al = 0.7;
  run_cases({
      {"xabcd_ycdij", Y, X, Z0, [] { dcc_term_xabcd_ycdij(kZ, kY, kX, no, nv); }, ladder},
      {"xabcd_ycdij batch 1", Y, X, Z0, tight([] { dcc_term_xabcd_ycdij(kZ, kY, kX, no, nv); }), ladder},
      {"xabcd_ycdij pair-symmetric halves", Y, Xs, Z0, halves, ladder_of(Xs, Y, Z0)},
      {"xabcd_ycdij pair-symmetric halves batch 1", Y, Xs, Z0, tight_halves, ladder_of(Xs, Y, Z0)},
      {"xabcd_ycdij pair-symmetric, too little memory: the general form", Y, Xs, Z0, tight(halves),
       ladder_of(Xs, Y, Z0)},
      {"xabij_ycdij beta 0", Y, V, garbage(W0.dims), [=] { dcc_term_xabij_ycdij(kZ, kX, kY, no, nv, al, 0.0); },
       scaled(al, pairs)},
      {"xabij_ycdij beta 1", Y, V, W0, [=] { dcc_term_xabij_ycdij(kZ, kX, kY, no, nv, al, 1.0); },
       lin(1.0, W0, al, pairs)},
      {"xabij_ycdij batch 1", Y, V, W0, tight([=] { dcc_term_xabij_ycdij(kZ, kX, kY, no, nv, al, 1.0); }),
       lin(1.0, W0, al, pairs)},
      {"xabij_ycdij one record", Y, V, W0, [=] { dcc_term_xabij_ycdij(kZ, kX, kX, no, nv, al, 1.0); },
       lin(1.0, W0, al, einsum("abij,cdij->abcd", Y, tilde(Y)))},
  });
  // With pair-symmetric operands (A[a,b,i,j] = A[b,a,j,i]) the spin-adapted
  // record may carry the first two indices instead: passing the operands the
  // other way round gives sum Y~[a,b,i,j] V[c,d,i,j].
  const Tensor Ys = lin(0.5, Y, 0.5, einsum("baji->abij", Y)), Vs = lin(0.5, V, 0.5, einsum("baji->abij", V));
  run_cases({{"xabij_ycdij swapped, pair-symmetric", Ys, Vs, garbage(W0.dims),
              [=] { dcc_term_xabij_ycdij(kZ, kY, kX, no, nv, 1.0, 0.0); }, einsum("abij,cdij->abcd", tilde(Ys), Vs)}});
}

TEST(ContractionKernelsMpi, ThreeVirtualKernels) {
  const double al = -1.1;
  const Tensor X3 = random_tensor({nv, nv, nv, no}, 6), Y3 = vooo(7), Z0 = vvoo(8);
  const Tensor D = vvoo(9), E = vooo(10), F0 = random_tensor({nv, nv, nv, no}, 11);
  const Tensor G = vvoo(12), H0 = vooo(13);
  run_cases({
      {"xabck_yckij", X3, Y3, Z0, [=] { dcc_term_xabck_yckij(kZ, kX, kY, no, nv, al); },
       lin(1.0, Z0, al, einsum("abck,ckij->abij", X3, Y3))},
      {"xabjk_ycijk", D, E, F0, [=] { dcc_term_xabjk_ycijk(kZ, kX, kY, no, nv, al); },
       lin(1.0, F0, al, einsum("abjk,cijk->abci", tilde(D), E))},
      {"xbcak_ycbij", X3, G, garbage(H0.dims), [=] { dcc_term_xbcak_ycbij(kZ, kX, kY, no, nv, al); },
       scaled(al, einsum("bcak,bcij->akij", X3, G))},
  });
}

// The slices left over after dealing are cut by columns over the processes:
// fewer occupied slices than processes, and fewer columns than processes
// (a process with no part).
TEST(ContractionKernelsMpi, ThreeVirtualKernelsSplitSlices) {
  const double al = 0.7;
  for (const auto& [o, v] : {std::pair{2, 2}, std::pair{1, 3}, std::pair{5, 2}}) {
    const Tensor X3 = random_tensor({v, v, v, o}, 70 + o), Y3 = random_tensor({v, o, o, o}, 71 + o);
    const Tensor Z0 = random_tensor({v, v, o, o}, 72 + o), G = random_tensor({v, v, o, o}, 73 + o);
    const std::string n = " o=" + std::to_string(o) + " v=" + std::to_string(v);
    run_cases({
        {"xabck_yckij" + n, X3, Y3, Z0, [=] { dcc_term_xabck_yckij(kZ, kX, kY, o, v, al); },
         lin(1.0, Z0, al, einsum("abck,ckij->abij", X3, Y3))},
        {"xbcak_ycbij" + n, X3, G, garbage({v, o, o, o}), [=] { dcc_term_xbcak_ycbij(kZ, kX, kY, o, v, al); },
         scaled(al, einsum("bcak,bcij->akij", X3, G))},
    });
  }
}

TEST(ContractionKernelsMpi, RingKernels) {
  const Tensor X = vvoo(14), Y = vvoo(15), Z0 = vvoo(16);
  const double al = 0.9, beta = -0.5;
  std::vector<kernel_case> cases;
  const Tensor pair_terms[] = {
      lin(1.0, einsum("acik,cbkj->abij", X, Y), 1.0, einsum("ackj,bcik->abij", Y, X)),
      lin(1.0, einsum("caik,cbkj->abij", X, Y), 1.0, einsum("ackj,cbik->abij", Y, X)),
      lin(1.0, einsum("acik,cbkj->abij", X, tilde(Y)), -1.0, einsum("caik,cbkj->abij", X, Y)),
      Tensor(Z0.dims)};
  const int pair_modes[] = {1, -1, 2, 7};
  for (int m = 0; m < 4; ++m) {
    const int mode = pair_modes[m];
    cases.push_back({"pair mode " + std::to_string(mode), X, Y, Z0,
                     [=] { dcc_term_xacik_ycbkj_pair(kZ, kX, kY, no, nv, mode, al, beta); },
                     lin(beta, Z0, al, pair_terms[m])});
  }
  cases.push_back({"pair beta 0", X, Y, garbage(Z0.dims),
                   [=] { dcc_term_xacik_ycbkj_pair(kZ, kX, kY, no, nv, 1, al, 0.0); },
                   scaled(al, pair_terms[0])});
  for (int cz : {1, -1})
    for (int mx : {0, -1, 2})
      for (int my : {0, 2, -2, -1}) {
        const Tensor Xm = mx == -1 ? swap01(X) : mx == 2 ? tilde(X) : X;
        Tensor T = einsum("acik,cbkj->abij", Xm, form(Y, my));
        if (cz == -1) T = swap01(T);
        cases.push_back({"xacik code " + std::to_string(cz) + " X " + std::to_string(mx) + " Y " + std::to_string(my),
                         X, Y, Z0, [=] { dcc_term_xacik_ycbkj(kZ, kX, kY, no, nv, cz, al, beta, mx, my); },
                         lin(beta, Z0, al, T)});
      }
  for (int cz : {1, -1})
    for (int cx : {1, -1})
      for (int my : {0, 2, -1}) {
        Tensor T = einsum("acki,cbkj->abij", cx == 1 ? swap01(X) : X, form(Y, my));
        if (cz == -1) T = swap01(T);
        cases.push_back({"xcaki code " + std::to_string(cz) + " X " + std::to_string(cx) + " Y " + std::to_string(my),
                         X, Y, Z0, [=] { dcc_term_xcaki_ycbkj(kZ, kX, kY, no, nv, cz, al, beta, cx, my); },
                         lin(beta, Z0, al, T)});
      }
  run_cases(cases);
}

// The whole X that the ring kernels keep between calls (a copy per form of
// X) travels again once it changes on any process: the same call twice, a
// second form, then the last slice rewritten by its owner alone and both
// forms again, summed into one result.
TEST(ContractionKernelsMpi, RingKernelsSeeEveryChangeOfX) {
  const Tensor X = vvoo(70), Y = vvoo(71), Z0 = vvoo(72);
  Tensor X2 = X;
  const Tensor last = vvoo(73);
  const std::size_t s = X.slice();
  std::copy(last.v.begin() + (no - 1) * s, last.v.end(), X2.v.begin() + (no - 1) * s);
  const double al = 0.7;
  const auto call = [=](int mode_X) { dcc_term_xacik_ycbkj(kZ, kX, kY, no, nv, 1, al, 1.0, mode_X, 0); };
  const Tensor got = run_on_records({{kX, X}, {kY, Y}, {kZ, Z0}}, 2, [&] {
    call(0);
    call(0);
    call(2);
    if (drec_owns(no - 1))
      rec_write(kX, 8 * drec_block_offset(no - 1, std::int64_t(s), no, 0), X2.v.data() + (no - 1) * s, 8 * std::int64_t(s));
    call(0);
    call(2);
  });
  const auto ring = [&](const Tensor& A) { return einsum("acik,cbkj->abij", A, Y); };
  Tensor expect = lin(1.0, Z0, 2.0 * al, ring(X));
  expect = lin(1.0, expect, al, ring(tilde(X)));
  expect = lin(1.0, expect, al, ring(X2));
  expect = lin(1.0, expect, al, ring(tilde(X2)));
  EXPECT_LT(max_abs_diff(got, expect), 1e-12);
}

// The whole Y that the ring kernels keep beside X (a copy per form of Y,
// shared by the kernels that prepare it alike) travels again once it
// changes on any process, with occupied counts that leave values over on 2,
// 3 and 4 processes: a call twice, other forms and the other ring kernel,
// then the last slice rewritten by its owner alone and every call again,
// summed into one result.
TEST(ContractionKernelsMpi, RingKernelsSeeEveryChangeOfY) {
  const int o = 5, v = 4;
  const Tensor X = random_tensor({v, v, o, o}, 80), Y = random_tensor({v, v, o, o}, 81);
  const Tensor Z0 = random_tensor({v, v, o, o}, 82), last = random_tensor({v, v, o, o}, 83);
  Tensor Y2 = Y;
  const std::size_t s = Y.slice();
  std::copy(last.v.begin() + (o - 1) * s, last.v.end(), Y2.v.begin() + (o - 1) * s);
  const double al = 0.8;
  const auto calls = [=] {
    dcc_term_xacik_ycbkj(kZ, kX, kY, o, v, 1, al, 1.0, 0, 0);
    dcc_term_xacik_ycbkj(kZ, kX, kY, o, v, 1, al, 1.0, 0, 0);
    dcc_term_xacik_ycbkj(kZ, kX, kY, o, v, -1, al, 1.0, 2, -2);
    dcc_term_xacik_ycbkj(kZ, kX, kY, o, v, 1, al, 1.0, -1, -1);
    dcc_term_xcaki_ycbkj(kZ, kX, kY, o, v, 1, al, 1.0, 1, -1);
    dcc_term_xcaki_ycbkj(kZ, kX, kY, o, v, -1, al, 1.0, -1, 2);
  };
  const Tensor got = run_on_records({{kX, X}, {kY, Y}, {kZ, Z0}}, 2, [&] {
    calls();
    if (drec_owns(o - 1))
      rec_write(kY, 8 * drec_block_offset(o - 1, std::int64_t(s), o, 0), Y2.v.data() + (o - 1) * s, 8 * std::int64_t(s));
    calls();
  });
  const auto terms = [&](const Tensor& B) {
    Tensor t = scaled(2.0, einsum("acik,cbkj->abij", X, B));
    t = lin(1.0, t, 1.0, swap01(einsum("acik,cbkj->abij", tilde(X), form(B, -2))));
    t = lin(1.0, t, 1.0, einsum("acik,cbkj->abij", swap01(X), form(B, -1)));
    t = lin(1.0, t, 1.0, einsum("acki,cbkj->abij", swap01(X), form(B, -1)));
    return lin(1.0, t, 1.0, swap01(einsum("acki,cbkj->abij", X, tilde(B))));
  };
  const Tensor expect = lin(1.0, Z0, al, lin(1.0, terms(Y), 1.0, terms(Y2)));
  EXPECT_LT(max_abs_diff(got, expect), 1e-12);
}

// The four-occupied ladder takes its pair operand from the whole copy that
// the ring kernels keep (made here by a ring call with the same record) and
// its four-occupied record anew in every call: a rewritten slice of either,
// by its owner alone, shows in the next call.
TEST(ContractionKernelsMpi, FourOccupiedLadderSeesEveryChangeOfItsOperands) {
  const Tensor Q = random_tensor({no, no, no, no}, 74), Y = vvoo(75), Z0 = vvoo(76);
  const Tensor Qlast = random_tensor({no, no, no, no}, 77), Ylast = vvoo(78);
  Tensor Q2 = Q, Y2 = Y;
  const std::size_t sq = Q.slice(), sy = Y.slice();
  std::copy(Qlast.v.begin() + (no - 1) * sq, Qlast.v.end(), Q2.v.begin() + (no - 1) * sq);
  std::copy(Ylast.v.begin() + (no - 1) * sy, Ylast.v.end(), Y2.v.begin() + (no - 1) * sy);
  const double al = 0.4;
  const auto rewrite_last = [](const char* name, const Tensor& T) {
    const std::int64_t s = static_cast<std::int64_t>(T.slice());
    if (drec_owns(no - 1))
      rec_write(name, 8 * drec_block_offset(no - 1, s, no, 0), T.v.data() + (no - 1) * s, 8 * s);
  };
  const Tensor got = run_on_records({{kX, Q}, {kY, Y}, {kZ, Z0}}, 2, [&] {
    dcc_term_xacik_ycbkj(kZ, kY, kY, no, nv, 1, al, 1.0, 0, 0);
    dcc_term_xijkl_yabkl(kZ, kX, kY, no, nv);
    rewrite_last(kX, Q2);
    dcc_term_xijkl_yabkl(kZ, kX, kY, no, nv);
    rewrite_last(kY, Y2);
    dcc_term_xijkl_yabkl(kZ, kX, kY, no, nv);
  });
  Tensor expect = lin(1.0, Z0, al, einsum("acik,cbkj->abij", Y, Y));
  expect = lin(1.0, expect, 1.0, einsum("ijkl,abkl->abij", Q, Y));
  expect = lin(1.0, expect, 1.0, einsum("ijkl,abkl->abij", Q2, Y));
  expect = lin(1.0, expect, 1.0, einsum("ijkl,abkl->abij", Q2, Y2));
  EXPECT_LT(max_abs_diff(got, expect), 1e-12);
}

// The ring kernels (and the four-occupied ladder, which shares their
// dealing) with occupied counts that the process count does not
// divide (2: fewer occupied than 3 processes; 5: two values left over on 3
// processes), also with a memory stack that holds one X slice at a time.
TEST(ContractionKernelsMpi, RingKernelsUnevenDealing) {
  const int v = 3;
  const double al = -0.6, beta = 1.3;
  for (int o : {2, 5}) {
    const Tensor X = random_tensor({v, v, o, o}, 30 + o), Y = random_tensor({v, v, o, o}, 40 + o);
    const Tensor Z0 = random_tensor({v, v, o, o}, 50 + o);
    const std::int64_t S = std::int64_t(v) * v * o;
    // The kernels' fixed work space (ny forms of each Y slice, those of the
    // values of j left over by the dealing, the own column parts of their
    // blocks, a cut block) and one X slice more than it, beside what the
    // kernel holds before the ring pattern starts.
    const int P = run_state.nproc, nt = o % P;
    const auto tight_ny = [=](int ny, const std::function<void()>& f, std::int64_t beside = 0) {
      const std::int64_t fixed = S * (2 + ny + nt * ny) + std::int64_t(nt) * o * v * ((v + P - 1) / P) + v * v;
      return [=] { with_free_doubles(fixed + 3 * S / 2 + o * o + beside, f); };
    };
    const auto tight = [=](const std::function<void()>& f) { return tight_ny(1, f); };
    const std::string n = " o " + std::to_string(o);
    const auto ring = [=] { dcc_term_xacik_ycbkj(kZ, kX, kY, o, v, -1, al, beta, 2, -2); };
    Tensor T = swap01(einsum("acik,cbkj->abij", tilde(X), form(Y, -2)));
    const auto pair = [=] { dcc_term_xacik_ycbkj_pair(kZ, kX, kY, o, v, 2, al, beta); };
    const Tensor TP = lin(1.0, einsum("acik,cbkj->abij", X, tilde(Y)), -1.0, einsum("caik,cbkj->abij", X, Y));
    const auto caki = [=] { dcc_term_xcaki_ycbkj(kZ, kX, kY, o, v, 1, al, beta, 1, 2); };
    const Tensor TC = einsum("acki,cbkj->abij", swap01(X), tilde(Y));
    run_cases({
        {"xacik" + n, X, Y, Z0, ring, lin(beta, Z0, al, T)},
        {"xacik batch 1" + n, X, Y, Z0, tight(ring), lin(beta, Z0, al, T)},
        {"pair mode 2" + n, X, Y, Z0, pair, lin(beta, Z0, al, TP)},
        {"pair batch 1" + n, X, Y, Z0, tight_ny(3, pair), lin(beta, Z0, al, TP)},
        {"xcaki" + n, X, Y, Z0, caki, lin(beta, Z0, al, TC)},
        {"xcaki batch 1" + n, X, Y, Z0, tight(caki), lin(beta, Z0, al, TC)},
    });
    // The four-occupied ladder: the pair slices of Y form the X operand, the
    // four-occupied record (o^4 doubles) whole beside them.
    const Tensor Q = random_tensor({o, o, o, o}, 60 + o);
    const auto ladder = [=] { dcc_term_xijkl_yabkl(kZ, kX, kY, o, v); };
    const Tensor TL = lin(1.0, Z0, 1.0, einsum("ijkl,abkl->abij", Q, Y));
    run_cases({{"xijkl" + n, Q, Y, Z0, ladder, TL},
               {"xijkl batch 1" + n, Q, Y, Z0, tight_ny(0, ladder, std::int64_t(o) * o * o * o), TL}});
  }
}

TEST(ContractionKernelsMpi, FourOccupiedAndHoleKernels) {
  const double al = 1.7, beta = 0.3;
  const Tensor A = vvoo(17), B = vvoo(18), O0 = random_tensor({no, no, no, no}, 19);
  const Tensor Q = random_tensor({no, no, no, no}, 20), Z0 = vvoo(21);
  const Tensor P = vooo(22), R = vooo(23), H0 = vooo(24);
  std::vector<kernel_case> cases;
  for (int mode : {1, -2})
    cases.push_back({"xabkl_yabij mode " + std::to_string(mode), A, B, O0,
                     [=] { dcc_term_xabkl_yabij(kZ, kX, kY, no, nv, mode, al, beta); },
                     lin(beta, O0, al, einsum("abkl,abij->klij", A, mode == -2 ? tilde(B) : B))});
  // A memory stack that holds one j value of a batch at a time (fixed work
  // space and one and a half values more).
  const std::int64_t S = std::int64_t(nv) * nv * no, SZ = no * no * no, S3 = std::int64_t(nv) * no * no;
  cases.push_back({"xabkl_yabij batch 1", A, B, O0,
                   [=] { with_free_doubles(S + no * no + 3 * (S + SZ) / 2 + no * no,
                                           [=] { dcc_term_xabkl_yabij(kZ, kX, kY, no, nv, -2, al, beta); }); },
                   lin(beta, O0, al, einsum("abkl,abij->klij", A, tilde(B)))});
  cases.push_back({"xabkl_yabij beta 0", A, B, garbage(O0.dims),
                   [=] { dcc_term_xabkl_yabij(kZ, kX, kY, no, nv, 1, al, 0.0); },
                   scaled(al, einsum("abkl,abij->klij", A, B))});
  cases.push_back({"xijkl_yabkl", Q, A, Z0, [] { dcc_term_xijkl_yabkl(kZ, kX, kY, no, nv); },
                   lin(1.0, Z0, 1.0, einsum("ijkl,abkl->abij", Q, A))});
  cases.push_back({"xklij_yabkl", Q, A, Z0, [=] { dcc_term_xklij_yabkl(kZ, kX, kY, no, nv, al); },
                   lin(1.0, Z0, al, einsum("klij,abkl->abij", Q, A))});
  // Room for the slice-wise work space but not for a whole Y beside it.
  cases.push_back({"xklij_yabkl slice-wise", Q, A, Z0,
                   [=] { with_free_doubles(5 * S / 2 + SZ + no * no,
                                           [=] { dcc_term_xklij_yabkl(kZ, kX, kY, no, nv, al); }); },
                   lin(1.0, Z0, al, einsum("klij,abkl->abij", Q, A))});
  for (int mx : {1, -1})
    for (int my : {1, -1})
      for (int cz : {1, -1}) {
        const Tensor X2 = mx == -1 ? einsum("alki->alik", P) : P;
        const Tensor Y2 = my == -1 ? einsum("bklj->bkjl", R) : R;
        Tensor T = einsum("alik,bkjl->abij", X2, Y2);
        if (cz == -1) T = swap01(T);
        cases.push_back({"xalik X " + std::to_string(mx) + " Y " + std::to_string(my) + " Z " + std::to_string(cz),
                         P, R, Z0, [=] { dcc_term_xalik_ybkjl(kZ, kX, kY, no, nv, mx, al, my, cz); },
                         lin(1.0, Z0, al, T)});
      }
  for (int my : {1, -1}) {
    const Tensor Y2 = my == -1 ? einsum("bklj->bkjl", R) : R;
    cases.push_back({"xalik batch 1 Y " + std::to_string(my), P, R, Z0,
                     [=] { with_free_doubles(S + S3 + 3 * S3 / 2 + no * no,
                                             [=] { dcc_term_xalik_ybkjl(kZ, kX, kY, no, nv, 1, al, my, 1); }); },
                     lin(1.0, Z0, al, einsum("alik,bkjl->abij", P, Y2))});
  }
  // The hole kernels also with one j value per batch (fixed work space and
  // one and a half values more).
  const std::int64_t hole_fixed = S3 + S + nv * no;
  const Tensor TI = lin(1.0, einsum("bikl,bajl->akij", P, A), 1.0, einsum("bjkl,abil->akij", P, A));
  const Tensor TJ = scaled(-1.0, einsum("abil,bjlk->akij", tilde(A), P));
  cases.push_back({"xbikl_ybajl", P, A, garbage(H0.dims), [] { dcc_term_xbikl_ybajl(kZ, kX, kY, no, nv); }, TI});
  cases.push_back({"xbikl_ybajl batch 1", P, A, garbage(H0.dims),
                   [=] { with_free_doubles(hole_fixed + 3 * S3 / 2 + no * no, [] { dcc_term_xbikl_ybajl(kZ, kX, kY, no, nv); }); },
                   TI});
  cases.push_back({"xbjkl_yabil", P, A, garbage(H0.dims), [] { dcc_term_xbjkl_yabil(kZ, kX, kY, no, nv); }, TJ});
  cases.push_back({"xbjkl_yabil batch 1", P, A, garbage(H0.dims),
                   [=] { with_free_doubles(hole_fixed + 3 * S3 + no * no, [] { dcc_term_xbjkl_yabil(kZ, kX, kY, no, nv); }); },
                   TJ});
  run_cases(cases);
}

} // namespace
}  // namespace contraction_kernels_mpi_test
} // namespace talvero::contraction_kernels_tests
