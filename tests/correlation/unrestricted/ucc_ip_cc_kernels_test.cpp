// The ionised-state kernels that carry coupled-cluster amplitudes against
// their spin-orbital formulas, evaluated here by plain loops over the spin
// orbitals of a random determinant-reference model (integrals <pq||rs> and
// Fock elements taken from the model's spin-orbital Hamiltonian, not from
// the spin blocks), with every dimension different so that a crossed spin
// or index shows; a factor V = 0.7 checks the scaling, and the alpha-hole
// sector must leave the beta-hole arrays untouched.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace talvero::ucc_ip_cc_kernels_test {
namespace {

using namespace test::ucc;
using Vec = std::vector<double>;

// The factor differs from 1 and every expected value below carries it once, so a kernel that
// dropped it, or applied it twice and scaled by 0.49, would miss the comparison.
constexpr double kV = 0.7;

// Ionised-state arrays in the kernels' layout.
struct Ionised {
  // The first letter is the spin of the particle and of the first hole, the second letter that of
  // the second hole; a and b are the one-hole parts. The particle index runs fastest, then the
  // first hole. With va = 2 and oa = 3, the aa element (a, i, j) = (1, 2, 1) sits at 1 + 2 (2 + 3
  // * 1) = 11.
  Vec a, b, aa, bb, ab, ba;
};

Ionised zero_ionised(const Spaces& s) {
  // The vectors are matched to the members by position, so this list must keep the declaration
  // order a, b, aa, bb, ab, ba.
  return {Vec(std::size_t(s.oa)),
          Vec(std::size_t(s.ob)),
          Vec(std::size_t(s.va * s.oa * s.oa)),
          Vec(std::size_t(s.vb * s.ob * s.ob)),
          Vec(std::size_t(s.va * s.oa * s.ob)),
          Vec(std::size_t(s.vb * s.ob * s.oa))};
}

// Random vectors, the same-spin 2h1p blocks antisymmetric in their holes;
// alpha_only keeps the alpha-hole sector (X1a, X2aa, X2ba).
Ionised random_ionised(const Spaces& s, unsigned seed, bool alpha_only = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Ionised x = zero_ionised(s);
  // The mixed-spin blocks need no symmetry of their own: each stores one hole order, and
  // SpinOrbitals::x2 supplies the other with a minus sign.
  for (Vec* v : {&x.a, &x.b, &x.ab, &x.ba})
    for (double& e : *v) e = u(gen);
  // Draws one number per pair i < j and writes it with both signs. The diagonal i == j keeps the
  // zero from zero_ionised, as antisymmetry demands, and a spin with a single hole keeps an
  // all-zero block.
  auto anti = [&](Vec& v, int nv, int no) {
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < j; ++i)
        for (int a = 0; a < nv; ++a) {
          const double e = u(gen);
          v[std::size_t(a + nv * (i + no * j))] = e;
          v[std::size_t(a + nv * (j + no * i))] = -e;
        }
  };
  anti(x.aa, s.va, s.oa);
  anti(x.bb, s.vb, s.ob);
  // Clearing after the draws leaves the random sequence alone, so the alpha-hole part is the same
  // with and without the flag for one seed. A block belongs to the sector of the spin left missing
  // once the particle cancels the hole of its own spin: ba lacks an alpha electron, ab a beta one.
  if (alpha_only) {
    for (Vec* v : {&x.b, &x.bb, &x.ab})
      for (double& e : *v) e = 0.0;
  }
  return x;
}

