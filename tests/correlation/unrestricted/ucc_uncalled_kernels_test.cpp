// The contraction kernels of the unrestricted spin-orbital family that no
// handler calls. The projections of X+ S T and X+ (S + V) T are checked
// against operator strings on a determinant reference (X+ applied to the
// state, then projected on every single and double); with two electrons no
// determinant is triply excited and they vanish. The singles contraction and
// the trilinear vvoo densities are checked against dense contractions written
// out here (the densities over spin orbitals), the 3h2p update against its
// closed form, the opposite-spin quadratic terms against the full quadratic
// kernel, the cubic singles response by finite differences and the
// singles-doubles-doubles densities as derivatives of the raising projection.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace talvero::ucc_uncalled_kernels_test {
namespace {

using test::cc::einsum;
using test::cc::lin;
using test::cc::random_tensor;
using test::cc::Tensor;
using namespace test::ucc;

// X+ |in>: X(a,i) a+(i) a(a) and 1/4 X(ab,ij) a+(i) a+(j) a(b) a(a) over the
// kernels' blocks (every ordering of the same-spin indices).
State apply_deexcitation(const Model& m, const Singles& x1, const Doubles& x2, const State& in) {
  State out;
  for (char spin : {'a', 'b'}) {
    const Tensor& X = spin == 'a' ? x1.a : x1.b;
    for (int i = 0; i < X.dims[1]; ++i)
      for (int a = 0; a < X.dims[0]; ++a)
        add_string(out, in, X(a, i), {{m.so('o', spin, i), true}, {m.so('v', spin, a), false}});
  }
  for (const char* sp : {"aa", "bb", "ab"}) {
    const Tensor& X = sp[0] != sp[1] ? x2.ab : sp[0] == 'a' ? x2.aa : x2.bb;
    const double w = sp[0] == sp[1] ? 0.25 : 1.0;
    for (int j = 0; j < X.dims[3]; ++j)
      for (int i = 0; i < X.dims[2]; ++i)
        for (int b = 0; b < X.dims[1]; ++b)
          for (int a = 0; a < X.dims[0]; ++a)
            add_string(out, in, w * X(a, b, i, j),
                       {{m.so('o', sp[0], i), true},
                        {m.so('o', sp[1], j), true},
                        {m.so('v', sp[1], b), false},
                        {m.so('v', sp[0], a), false}});
  }
  return out;
}

struct Accumulators {
  Singles s;
  Doubles d;
};
Accumulators random_accumulators(const Spaces& sp, unsigned seed) {
  return {random_singles(sp, seed), {random_tensor({sp.va, sp.va, sp.oa, sp.oa}, seed + 2),
                                     random_tensor({sp.vb, sp.vb, sp.ob, sp.ob}, seed + 3),
                                     random_tensor({sp.va, sp.vb, sp.oa, sp.ob}, seed + 4)}};
}

// The increments of the accumulators against w times the projections of psi.
void expect_increments(const Model& m, const Accumulators& before, const Accumulators& after,
                       const State& psi, double w, double tol) {
  const Singles g1 = project_singles(m, psi);
  const Doubles g2 = project_doubles(m, psi);
  EXPECT_LT(max_diff(lin(1.0, after.s.a, -1.0, before.s.a), test::cc::scaled(w, g1.a)), tol);
  EXPECT_LT(max_diff(lin(1.0, after.s.b, -1.0, before.s.b), test::cc::scaled(w, g1.b)), tol);
  EXPECT_LT(max_diff(lin(1.0, after.d.aa, -1.0, before.d.aa), test::cc::scaled(w, g2.aa)), tol);
  EXPECT_LT(max_diff(lin(1.0, after.d.bb, -1.0, before.d.bb), test::cc::scaled(w, g2.bb)), tol);
  EXPECT_LT(max_diff(lin(1.0, after.d.ab, -1.0, before.d.ab), test::cc::scaled(w, g2.ab)), tol);
}

TEST(UccUncalledKernels, SinglesDoublesProductEqualsItsProjection) {
  test::init_runtime(16, 16);
  // Three and four electrons, and the two-electron cases in which the
  // projection vanishes (no beta electrons in one of them).
  for (const Spaces sp : {Spaces{2, 1, 3, 4}, Spaces{2, 2, 2, 2}, Spaces{1, 1, 3, 3},
                          Spaces{2, 0, 2, 4}}) {
    SCOPED_TRACE(testing::Message() << sp.oa << "," << sp.ob << "," << sp.va << "," << sp.vb);
    const Model m = random_model(sp, 7u);
    const Singles x1 = random_singles(sp, 31u), s = random_singles(sp, 41u);
    const Doubles x2 = random_doubles(sp, 51u), t = random_doubles(sp, 61u);
    const double w = 0.7;
    const Accumulators before = random_accumulators(sp, 71u);
    Accumulators r = before;
    ucc_project_singles_doubles(r.s.a.v.data(), r.s.b.v.data(), r.d.aa.v.data(), r.d.bb.v.data(),
                                r.d.ab.v.data(), x1.a.v.data(), w, x1.b.v.data(),
                                x2.aa.v.data(), x2.bb.v.data(), x2.ab.v.data(), s.a.v.data(),
                                s.b.v.data(), t.aa.v.data(), t.bb.v.data(), t.ab.v.data(), sp.oa,
                                sp.ob, sp.va, sp.vb);
    const State st = apply_singles(m, s, apply_doubles(m, t, reference_state(m)));
    const State psi = apply_deexcitation(m, x1, x2, st);
    expect_increments(m, before, r, psi, w, 1e-13);
    if (sp.oa + sp.ob > 2) {
      const Singles g1 = project_singles(m, psi);
      const Doubles g2 = project_doubles(m, psi);
      const Singles z1 = zero_singles(sp);
      const Doubles z2 = zero_doubles(sp);
      EXPECT_GT(max_diff(g1.a, z1.a), 1e-3);
      EXPECT_GT(max_diff(g2.aa, z2.aa), 1e-3);
      if (sp.ob > 0) {
        EXPECT_GT(max_diff(g2.ab, z2.ab), 1e-3);
      }
    } else {
      // Nothing survives: S T |ref> has no determinant in two electrons.
      for (const auto& [det, x] : st) EXPECT_NEAR(x, 0.0, 1e-15);
    }
  }
}

TEST(UccUncalledKernels, SinglesContractionAndThreeHoleUpdate) {
  test::init_runtime(16, 16);
  const Spaces sp{3, 2, 2, 3};
  const Singles x = random_singles(sp, 3u);
  const Doubles y = random_doubles(sp, 13u);
  const Accumulators before = random_accumulators(sp, 23u);
  for (const double f : {0.0, 1.0, -0.6}) {
    Accumulators r = before;
    ucc_t1_add_t2_contract(r.s.a.v.data(), r.s.b.v.data(), x.a.v.data(), x.b.v.data(),
                           y.aa.v.data(), y.bb.v.data(), f, y.ab.v.data(), sp.oa, sp.ob, sp.va,
                           sp.vb);
    const Tensor wa = lin(1.0, einsum("acik,ck->ai", y.aa, x.a), 1.0,
                          einsum("acik,ck->ai", y.ab, x.b));
    const Tensor wb = lin(1.0, einsum("acik,ck->ai", y.bb, x.b), 1.0,
                          einsum("caki,ck->ai", y.ab, x.a));
    EXPECT_LT(max_diff(lin(1.0, r.s.a, -1.0, before.s.a), test::cc::scaled(f, wa)), 1e-14);
    EXPECT_LT(max_diff(lin(1.0, r.s.b, -1.0, before.s.b), test::cc::scaled(f, wb)), 1e-14);
  }

  // Six 3h2p blocks with their spins of (a, b, i, j, k); applied twice.
  const Model m = random_model(sp, 17u);
  const int no[2] = {sp.oa, sp.ob}, nv[2] = {sp.va, sp.vb};
  const int spins[6][5] = {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0},
                           {0, 0, 0, 0, 1}, {0, 1, 0, 1, 0}, {0, 1, 0, 1, 1}};
  std::vector<Tensor> W, U0;
  for (int k = 0; k < 6; ++k) {
    const int* s = spins[k];
    W.push_back(random_tensor({nv[s[0]], nv[s[1]], no[s[2]], no[s[3]], no[s[4]]}, 90u + k));
    U0.push_back(random_tensor(W.back().dims, 100u + k));
  }
  std::vector<Tensor> U = U0;
  const double shift = 0.25;
  for (int pass = 0; pass < 2; ++pass)
    ucc_ip_3h2p_update(U[0].v.data(), U[1].v.data(), U[2].v.data(), U[3].v.data(),
                       U[4].v.data(), U[5].v.data(), shift, W[0].v.data(), W[1].v.data(),
                       W[2].v.data(), W[3].v.data(), W[4].v.data(), W[5].v.data(),
                       m.f("ooa"), m.f("oob"), m.f("vva"), m.f("vvb"), sp.oa, sp.ob, sp.va,
                       sp.vb);
  const Tensor* Fo[2] = {&m.F.at("ooa"), &m.F.at("oob")};
  const Tensor* Fv[2] = {&m.F.at("vva"), &m.F.at("vvb")};
  for (int k = 0; k < 6; ++k) {
    const int* s = spins[k];
    const std::vector<int>& d = W[k].dims;
    double worst = 0.0;
    std::size_t e = 0;
    for (int l = 0; l < d[4]; ++l)
      for (int j = 0; j < d[3]; ++j)
        for (int i = 0; i < d[2]; ++i)
          for (int b = 0; b < d[1]; ++b)
            for (int a = 0; a < d[0]; ++a, ++e) {
              const double den = (*Fo[s[2]])(i, i) + (*Fo[s[3]])(j, j) + (*Fo[s[4]])(l, l) -
                                 (*Fv[s[0]])(a, a) - (*Fv[s[1]])(b, b) + shift;
              worst = std::max(worst, std::abs(U[k].v[e] - U0[k].v[e] - 2.0 * W[k].v[e] / den));
            }
    EXPECT_LT(worst, 1e-12) << "block " << k + 1;
  }
  // Degenerate levels: occupied 1/2, virtual 1 and the shift 1/2 cancel every
  // denominator exactly, which stops the run.
  std::vector<Tensor> flat;
  for (const int n : {sp.oa, sp.ob, sp.va, sp.vb}) {
    flat.emplace_back(std::vector<int>{n, n});
    for (int p = 0; p < n; ++p) flat.back()(p, p) = flat.size() <= 2 ? 0.5 : 1.0;
  }
  const test::ChildResult r = test::run_in_child([&] {
    ucc_ip_3h2p_update(U[0].v.data(), U[1].v.data(), U[2].v.data(), U[3].v.data(),
                       U[4].v.data(), U[5].v.data(), 0.5, W[0].v.data(), W[1].v.data(),
                       W[2].v.data(), W[3].v.data(), W[4].v.data(), W[5].v.data(),
                       flat[0].v.data(), flat[1].v.data(), flat[2].v.data(), flat[3].v.data(),
                       sp.oa, sp.ob, sp.va, sp.vb);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the orbital-energy denominator of the ionised states' three-hole"
                       " two-particle part vanishes for the alpha-alpha-alpha occupied orbitals"
                       " 1 1 1 and virtual orbitals 1 1"),
            std::string::npos)
      << r.out;
}