// The spin-orbital view of the model and of the operands.
struct SpinOrbitals {
  // Held by reference, so the Model must outlive this view; the tests take it from a Fixture
  // declared just before.
  const Model& m;
  SpinOrbitalBlocks sob;
  // Both are initialised from sob, so they must stay declared after it.
  int no, nv;
  explicit SpinOrbitals(const Model& model)
      : m(model), sob(spin_orbital_blocks(model)), no(sob.no), nv(sob.nv) {}
  bool alpha_o(int I) const { return I < m.s.oa; }
  bool alpha_v(int A) const { return A < m.s.va; }
  int lo(int I) const { return alpha_o(I) ? I : I - m.s.oa; }
  int lv(int A) const { return alpha_v(A) ? A : A - m.s.va; }
  int O(int I) const { return sob.occ[std::size_t(I)]; }
  int Vv(int A) const { return sob.vir[std::size_t(A)]; }
  // Fock element between two spin orbitals of the model.
  double fock(int P, int Q) const {
    const int M = m.N();
    double x = m.h[std::size_t(P) * M + Q];
    for (int k = 0; k < no; ++k) x += m.anti(P, O(k), Q, O(k));
    return x;
  }
  double t1(const Singles& t, int A, int I) const {
    if (alpha_v(A) != alpha_o(I)) return 0.0;
    return alpha_v(A) ? t.a(lv(A), lo(I)) : t.b(lv(A), lo(I));
  }
  double x1(const Ionised& x, int I) const {
    return alpha_o(I) ? x.a[std::size_t(lo(I))] : x.b[std::size_t(lo(I))];
  }
  // Extends the stored blocks to every spin combination so that x2(A, I, J) = -x2(A, J, I)
  // throughout, which the unrestricted hole sums of the references rely on. With va = 2 and oa =
  // 3, x2(0, 3, 1) has a beta first hole 0 and an alpha second hole 1, so it reads -ab[0 + 2 (1 +
  // 3 * 0)] = -ab[2]. The final zero covers a particle whose spin matches neither hole.
  double x2(const Ionised& x, int A, int I, int J) const {
    const Spaces& s = m.s;
    const bool a = alpha_v(A), i = alpha_o(I), j = alpha_o(J);
    const int la = lv(A), li = lo(I), lj = lo(J);
    if (a && i && j) return x.aa[std::size_t(la + s.va * (li + s.oa * lj))];
    if (!a && !i && !j) return x.bb[std::size_t(la + s.vb * (li + s.ob * lj))];
    if (a && i && !j) return x.ab[std::size_t(la + s.va * (li + s.oa * lj))];
    if (a && !i && j) return -x.ab[std::size_t(la + s.va * (lj + s.oa * li))];
    if (!a && !i && j) return x.ba[std::size_t(la + s.vb * (li + s.ob * lj))];
    if (!a && i && !j) return -x.ba[std::size_t(la + s.vb * (lj + s.ob * li))];
    return 0.0;
  }
};

// Compares the kernel's blocks with the spin-orbital arrays s1(I) and
// s2(A,I,J) evaluated on the matching spin orbitals.
void expect_blocks(const SpinOrbitals& so, const Ionised& got,
                   const std::function<double(int)>& s1,
                   const std::function<double(int, int, int)>& s2, double tol) {
  const Spaces& s = so.m.s;
  double worst[6] = {};
  // k numbers the six blocks in the order of names below; keeping one worst deviation per block
  // lets a failure name the spin block at fault.
  auto check = [&](int k, double want, double have) {
    worst[k] = std::fmax(worst[k], std::fabs(want - have));
  };
  // A test passes nullptr for the part its kernel does not produce. The empty function skips those
  // blocks, and their deviation stays at 0.
  if (s1) {
    for (int i = 0; i < s.oa; ++i) check(0, s1(i), got.a[std::size_t(i)]);
    for (int i = 0; i < s.ob; ++i) check(1, s1(s.oa + i), got.b[std::size_t(i)]);
  }
  if (s2) {
    // Offsets of the first beta particle and the first beta hole in the alpha-then-beta numbering;
    // the kernel arrays count each spin from 0.
    const int ba = s.va, bo = s.oa;
    for (int j = 0; j < s.oa; ++j)
      for (int i = 0; i < s.oa; ++i)
        for (int a = 0; a < s.va; ++a)
          check(2, s2(a, i, j), got.aa[std::size_t(a + s.va * (i + s.oa * j))]);
    for (int j = 0; j < s.ob; ++j)
      for (int i = 0; i < s.ob; ++i)
        for (int a = 0; a < s.vb; ++a)
          check(3, s2(ba + a, bo + i, bo + j), got.bb[std::size_t(a + s.vb * (i + s.ob * j))]);
    for (int j = 0; j < s.ob; ++j)
      for (int i = 0; i < s.oa; ++i)
        for (int a = 0; a < s.va; ++a)
          check(4, s2(a, i, bo + j), got.ab[std::size_t(a + s.va * (i + s.oa * j))]);
    for (int j = 0; j < s.oa; ++j)
      for (int i = 0; i < s.ob; ++i)
        for (int a = 0; a < s.vb; ++a)
          check(5, s2(ba + a, bo + i, j), got.ba[std::size_t(a + s.vb * (i + s.ob * j))]);
  }
  const char* names[] = {"S1a", "S1b", "S2aa", "S2bb", "S2ab", "S2ba"};
  for (int k = 0; k < 6; ++k) EXPECT_LT(worst[k], tol) << names[k];
}

// Holds one random problem: the model, its spin blocks for the kernel, and the singles, doubles
// and ionised vector that kernel and reference both read. The operands use shifted seeds, so that
// they do not repeat one another's random numbers.
struct Fixture {
  Spaces s;
  Model m;
  ucc_blocks b;
  Singles t1;
  Doubles w2;
  Ionised x;
  // Members are initialised in declaration order, so the comma expression in s runs init_runtime
  // before anything else is built, and b can be made from the finished m.
  explicit Fixture(const Spaces& sp, unsigned seed, bool alpha_only = false)
      : s((test::init_runtime(), sp)), m(random_model(sp, seed)), b(blocks_of(m)), t1(random_singles(sp, seed + 3)),
        w2(random_doubles(sp, seed + 5)), x(random_ionised(sp, seed + 7, alpha_only)) {}
  const double* R(ucc_class c, ucc_spin sp) const { return b.r(c, sp); }
};

const Spaces kCases[] = {{3, 1, 2, 4}, {2, 3, 5, 4}};

TEST(UccIonisedCoupledClusterKernels, SinglesTimesOneHoleProduct) {
  for (const Spaces& sp : kCases) {
    const Fixture f(sp, 41);
    const SpinOrbitals so(f.m);
    Ionised z = zero_ionised(sp);
    ucc_ip_t1_1h_product(z.aa.data(), z.bb.data(), z.ab.data(), z.ba.data(), f.t1.a.v.data(),
                         f.t1.b.v.data(), kV, f.x.a.data(), f.x.b.data(), sp.oa, sp.ob, sp.va,
                         sp.vb);
    // The antisymmetrised product of a single and a hole. Both terms survive for equal spins; for
    // S2ab the hole J is beta and t1(A, J) vanishes, which leaves kV t_a(a, i) x_b(j), and S2ba
    // likewise keeps only its first term. With no sums to gather rounding, the tolerance can be
    // tighter than in the other tests.
    expect_blocks(so, z, nullptr, [&](int A, int I, int J) {
      return kV * (so.t1(f.t1, A, I) * so.x1(f.x, J) - so.t1(f.t1, A, J) * so.x1(f.x, I));
    }, 1e-14);
  }
}