// Spin-orbital singles of a singles set over the lists of b.
Tensor spin_orbital_singles(const Model& m, const SpinOrbitalBlocks& b, const Singles& t) {
  Tensor T({b.nv, b.no});
  for (int i = 0; i < b.no; ++i)
    for (int a = 0; a < b.nv; ++a) {
      const bool A = a < m.s.va, I = i < m.s.oa;
      if (A && I) T(a, i) = t.a(a, i);
      if (!A && !I) T(a, i) = t.b(a - m.s.va, i - m.s.oa);
    }
  return T;
}

// The vvoo density terms trilinear in two singles sets and a doubles set,
// against the same terms written over spin orbitals; the opposite-spin
// quadratic doubles terms against the ab block of the full quadratic kernel
// with the same-spin arrays of the first two sets zero.
TEST(UccUncalledKernels, TrilinearDensityAndOppositeSpinQuadratic) {
  test::init_runtime(16, 16);
  for (const Spaces sp : {Spaces{3, 2, 3, 4}, Spaces{3, 0, 3, 6}}) {
    SCOPED_TRACE(sp.ob);
    const Model m = random_model(sp, 9u);
    const SpinOrbitalBlocks sob = spin_orbital_blocks(m);
    const Singles t = random_singles(sp, 1u), x = random_singles(sp, 2u);
    const Doubles u = random_doubles(sp, 3u);
    const double w = 0.9;
    const Accumulators before = random_accumulators(sp, 4u);
    Accumulators r = before;
    ucc_densities_from_t1_t1_t2(t.a.v.data(), t.b.v.data(), x.a.v.data(), x.b.v.data(),
                                u.aa.v.data(), u.bb.v.data(), u.ab.v.data(), w, r.d.aa.v.data(),
                                r.d.bb.v.data(), r.d.ab.v.data(), sp.oa, sp.ob, sp.va, sp.vb);
    const Tensor T = spin_orbital_singles(m, sob, t), X = spin_orbital_singles(m, sob, x);
    const Tensor U = spin_orbital_doubles(m, sob, u);
    const Tensor Z = einsum("acik,ck->ai", U, T), D = einsum("ci,cj->ij", X, T),
                 E = einsum("ak,bk->ab", X, T);
    double s = 0.0;
    for (std::size_t k = 0; k < X.v.size(); ++k) s += X.v[k] * T.v[k];
    const Tensor pair = antisym_ij(lin(1.0, einsum("ai,bj->abij", X, Z), 1.0,
                                       einsum("ai,bj->abij", Z, X)));
    Tensor P = lin(1.0, pair, s, U);
    P = lin(1.0, P, -1.0, einsum("ik,abkj->abij", D, U));
    P = lin(1.0, P, -1.0, einsum("jk,abik->abij", D, U));
    P = lin(1.0, P, -1.0, einsum("ac,cbij->abij", E, U));
    P = lin(1.0, P, -1.0, einsum("bc,acij->abij", E, U));
    const Doubles want = spin_blocks_of(m, test::cc::scaled(0.25 * w, P));
    EXPECT_LT(max_diff(lin(1.0, r.d.aa, -1.0, before.d.aa), want.aa), 1e-13);
    EXPECT_LT(max_diff(lin(1.0, r.d.bb, -1.0, before.d.bb), want.bb), 1e-13);
    EXPECT_LT(max_diff(lin(1.0, r.d.ab, -1.0, before.d.ab), want.ab), 1e-13);
    EXPECT_GT(max_diff(want.aa, zero_doubles(sp).aa), 1e-3);

    // Q(A, B; Z) over ab arrays only.
    const Doubles A = random_doubles(sp, 5u), B = random_doubles(sp, 6u), Zs = random_doubles(sp, 7u),
                  other = random_doubles(sp, 8u);
    const Doubles zero = zero_doubles(sp);
    Doubles full = before.d, mine = before.d;
    ucc_t2_residual_quadratic(full.aa.v.data(), full.bb.v.data(), full.ab.v.data(),
                              zero.aa.v.data(), zero.bb.v.data(), A.ab.v.data(), w,
                              zero.aa.v.data(), zero.bb.v.data(), B.ab.v.data(), Zs.aa.v.data(),
                              Zs.bb.v.data(), Zs.ab.v.data(), sp.oa, sp.ob, sp.va, sp.vb);
    ucc_t2ab_residual_quadratic(mine.ab.v.data(), A.ab.v.data(), B.ab.v.data(),
                                other.aa.v.data(), other.bb.v.data(), Zs.ab.v.data(), w, sp.oa,
                                sp.ob, sp.va, sp.vb);
    EXPECT_LT(max_diff(mine.ab, full.ab), 1e-13);
    if (sp.ob > 0) {
      EXPECT_GT(max_diff(mine.ab, before.d.ab), 1e-3);
    }
  }
}


// The vooo and vvvo part of the normal-ordered interaction on `in`:
// 1/2 <ab||ci> a+(a) a+(b) a(i) a(c) and 1/2 <aj||ki> a+(a) a(i) a(k) a+(j)
// over spin orbitals (a, b, c virtual; i, j, k occupied).
State apply_raising_interaction(const Model& m, const State& in) {
  std::vector<int> occ, vir;
  for (int P = 0; P < m.N(); ++P) (m.ref >> P & 1 ? occ : vir).push_back(P);
  State out;
  for (int a : vir)
    for (int b : vir)
      for (int c : vir)
        for (int i : occ)
          add_string(out, in, 0.5 * m.anti(a, b, c, i),
                     {{a, true}, {b, true}, {i, false}, {c, false}});
  for (int a : vir)
    for (int j : occ)
      for (int k : occ)
        for (int i : occ)
          add_string(out, in, 0.5 * m.anti(a, j, k, i),
                     {{a, true}, {i, false}, {k, false}, {j, true}});
  return out;
}

// X+ (S + V) T against operator strings; with two electrons nothing
// survives; with zero integral blocks the singles-doubles projection. The
// cases with unequal alpha and beta counts catch an index of the wrong spin.
TEST(UccUncalledKernels, RaisingDoublesProjectionEqualsItsProjection) {
  test::init_runtime(16, 16);
  for (const Spaces sp : {Spaces{2, 1, 3, 4}, Spaces{2, 2, 2, 2}, Spaces{1, 1, 3, 3},
                          Spaces{2, 0, 2, 4}, Spaces{3, 0, 3, 6}}) {
    SCOPED_TRACE(testing::Message() << sp.oa << "," << sp.ob << "," << sp.va << "," << sp.vb);
    const Model m = random_model(sp, 19u);
    const ucc_blocks b = test::ucc::blocks_of(m);
    const Singles x1 = random_singles(sp, 33u), s = random_singles(sp, 43u);
    const Doubles x2 = random_doubles(sp, 53u), t = random_doubles(sp, 63u);
    const double w = -0.45;
    const Accumulators before = random_accumulators(sp, 73u);
    auto run = [&](const double* const* vooo, const double* const* vvvo) {
      Accumulators r = before;
      ucc_project_raising_doubles(
          r.s.a.v.data(), r.s.b.v.data(), r.d.aa.v.data(), r.d.bb.v.data(), r.d.ab.v.data(),
          x1.a.v.data(), w, x1.b.v.data(), x2.aa.v.data(), x2.bb.v.data(), x2.ab.v.data(),
          t.aa.v.data(), t.bb.v.data(), t.ab.v.data(), s.a.v.data(), s.b.v.data(), vooo[0],
          vooo[1], vooo[2], vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], sp.oa, sp.ob, sp.va,
          sp.vb);
      return r;
    };
    using C = ucc_class;
    using Sp = ucc_spin;
    const double* vooo[4] = {b.r(C::vooo, Sp::aa), b.r(C::vooo, Sp::bb), b.r(C::vooo, Sp::ab),
                             b.r(C::vooo, Sp::ba)};
    const double* vvvo[4] = {b.r(C::vvvo, Sp::aa), b.r(C::vvvo, Sp::bb), b.r(C::vvvo, Sp::ab),
                             b.r(C::vvvo, Sp::ba)};
    const State tref = apply_doubles(m, t, reference_state(m));
    State st = apply_singles(m, s, tref);
    for (const auto& [det, x] : apply_raising_interaction(m, tref)) st[det] += x;
    const Accumulators full = run(vooo, vvvo);
    expect_increments(m, before, full, apply_deexcitation(m, x1, x2, st), w, 1e-13);

    // Zero integral blocks: the singles-doubles projection.
    std::size_t largest = 1;
    for (int k = 0; k < kUccSpins; ++k)
      for (C c : {C::vooo, C::vvvo})
        largest = std::max(largest, std::size_t(ucc_block_elements(b.d, c, ucc_spin(k))));
    const std::vector<double> zeros(largest, 0.0);
    const double* zo[4] = {zeros.data(), zeros.data(), zeros.data(), zeros.data()};
    const double* const* zv = zo;
    const State sonly = apply_singles(m, s, tref);
    const Accumulators plain = run(zo, zv);
    expect_increments(m, before, plain, apply_deexcitation(m, x1, x2, sonly), w, 1e-13);
    if (sp.oa + sp.ob > 2) {
      // The interaction terms are there.
      EXPECT_GT(max_diff(full.s.a, plain.s.a), 1e-5);
      EXPECT_GT(max_diff(full.d.aa, plain.d.aa), 1e-5);
    }
  }
}