TEST(UccIonisedCoupledClusterKernels, OneHoleTermsThroughTheVvooIntegrals) {
  for (const Spaces& sp : kCases) {
    for (bool alpha_only : {false, true}) {
      SCOPED_TRACE(testing::Message() << sp.oa << sp.ob << sp.va << sp.vb << " alpha only " << alpha_only);
      const Fixture f(sp, 43, alpha_only);
      const SpinOrbitals so(f.m);
      using C = ucc_class;
      using S = ucc_spin;
      const double *Raa = f.R(C::vvoo, S::aa), *Rbb = f.R(C::vvoo, S::bb),
                   *Rab = f.R(C::vvoo, S::ab);
      // The doubles spread over all spin orbitals, so the formulas below need no spin cases.
      const Tensor W = spin_orbital_doubles(f.m, so.sob, f.w2);
      // Takes occupied and virtual counts, not model positions, and does the mapping itself.
      auto anti = [&](int A, int B, int I, int J) {
        return f.m.anti(so.Vv(A), so.Vv(B), so.O(I), so.O(J));
      };
      const int no = so.no, nv = so.nv;
      // S1(i) from the singles and the 2h1p part.
      Ionised z = zero_ionised(sp);
      ucc_ip_1h_residual_t1_2h1p(z.a.data(), z.b.data(), f.t1.a.v.data(), f.t1.b.v.data(),
                                 f.x.aa.data(), f.x.bb.data(), kV, f.x.ab.data(), f.x.ba.data(),
                                 Raa, Rbb, Rab, sp.oa, sp.ob, sp.va, sp.vb);
      // Exchanging J and K flips the sign of both the integral and x2, so the free double sum in
      // inner counts each hole pair twice and 0.5 corrects it. The second term has no such pair
      // and carries the factor 1.
      auto s1_t1 = [&](int I) {
        double x = 0.0;
        for (int A = 0; A < nv; ++A) {
          double inner = 0.0;
          for (int B = 0; B < nv; ++B)
            for (int J = 0; J < no; ++J)
              for (int K = 0; K < no; ++K) inner += anti(A, B, J, K) * so.x2(f.x, B, J, K);
          x += 0.5 * so.t1(f.t1, A, I) * inner;
          for (int K = 0; K < no; ++K) {
            // The singles contracted with the integrals act like a Fock element between A and K;
            // it does not depend on I.
            double ft = 0.0;
            for (int Cc = 0; Cc < nv; ++Cc)
              for (int L = 0; L < no; ++L) ft += anti(A, Cc, K, L) * so.t1(f.t1, Cc, L);
            x += ft * so.x2(f.x, A, K, I);
          }
        }
        return kV * x;
      };
      { SCOPED_TRACE("t1_2h1p"); expect_blocks(so, z, s1_t1, nullptr, 1e-13); }
      if (alpha_only) {
        // Compared with exact zero rather than a tolerance, so even a rounding-sized contribution
        // to the beta-hole array is caught.
        for (double e : z.b) EXPECT_EQ(e, 0.0);
      }

      // S1(i) from the doubles and the 1h part.
      Ionised y = zero_ionised(sp);
      // The arguments are mostly plain pointers to double, with kV set between them, so the
      // compiler cannot notice two swapped spin blocks; the order here must follow the kernel's
      // declaration.
      ucc_ip_1h_residual_t2(y.a.data(), y.b.data(), f.w2.aa.v.data(), f.w2.bb.v.data(),
                            f.w2.ab.v.data(), f.x.a.data(), kV, f.x.b.data(), Raa, Rbb, Rab,
                            sp.oa, sp.ob, sp.va, sp.vb);
      // The quarter undoes the double counting of both the particle pair A, B and the hole pair I,
      // J.
      double eW = 0.0;
      for (int A = 0; A < nv; ++A)
        for (int B = 0; B < nv; ++B)
          for (int I = 0; I < no; ++I)
            for (int J = 0; J < no; ++J) eW += 0.25 * W(A, B, I, J) * anti(A, B, I, J);
      auto s1_t2 = [&](int I) {
        double x = eW * so.x1(f.x, I);
        for (int Cc = 0; Cc < nv; ++Cc)
          for (int D = 0; D < nv; ++D)
            for (int L = 0; L < no; ++L)
              for (int M = 0; M < no; ++M)
                x += 0.5 * W(Cc, D, I, L) * anti(Cc, D, L, M) * so.x1(f.x, M);
        return kV * x;
      };
      { SCOPED_TRACE("t2_1h"); expect_blocks(so, y, s1_t2, nullptr, 1e-13); }
      if (alpha_only) {
        for (double e : y.b) EXPECT_EQ(e, 0.0);
      }
    }
  }
}