// The cubic singles response is the derivative, in the direction X, of a
// third of its value at X = T (there both passes are the cubic term, the
// second twice): a Richardson-combined central difference, exact for a
// cubic. Zero X or w adds nothing; spins exchanged exchange the outputs.
TEST(UccUncalledKernels, CubicSinglesResponseIsTheDerivativeOfTheCubicTerm) {
  test::init_runtime(16, 16);
  const Spaces sp{3, 2, 2, 3};
  const Singles t = random_singles(sp, 81u), x = random_singles(sp, 82u);
  const Doubles I = random_doubles(sp, 83u), J = random_doubles(sp, 84u);
  auto response = [&](const Singles& T, const Singles& X, double w) {
    Singles p = zero_singles(sp);
    ucc_t1_cubic_response(p.a.v.data(), p.b.v.data(), T.a.v.data(), T.b.v.data(), X.a.v.data(),
                          X.b.v.data(), w, I.aa.v.data(), I.bb.v.data(), I.ab.v.data(),
                          J.aa.v.data(), J.bb.v.data(), J.ab.v.data(), sp.oa, sp.ob, sp.va,
                          sp.vb);
    return p;
  };
  auto shifted = [&](double h) {
    return Singles{lin(1.0, t.a, h, x.a), lin(1.0, t.b, h, x.b)};
  };
  auto cubic = [&](double h) { const Singles th = shifted(h); return response(th, th, 1.0 / 3.0); };
  auto central = [&](double h, bool alpha) {
    const Singles up = cubic(h), down = cubic(-h);
    return test::cc::scaled(0.5 / h, lin(1.0, alpha ? up.a : up.b, -1.0, alpha ? down.a : down.b));
  };
  const Singles p = response(t, x, 1.0);
  const double h = 1e-2;
  for (bool alpha : {true, false}) {
    const Tensor fd = lin(4.0 / 3.0, central(h / 2, alpha), -1.0 / 3.0, central(h, alpha));
    EXPECT_LT(max_diff(alpha ? p.a : p.b, fd), 1e-10);
    EXPECT_GT(max_diff(alpha ? p.a : p.b, test::cc::scaled(0.0, fd)), 1e-3);
  }
  const Singles none = response(t, zero_singles(sp), 1.0), off = response(t, x, 0.0);
  EXPECT_EQ(max_diff(none.a, zero_singles(sp).a), 0.0);
  EXPECT_EQ(max_diff(off.b, zero_singles(sp).b), 0.0);

  // Alpha and beta exchanged (the mixed arrays transposed).
  const Tensor Iba = einsum("abij->baji", I.ab), Jba = einsum("abij->baji", J.ab);
  Singles q{Tensor({sp.vb, sp.ob}), Tensor({sp.va, sp.oa})};
  ucc_t1_cubic_response(q.a.v.data(), q.b.v.data(), t.b.v.data(), t.a.v.data(), x.b.v.data(),
                        x.a.v.data(), 1.0, I.bb.v.data(), I.aa.v.data(), Iba.v.data(),
                        J.bb.v.data(), J.aa.v.data(), Jba.v.data(), sp.ob, sp.oa, sp.vb, sp.va);
  EXPECT_LT(max_diff(q.a, p.b), 1e-13);
  EXPECT_LT(max_diff(q.b, p.a), 1e-13);
}


// The singles-doubles-doubles densities are derivatives of L . r, r the
// singles of the raising projection (X doubles, S, T) and L the singles set
// of the density kernel: the vo blocks with respect to S, the vooo and vvvo
// blocks with respect to the integrals (element by element through unit
// changes; the same-spin blocks in their antisymmetric part, the mixed vvvo
// blocks holding half the derivative).
TEST(UccUncalledKernels, SinglesDoublesDoublesDensitiesAreDerivatives) {
  test::init_runtime(16, 16);
  const Spaces sp{3, 2, 2, 3};
  const Model m = random_model(sp, 5u);
  const Doubles x2 = random_doubles(sp, 1u), t = random_doubles(sp, 2u);
  const Singles lam = random_singles(sp, 3u), zs = zero_singles(sp);
  const double w = 0.8;
  const char* names[] = {"voooaa", "vooobb", "voooab", "voooba",
                         "vvvoaa", "vvvobb", "vvvoab", "vvvoba"};
  std::map<std::string, Tensor> P, zero;
  for (const char* k : names) P[k] = zero[k] = Tensor(m.R.at(k).dims);
  Singles D = zero_singles(sp);
  ucc_densities_from_t1_t2_t2(t.aa.v.data(), t.bb.v.data(), t.ab.v.data(), lam.a.v.data(),
                              lam.b.v.data(), x2.aa.v.data(), x2.bb.v.data(), x2.ab.v.data(), w,
                              D.a.v.data(), D.b.v.data(), P["voooaa"].v.data(),
                              P["vooobb"].v.data(), P["voooab"].v.data(), P["voooba"].v.data(),
                              P["vvvoaa"].v.data(), P["vvvobb"].v.data(), P["vvvoab"].v.data(),
                              P["vvvoba"].v.data(), sp.oa, sp.ob, sp.va, sp.vb);
  // w L . r for the singles S and the integral blocks R.
  auto value = [&](const Singles& S, std::map<std::string, Tensor>& R) {
    Accumulators r{zero_singles(sp), zero_doubles(sp)};
    ucc_project_raising_doubles(
        r.s.a.v.data(), r.s.b.v.data(), r.d.aa.v.data(), r.d.bb.v.data(), r.d.ab.v.data(),
        zs.a.v.data(), 1.0, zs.b.v.data(), x2.aa.v.data(), x2.bb.v.data(), x2.ab.v.data(),
        t.aa.v.data(), t.bb.v.data(), t.ab.v.data(), S.a.v.data(), S.b.v.data(),
        R["voooaa"].v.data(), R["vooobb"].v.data(), R["voooab"].v.data(), R["voooba"].v.data(),
        R["vvvoaa"].v.data(), R["vvvobb"].v.data(), R["vvvoab"].v.data(), R["vvvoba"].v.data(),
        sp.oa, sp.ob, sp.va, sp.vb);
    double x = 0.0;
    for (std::size_t k = 0; k < r.s.a.v.size(); ++k) x += lam.a.v[k] * r.s.a.v[k];
    for (std::size_t k = 0; k < r.s.b.v.size(); ++k) x += lam.b.v[k] * r.s.b.v[k];
    return w * x;
  };
  // Both are linear: a unit change gives the derivative.
  for (const bool alpha : {true, false}) {
    Tensor G(alpha ? D.a.dims : D.b.dims);
    for (std::size_t k = 0; k < G.v.size(); ++k) {
      Singles e = zero_singles(sp);
      (alpha ? e.a : e.b).v[k] = 1.0;
      G.v[k] = value(e, zero);
    }
    EXPECT_LT(max_diff(G, alpha ? D.a : D.b), 1e-14);
    EXPECT_GT(max_diff(G, test::cc::scaled(0.0, G)), 1e-3);
  }
  for (const char* k : names) {
    SCOPED_TRACE(k);
    Tensor G(P[k].dims);
    for (std::size_t e = 0; e < G.v.size(); ++e) {
      std::map<std::string, Tensor> R = zero;
      R[k].v[e] = 1.0;
      G.v[e] = value(zs, R);
    }
    const std::string n = k;
    const bool mixed = n.substr(4) == "ab" || n.substr(4) == "ba";
    if (mixed) {
      EXPECT_LT(max_diff(test::cc::scaled(n[1] == 'v' ? 0.5 : 1.0, G), P[k]), 1e-14);
    } else if (n[1] == 'o') {
      EXPECT_LT(max_diff(antisym_ij(G), antisym_ij(P[k])), 1e-14);
    } else {
      EXPECT_LT(max_diff(antisym_ab(G), antisym_ab(P[k])), 1e-14);
    }
    EXPECT_GT(max_diff(G, test::cc::scaled(0.0, G)), 1e-3);
  }
}

} // namespace
} // namespace talvero::ucc_uncalled_kernels_test