TEST(UccIonisedCoupledClusterKernels, TwoHoleOneParticleTermsFromDoublesAndOneHole) {
  for (const Spaces& sp : kCases) {
    for (bool alpha_only : {false, true}) {
      const Fixture f(sp, 47, alpha_only);
      const SpinOrbitals so(f.m);
      using C = ucc_class;
      using S = ucc_spin;
      const ucc_blocks& b = f.b;
      Ionised z = zero_ionised(sp);
      // Both mixed blocks ab and ba of vooo and vvvo are passed, because the two electrons of
      // these classes do not have the same kind of orbitals and neither block can stand in for the
      // other.
      ucc_ip_2h1p_residual_t2_1h(
          z.aa.data(), z.bb.data(), z.ab.data(), z.ba.data(), f.w2.aa.v.data(), f.w2.bb.v.data(),
          kV, f.w2.ab.v.data(), f.x.a.data(), f.x.b.data(), b.f(ucc_pair::vo, 0),
          b.f(ucc_pair::vo, 1), b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
          b.r(C::vooo, S::ba), b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
          b.r(C::vvvo, S::ba), sp.oa, sp.ob, sp.va, sp.vb);
      const Tensor W = spin_orbital_doubles(f.m, so.sob, f.w2);
      const int no = so.no, nv = so.nv;
      // Evaluated from the model's Hamiltonian rather than read from the vo blocks given to the
      // kernel, so the reference does not depend on their layout.
      auto F = [&](int A, int K) { return so.fock(so.Vv(A), so.O(K)); };
      // g(c), G(d,c,a), N(m,i,l) and J(a,i) over spin orbitals.
      Vec g(std::size_t(nv), 0.0), J(std::size_t(nv) * no, 0.0);
      Vec G(std::size_t(nv) * nv * nv, 0.0), N(std::size_t(nv) * no * no, 0.0);
      for (int A = 0; A < nv; ++A)
        for (int K = 0; K < no; ++K) g[std::size_t(A)] += F(A, K) * so.x1(f.x, K);
      for (int D = 0; D < nv; ++D)
        for (int Cc = 0; Cc < nv; ++Cc)
          for (int A = 0; A < nv; ++A)
            for (int L = 0; L < no; ++L)
              G[std::size_t(D + nv * (Cc + nv * A))] +=
                  f.m.anti(so.Vv(D), so.Vv(Cc), so.Vv(A), so.O(L)) * so.x1(f.x, L);
      for (int M = 0; M < nv; ++M)
        for (int I = 0; I < no; ++I)
          for (int L = 0; L < no; ++L)
            for (int K = 0; K < no; ++K)
              N[std::size_t(M + nv * (I + no * L))] +=
                  f.m.anti(so.Vv(M), so.O(I), so.O(L), so.O(K)) * so.x1(f.x, K);
      // J(a, i) gathers the terms in which the ionised hole is only a spectator, so it is
      // independent of x1. It must be complete before s2 runs, which reads it for both holes.
      for (int A = 0; A < nv; ++A)
        for (int I = 0; I < no; ++I) {
          double x = 0.0;
          for (int K = 0; K < no; ++K)
            for (int Cc = 0; Cc < nv; ++Cc) {
              // The 2.0 offsets the 0.5 that s2 puts in front of J, giving the Fock part the
              // weight 1. The two integral parts keep the 0.5, because their sums meet each pair
              // D, C or L, K in both orders.
              x += 2.0 * W(A, Cc, I, K) * F(Cc, K);
              for (int D = 0; D < nv; ++D)
                x += W(D, Cc, I, K) * f.m.anti(so.Vv(D), so.Vv(Cc), so.Vv(A), so.O(K));
            }
          for (int M = 0; M < nv; ++M)
            for (int L = 0; L < no; ++L)
              for (int K = 0; K < no; ++K)
                x -= f.m.anti(so.Vv(M), so.O(I), so.O(L), so.O(K)) * W(M, A, L, K);
          J[std::size_t(A + nv * I)] = x;
        }
      auto s2 = [&](int A, int I, int Jj) {
        double x = 0.5 * (so.x1(f.x, Jj) * J[std::size_t(A + nv * I)] -
                          so.x1(f.x, I) * J[std::size_t(A + nv * Jj)]);
        for (int Cc = 0; Cc < nv; ++Cc) {
          x -= 0.5 * g[std::size_t(Cc)] * W(A, Cc, I, Jj);
          for (int D = 0; D < nv; ++D)
            x -= 0.5 * G[std::size_t(D + nv * (Cc + nv * A))] * W(D, Cc, I, Jj);
        }
        for (int M = 0; M < nv; ++M)
          for (int L = 0; L < no; ++L)
            x += W(A, M, Jj, L) * N[std::size_t(M + nv * (I + no * L))] -
                 W(A, M, I, L) * N[std::size_t(M + nv * (Jj + no * L))];
        return kV * x;
      };
      expect_blocks(so, z, nullptr, s2, 1e-12);
      if (alpha_only) {
        // Spin conservation keeps an alpha-hole input in the alpha-hole sector, so only aa and ba
        // may receive values.
        for (double e : z.bb) EXPECT_EQ(e, 0.0);
        for (double e : z.ab) EXPECT_EQ(e, 0.0);
      }
    }
  }
}

TEST(UccIonisedCoupledClusterKernels, TwoHoleOneParticleTermsThroughTheVvooIntegrals) {
  for (const Spaces& sp : kCases) {
    for (bool alpha_only : {false, true}) {
      SCOPED_TRACE(alpha_only);
      const Fixture f(sp, 53, alpha_only);
      const SpinOrbitals so(f.m);
      using C = ucc_class;
      using S = ucc_spin;
      Ionised z = zero_ionised(sp);
      ucc_ip_2h1p_residual_t2(z.aa.data(), z.bb.data(), z.ab.data(), z.ba.data(),
                              f.w2.aa.v.data(), f.w2.bb.v.data(), kV, f.w2.ab.v.data(),
                              f.x.aa.data(), f.x.bb.data(), f.x.ab.data(), f.x.ba.data(),
                              f.R(C::vvoo, S::aa), f.R(C::vvoo, S::bb), f.R(C::vvoo, S::ab),
                              sp.oa, sp.ob, sp.va, sp.vb);
      const Tensor W = spin_orbital_doubles(f.m, so.sob, f.w2);
      const int no = so.no, nv = so.nv;
      auto anti = [&](int A, int B, int I, int J) {
        return f.m.anti(so.Vv(A), so.Vv(B), so.O(I), so.O(J));
      };
      auto Z = [&](int A, int I, int J) { return so.x2(f.x, A, I, J); };
      // Each intermediate sums out the indices shared by the integrals and one operand, which
      // avoids one loop nest over all indices at every (A, i, j). They start at zero because the
      // loops below accumulate.
      Vec L(std::size_t(nv) * nv * nv, 0.0), K(std::size_t(nv) * no * no, 0.0);
      Vec Kbar(std::size_t(nv), 0.0), Qvv(std::size_t(nv) * nv, 0.0), Qoo(std::size_t(no) * no);
      for (int A = 0; A < nv; ++A)
        for (int Cc = 0; Cc < nv; ++Cc)
          for (int D = 0; D < nv; ++D)
            for (int k = 0; k < no; ++k)
              for (int l = 0; l < no; ++l)
                L[std::size_t(A + nv * (Cc + nv * D))] += anti(Cc, D, k, l) * Z(A, k, l);
      // C and l are summed; the free indices k and i of K must not be swapped, since k still
      // belongs to the integral and i to the ionised vector.
      for (int A = 0; A < nv; ++A)
        for (int k = 0; k < no; ++k)
          for (int i = 0; i < no; ++i)
            for (int l = 0; l < no; ++l)
              for (int Cc = 0; Cc < nv; ++Cc)
                K[std::size_t(A + nv * (k + no * i))] += anti(A, Cc, k, l) * Z(Cc, i, l);
      // The trace of K over its two holes, which amounts to summing <AC||kl> Z(C, k, l) over every
      // hole pair in both orders; s2 therefore gives it 0.5.
      for (int A = 0; A < nv; ++A)
        for (int k = 0; k < no; ++k) Kbar[std::size_t(A)] += K[std::size_t(A + nv * (k + no * k))];
      for (int A = 0; A < nv; ++A)
        for (int E = 0; E < nv; ++E)
          for (int D = 0; D < nv; ++D)
            for (int k = 0; k < no; ++k)
              for (int l = 0; l < no; ++l)
                Qvv[std::size_t(A + nv * E)] += W(A, D, k, l) * anti(E, D, k, l);
      double q0 = 0.0;
      for (int i = 0; i < no; ++i)
        for (int k = 0; k < no; ++k) {
          double x = 0.0;
          for (int Cc = 0; Cc < nv; ++Cc)
            for (int D = 0; D < nv; ++D)
              for (int m = 0; m < no; ++m) x += W(Cc, D, m, i) * anti(Cc, D, m, k);
          Qoo[std::size_t(i + no * k)] = x;
          // q0 is the trace of Qoo, so the full contraction of doubles and integrals comes without
          // another loop. It holds both particle orders and both hole orders, hence the 0.25 in
          // s2.
          if (i == k) q0 += x;
        }
      auto s2 = [&](int A, int i, int j) {
        double x = 0.25 * q0 * Z(A, i, j);
        for (int Cc = 0; Cc < nv; ++Cc) {
          for (int D = 0; D < nv; ++D)
            x += 0.25 * L[std::size_t(A + nv * (Cc + nv * D))] * W(Cc, D, i, j);
          x += 0.5 * Kbar[std::size_t(Cc)] * W(A, Cc, i, j);
          // The two products are the same term with i and j exchanged. The sign of that exchange
          // is absorbed by writing W(A, C, k, j) instead of W(A, C, j, k), which is why both are
          // subtracted together.
          for (int k = 0; k < no; ++k)
            x -= W(A, Cc, i, k) * K[std::size_t(Cc + nv * (k + no * j))] +
                 K[std::size_t(Cc + nv * (k + no * i))] * W(A, Cc, k, j);
        }
        for (int E = 0; E < nv; ++E) x -= 0.5 * Qvv[std::size_t(A + nv * E)] * Z(E, i, j);
        // Qoo replaces one hole at a time and leaves the other in its place, so the sum stays
        // antisymmetric in i and j.
        for (int k = 0; k < no; ++k)
          x -= 0.5 * (Qoo[std::size_t(j + no * k)] * Z(A, i, k) +
                      Qoo[std::size_t(i + no * k)] * Z(A, k, j));
        return kV * x;
      };
      expect_blocks(so, z, nullptr, s2, 1e-12);
      if (alpha_only) {
        for (double e : z.bb) EXPECT_EQ(e, 0.0);
        for (double e : z.ab) EXPECT_EQ(e, 0.0);
      }
    }
  }
}

TEST(UccIonisedCoupledClusterKernels, SinglesDressedTwoHoleOneParticleTerms) {
  for (const Spaces& sp : kCases) {
    for (bool alpha_only : {false, true}) {
      SCOPED_TRACE(alpha_only);
      const Fixture f(sp, 59, alpha_only);
      const SpinOrbitals so(f.m);
      using C = ucc_class;
      using S = ucc_spin;
      const ucc_blocks& b = f.b;
      Ionised z = zero_ionised(sp);
      // The singles, the ionised 2h1p blocks and the integral blocks each go in spin by spin; the
      // one-hole part of the vector is not an operand here.
      ucc_ip_2h1p_residual_t1(
          z.aa.data(), z.bb.data(), z.ab.data(), z.ba.data(), f.t1.a.v.data(), f.t1.b.v.data(),
          kV, f.x.aa.data(), f.x.bb.data(), f.x.ab.data(), f.x.ba.data(), b.f(ucc_pair::vo, 0),
          b.f(ucc_pair::vo, 1), b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
          b.r(C::vooo, S::ba), b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
          b.r(C::vvvo, S::ba), sp.oa, sp.ob, sp.va, sp.vb);
      const int no = so.no, nv = so.nv;
      auto F = [&](int A, int k) { return so.fock(so.Vv(A), so.O(k)); };
      auto T = [&](int A, int i) { return so.t1(f.t1, A, i); };
      auto X = [&](int A, int i, int j) { return so.x2(f.x, A, i, j); };
      auto vvvo = [&](int A, int B, int Cc, int k) {
        return f.m.anti(so.Vv(A), so.Vv(B), so.Vv(Cc), so.O(k));
      };
      auto vooo = [&](int A, int i, int j, int k) {
        return f.m.anti(so.Vv(A), so.O(i), so.O(j), so.O(k));
      };
      double e1 = 0.0;
      // Bv and Y are copies of Av and Wv taken while those are still zero, which only sets their
      // sizes. The sizes agree although Y is indexed (A, E, k) and Wv (E, A, j).
      Vec q(std::size_t(no), 0.0), v(std::size_t(no), 0.0), Ao(std::size_t(no) * no, 0.0),
          H(std::size_t(no) * no, 0.0), Av(std::size_t(nv) * nv, 0.0), Bv(Av),
          Wv(std::size_t(nv) * nv * no, 0.0), Y(Wv), O(std::size_t(no) * no * no, 0.0);
      for (int A = 0; A < nv; ++A)
        for (int i = 0; i < no; ++i) e1 += F(A, i) * T(A, i);
      // q and v both leave one hole i, to be combined with a single in s2. The 0.5 in v corrects
      // for the pair j, m being summed in both orders, while the Fock sum in q has no pair.
      for (int i = 0; i < no; ++i)
        for (int A = 0; A < nv; ++A)
          for (int j = 0; j < no; ++j) {
            q[std::size_t(i)] += F(A, j) * X(A, i, j);
            for (int m = 0; m < no; ++m) v[std::size_t(i)] += 0.5 * vooo(A, i, j, m) * X(A, j, m);
          }
      // Ao and H are hole-to-hole intermediates with different roles for their first index: in Ao
      // it is the hole l that is summed in s2, in H it is the outer hole.
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k)
          for (int A = 0; A < nv; ++A) {
            Ao[std::size_t(l + no * k)] += F(A, l) * T(A, k);
            for (int i = 0; i < no; ++i) H[std::size_t(l + no * k)] += vooo(A, l, i, k) * T(A, i);
          }
      // Av and Bv are the particle counterparts: both turn particle E of the vector into A, and s2
      // adds them with opposite signs.
      for (int E = 0; E < nv; ++E)
        for (int A = 0; A < nv; ++A)
          for (int i = 0; i < no; ++i) {
            Av[std::size_t(E + nv * A)] += F(E, i) * T(A, i);
            for (int Fi = 0; Fi < nv; ++Fi) Bv[std::size_t(E + nv * A)] += vvvo(E, Fi, A, i) * T(Fi, i);
          }
      for (int E = 0; E < nv; ++E)
        for (int A = 0; A < nv; ++A)
          for (int j = 0; j < no; ++j)
            for (int k = 0; k < no; ++k) {
              // Wv and Y meet the same single T(E, i) in s2 but store E and A in opposite order,
              // so an index expression copied from one to the other would read the transpose.
              for (int Fi = 0; Fi < nv; ++Fi)
                Wv[std::size_t(E + nv * (A + nv * j))] += vvvo(E, Fi, A, k) * X(Fi, k, j);
              for (int m = 0; m < no; ++m)
                Y[std::size_t(A + nv * (E + nv * k))] += vooo(E, k, j, m) * X(A, j, m);
            }
      for (int m = 0; m < no; ++m)
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k)
            for (int E = 0; E < nv; ++E)
              for (int j = 0; j < no; ++j)
                O[std::size_t(m + no * (l + no * k))] += vooo(E, l, j, k) * X(E, j, m);
      // Apart from the terms where X(A, i, j) or X(E, i, j) carries the antisymmetry itself, each
      // piece appears with i and j exchanged and the sign reversed.
      auto s2 = [&](int A, int i, int j) {
        double x = e1 * X(A, i, j) + q[std::size_t(i)] * T(A, j) - q[std::size_t(j)] * T(A, i);
        x += v[std::size_t(i)] * T(A, j) - v[std::size_t(j)] * T(A, i);
        for (int l = 0; l < no; ++l) {
          x -= Ao[std::size_t(l + no * i)] * X(A, l, j) + Ao[std::size_t(l + no * j)] * X(A, i, l);
          x += H[std::size_t(i + no * l)] * X(A, j, l) - H[std::size_t(j + no * l)] * X(A, i, l);
          // O has no symmetry between its first two holes, so the difference is formed here. With
          // no = 4, i = 1, j = 2 and l = 0 it is O[1 + 4 * 2] - O[2 + 4 * 1], that is O[9] - O[6].
          x += (O[std::size_t(i + no * (j + no * l))] - O[std::size_t(j + no * (i + no * l))]) *
               T(A, l);
        }
        for (int E = 0; E < nv; ++E) {
          x += (Bv[std::size_t(E + nv * A)] - Av[std::size_t(E + nv * A)]) * X(E, i, j);
          x += Wv[std::size_t(E + nv * (A + nv * j))] * T(E, i) -
               Wv[std::size_t(E + nv * (A + nv * i))] * T(E, j);
          // Y sums over the hole pair j, m in both orders and needs the 0.5; the Wv terms above
          // have no equivalent pair and do not.
          x += 0.5 * (Y[std::size_t(A + nv * (E + nv * j))] * T(E, i) -
                      Y[std::size_t(A + nv * (E + nv * i))] * T(E, j));
        }
        return kV * x;
      };
      expect_blocks(so, z, nullptr, s2, 1e-12);
      if (alpha_only) {
        for (double e : z.bb) EXPECT_EQ(e, 0.0);
        for (double e : z.ab) EXPECT_EQ(e, 0.0);
      }
    }
  }
}

} // namespace
} // namespace talvero::ucc_ip_cc_kernels_test
