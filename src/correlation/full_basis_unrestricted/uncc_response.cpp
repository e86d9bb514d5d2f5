// The response operator product and the densities of the full-MO-basis
// unrestricted family. Every equation is written once for spin s (lower
// case letters) with the other spin u (upper case letters); the beta
// equations are the alpha ones with the spins exchanged.
#include "correlation/full_basis_unrestricted/uncc_model.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// A four-index array view, first index fastest.
struct A4 {
  // Points into memory owned elsewhere; copying the view copies the address and not the elements.
  // Bounds are not checked, so the extents must match the loops that fill it.
  double* p = nullptr;
  i64 d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  // With extents 2, 3, 2, 3 the element (1, 2, 0, 1) is at 1 + 2(2 + 3(0 + 2)) = 17. A const view
  // still gives writable elements, because const covers the pointer and not what it points to.
  double& operator()(i64 a, i64 b, i64 c, i64 d) const {
    return p[a + d0 * (b + d1 * (c + d2 * d))];
  }
  i64 size() const { return d0 * d1 * d2 * d3; }
};
// Column-major matrix view with the rules of A4: no ownership, no bounds check, writable through
// const.
struct A2 {
  double* p = nullptr;
  i64 d0 = 0, d1 = 0;
  double& operator()(i64 a, i64 b) const { return p[a + d0 * b]; }
  i64 size() const { return d0 * d1; }
};

// Intermediates of one spin (see the operator product below).
struct Intermediates {
  // Doo and Dvv are symmetrised products of t with the doubles of z, U is the occupied-virtual
  // part of z dressed with t, and Xoc and Xoo contract t with integrals and do not depend on z.
  A2 Doo, Dvv, U, Xoc, Xoo;
  // The W arrays are products of t with the occupied-virtual z, the Q arrays products of that z
  // with integrals. A name ending in m is the mixed form, in which two of the four indices belong
  // to the other spin.
  A4 W, Wm, Q1, Q1m, Q2, Q2m, Q3, Q3m, Q4, Q4m;
};

// Has to equal the sum of the extents that cut() hands out, since cut() does not check the area it
// is given. For N = 5, Nc = 1, Noa = 2 and Nob = 1 the alpha set takes 118 doubles.
i64 intermediate_doubles(const uncc_counts& n, int s) {
  const i64 c = n.Nc, o = n.No(s), v = n.Nv(s), O = n.No(1 - s), V = n.Nv(1 - s);
  return o * o + v * v + v * o + o * c + o * o + 2 * (v * o * o * o) + 2 * (v * O * o * O) +
         v * v * v * o + v * V * v * O + o * o * v * c + o * O * v * c + v * v * o * c +
         v * V * o * c;
}

// Places the arrays one after the other and returns the first free position, which lets the caller
// chain the alpha and beta sets. Nothing is cleared here; form_intermediates assigns the elements
// and does not add to them.
double* cut(double* at, const uncc_counts& n, int s, Intermediates* I) {
  const i64 c = n.Nc, o = n.No(s), v = n.Nv(s), O = n.No(1 - s), V = n.Nv(1 - s);
  auto two = [&](A2& x, i64 a, i64 b) {
    x = {at, a, b};
    at += x.size();
  };
  auto four = [&](A4& x, i64 a, i64 b, i64 cc, i64 d) {
    x = {at, a, b, cc, d};
    at += x.size();
  };
  two(I->Doo, o, o);
  two(I->Dvv, v, v);
  two(I->U, v, o);
  two(I->Xoc, o, c);
  two(I->Xoo, o, o);
  four(I->W, v, o, o, o);
  four(I->Wm, v, O, o, O);
  four(I->Q1, v, o, o, o);
  four(I->Q1m, v, O, o, O);
  four(I->Q2, v, v, v, o);
  four(I->Q2m, v, V, v, O);
  four(I->Q3, o, o, v, c);
  four(I->Q3m, o, O, v, c);
  four(I->Q4, v, v, o, c);
  four(I->Q4m, v, V, o, c);
  return at;
}

// Index maps of spin s into the N orbitals: core, occupied and virtual.
struct Spaces {
  // ov[s] is the first virtual orbital of spin s. With Nc = 1, Noa = 2 and Nob = 1 the alpha
  // virtuals begin at 3 and the beta ones at 2. Occupied orbitals begin at Nc for both spins, so
  // o() takes no spin.
  int Nc, ov[2];
  int o(int i) const { return Nc + i; }
  int v(int s, int a) const { return ov[s] + a; }
};

// Rotation and doubles blocks of a response vector seen from spin s.
struct VectorView {
  // The view holds references, so the vector and the counts must outlive it. Its accessors return
  // writable elements even through a const view, and that is how the residual r gets updated.
  const uncc_vector& x;
  const uncc_counts& n;
  double& co(int s, int i, int m) const { return x.r.b[s][i + i64(n.No(s)) * m]; }
  double& cv(int s, int a, int m) const { return x.r.b[2 + s][a + i64(n.Nv(s)) * m]; }
  double& ov(int s, int a, int i) const { return x.r.b[4 + s][a + i64(n.Nv(s)) * i]; }
  double& ss(int s, int a, int b, int i, int j) const {
    const i64 v = n.Nv(s), o = n.No(s);
    return x.d.b[s][a + v * (b + v * (i + o * j))];
  }
  // For beta both index pairs trade places, because the one stored block has the alpha indices
  // first: mix(1, a, B, i, J) is the stored element (B, a, J, i). An equation written for spin s
  // can therefore be used for both spins.
  double& mix(int s, int a, int B, int i, int J) const {
    const i64 va = n.Nva(), vb = n.Nvb(), oa = n.Noa;
    if (s == 0) return x.d.b[2][a + va * (B + vb * (i + oa * i64(J)))];
    return x.d.b[2][B + va * (a + vb * (J + oa * i64(i)))];
  }
};

// Takes over the three addresses and no elements, so that the doubles of z can be read through the
// same kind of view as t.
uncc_const_doubles doubles_of(const uncc_vector& z) { return {{z.d.b[0], z.d.b[1], z.d.b[2]}}; }

// Pair densities, dressed singles, amplitude-integral contractions and the
// products with the occupied-virtual part of z, for spin s.
void form_intermediates(const uncc_mo_integrals& g, const uncc_counts& n, const Spaces& sp,
                        const uncc_amplitude_view& t, const uncc_amplitude_view& zd,
                        const VectorView& z, int s, const Intermediates& I) {
  // Reads the occupied-virtual z of both spins but fills the set of spin s alone. The residuals of
  // one spin need the sets of both, so this has to run for both spins before they are formed.
  const int u = 1 - s, Nc = n.Nc;
  const int no = n.No(s), nv = n.Nv(s), nO = n.No(u), nV = n.Nv(u);
  auto o = [&](int i) { return sp.o(i); };
  auto v = [&](int a) { return sp.v(s, a); };
  auto V = [&](int A) { return sp.v(u, A); };
  // Doo(i,j) sums t(j) z(i) + z(j) t(i) over the remaining indices and is symmetric in i and j.
  // Xoo is not built to be: j belongs to the amplitude and i to the integral, so the index order
  // matters where it is used.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double d = 0.0, x = 0.0;
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            d += t.ss(s, a, b, j, k) * zd.ss(s, a, b, i, k) +
                 zd.ss(s, a, b, j, k) * t.ss(s, a, b, i, k);
            x += t.ss(s, a, b, j, k) * g.anti(s, v(a), v(b), o(i), o(k));
          }
      for (int I2 = 0; I2 < nO; ++I2)
        for (int A = 0; A < nV; ++A)
          for (int a = 0; a < nv; ++a) {
            // The same-spin sum contains a product twice, once with a and b swapped. With a
            // partner of the other spin it occurs once, which the factor 2 makes up for.
            d += 2 * (t.mix(s, a, A, j, I2) * zd.mix(s, a, A, i, I2) +
                      zd.mix(s, a, A, j, I2) * t.mix(s, a, A, i, I2));
            x += 2 * t.mix(s, a, A, j, I2) * g.mixed(s, v(a), V(A), o(i), o(I2));
          }
      I.Doo(i, j) = d;
      I.Xoo(i, j) = x;
    }
  // The virtual counterpart of Doo, also symmetric. Here i,j is the pair that the same-spin sum
  // counts twice and the mixed sum doubles by its factor.
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double d = 0.0;
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i)
          for (int e = 0; e < nv; ++e)
            d += t.ss(s, b, e, i, j) * zd.ss(s, a, e, i, j) +
                 zd.ss(s, b, e, i, j) * t.ss(s, a, e, i, j);
      for (int I2 = 0; I2 < nO; ++I2)
        for (int i = 0; i < no; ++i)
          for (int A = 0; A < nV; ++A)
            d += 2 * (t.mix(s, b, A, i, I2) * zd.mix(s, a, A, i, I2) +
                      zd.mix(s, b, A, i, I2) * t.mix(s, a, A, i, I2));
      I.Dvv(a, b) = d;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // The sum starts from z itself, so with t = 0 U is the plain occupied-virtual part. The
      // same-spin amplitudes carry over z of spin s and the mixed ones z of the other spin.
      double x = z.ov(s, a, i);
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b) x += z.ov(s, b, j) * t.ss(s, a, b, i, j);
      for (int J = 0; J < nO; ++J)
        for (int A = 0; A < nV; ++A) x += z.ov(u, A, J) * t.mix(s, a, A, i, J);
      I.U(a, i) = x;
    }
  for (int m = 0; m < Nc; ++m)
    for (int i = 0; i < no; ++i) {
      // Built like Xoo, with a core orbital in the integral where Xoo has an occupied one. The
      // amplitudes have no core indices, so i stays on t.
      double x = 0.0;
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) x += t.ss(s, a, b, j, i) * g.anti(s, v(a), v(b), o(j), m);
      for (int I2 = 0; I2 < nO; ++I2)
        for (int A = 0; A < nV; ++A)
          for (int a = 0; a < nv; ++a)
            x += 2 * t.mix(s, a, A, i, I2) * g.mixed(u, V(A), v(a), o(I2), m);
      I.Xoc(i, m) = x;
    }
  // W(a,i,j,k) = sum_b t(a,b,j,k) z(b,i); W(a,I,i,J) = sum_A t(a,A,i,J) z(A,I).
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          // Q1 is gathered in the same pass: Q1(a,i,j,k) = sum_b z(b,j) <ai||bk>. It is not
          // antisymmetrised in j and k; the later contraction with t, which is antisymmetric,
          // picks out that part.
          double w = 0.0, q = 0.0;
          for (int b = 0; b < nv; ++b) {
            w += t.ss(s, a, b, j, k) * z.ov(s, b, i);
            q += z.ov(s, b, j) * g.anti(s, v(a), o(i), v(b), o(k));
          }
          I.W(a, i, j, k) = w;
          I.Q1(a, i, j, k) = q;
        }
  for (int J = 0; J < nO; ++J)
    for (int i = 0; i < no; ++i)
      for (int I2 = 0; I2 < nO; ++I2)
        for (int a = 0; a < nv; ++a) {
          // Q1m(a,I,i,J) has two parts because z may stand in for J or for i: sum_A z(A,J) <aA|iI>
          // in this loop and sum_b z(b,i) <aI|bJ> in the next one.
          double w = 0.0, q = 0.0;
          for (int A = 0; A < nV; ++A) {
            w += t.mix(s, a, A, i, J) * z.ov(u, A, I2);
            q += z.ov(u, A, J) * g.mixed(s, v(a), V(A), o(i), o(I2));
          }
          for (int b = 0; b < nv; ++b) q += z.ov(s, b, i) * g.mixed(s, v(a), o(I2), v(b), o(J));
          I.Wm(a, I2, i, J) = w;
          I.Q1m(a, I2, i, J) = q;
        }
  // Q(a,b,d,i) = sum_e z(e,i) <ab||de>; Q(a,A,b,I) = sum_B z(B,I) <aA|bB>.
  for (int i = 0; i < no; ++i)
    for (int d = 0; d < nv; ++d)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double q = 0.0;
          for (int e = 0; e < nv; ++e) q += z.ov(s, e, i) * g.anti(s, v(a), v(b), v(d), v(e));
          I.Q2(a, b, d, i) = q;
        }
  for (int I2 = 0; I2 < nO; ++I2)
    for (int b = 0; b < nv; ++b)
      for (int A = 0; A < nV; ++A)
        for (int a = 0; a < nv; ++a) {
          double q = 0.0;
          for (int B = 0; B < nV; ++B) q += z.ov(u, B, I2) * g.mixed(s, v(a), V(A), v(b), V(B));
          I.Q2m(a, A, b, I2) = q;
        }
  // Q(i,j,a,m) = sum_b z(b,i) <bj||am>; Q(i,I,a,M) = sum_b z(b,i) <bI|aM>
  // + sum_A z(A,I) <iA|aM>; Q(a,b,i,m) = sum_d z(d,i) <ab||dm>;
  // Q(a,A,i,M) = sum_b z(b,i) <aA|bM>.
  for (int m = 0; m < Nc; ++m) {
    // Core orbitals stand first in the orbital list, so m goes into the integrals without an
    // offset. In Q3 and Q4 it is a core orbital of spin s, in Q3m and Q4m one of the other spin.
    // The residuals of spin s therefore take Q3m and Q4m from the other spin's set.
    for (int a = 0; a < nv; ++a)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          double q = 0.0;
          for (int b = 0; b < nv; ++b) q += z.ov(s, b, i) * g.anti(s, v(b), o(j), v(a), m);
          I.Q3(i, j, a, m) = q;
        }
    for (int a = 0; a < nv; ++a)
      for (int I2 = 0; I2 < nO; ++I2)
        for (int i = 0; i < no; ++i) {
          double q = 0.0;
          for (int b = 0; b < nv; ++b) q += z.ov(s, b, i) * g.mixed(s, v(b), o(I2), v(a), m);
          for (int A = 0; A < nV; ++A) q += z.ov(u, A, I2) * g.mixed(s, o(i), V(A), v(a), m);
          I.Q3m(i, I2, a, m) = q;
        }
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double q = 0.0;
          for (int d = 0; d < nv; ++d) q += z.ov(s, d, i) * g.anti(s, v(a), v(b), v(d), m);
          I.Q4(a, b, i, m) = q;
        }
    for (int i = 0; i < no; ++i)
      for (int A = 0; A < nV; ++A)
        for (int a = 0; a < nv; ++a) {
          double q = 0.0;
          for (int b = 0; b < nv; ++b) q += z.ov(s, b, i) * g.mixed(s, v(a), V(A), v(b), m);
          I.Q4m(a, A, i, m) = q;
        }
  }
}

// What both operator variants read: the integrals and Fock matrices over
// the current orbitals, the amplitudes, the response amplitudes and the
// residual blocks they add to.
struct Operands {
  // The references point to objects of uncc_response_step and are valid for that call. Elements of
  // r are written while z is still being read, so the two vectors must not share memory.
  const uncc_mo_integrals& g;
  const double* fock;
  const uncc_counts& n;
  const uncc_amplitude_view& t;
  const uncc_amplitude_view& zd;
  const VectorView& z;
  const VectorView& r;
  Spaces sp;
  double F(int s, int p, int q) const {
    const i64 N = n.N;
    return fock[s * N * N + p + N * q];
  }
};

// Variant B: no rotated Fock or integral blocks; pair densities of t and the
// doubles of z, dressed singles and products of the occupied-virtual z with
// t and the integrals.
void uncc_response_terms_b(const Operands& op) {
  // This is the adjoint of variant A under the weighted product given in the header, and the
  // couplings mirror each other: here the core residuals take in the doubles of z, while the
  // doubles residuals contain nothing of z's core rotations. In variant A it is the other way
  // round.
  const uncc_mo_integrals& g = op.g;
  const uncc_counts& n = op.n;
  const uncc_amplitude_view &t = op.t, &zd = op.zd;
  const VectorView &z = op.z, &r = op.r;
  const Spaces& sp = op.sp;
  const int Nc = n.Nc;
  auto F = [&](int s, int p, int q) { return op.F(s, p, q); };
  MemDoubles area(intermediate_doubles(n, 0) + intermediate_doubles(n, 1));
  Intermediates Im[2];
  // The inner cut places the alpha set and returns where the beta set begins; the area above is
  // sized for the two together.
  cut(cut(area.data(), n, 0, &Im[0]), n, 1, &Im[1]);
  for (int s = 0; s < 2; ++s) form_intermediates(g, n, sp, t, zd, z, s, Im[s]);

  for (int s = 0; s < 2; ++s) {
    const int u = 1 - s;
    const int no = n.No(s), nv = n.Nv(s), nO = n.No(u), nV = n.Nv(u);
    const Intermediates& I = Im[s];
    const Intermediates& J_ = Im[u];
    auto o = [&](int i) { return sp.o(i); };
    auto v = [&](int a) { return sp.v(s, a); };
    auto V = [&](int A) { return sp.v(u, A); };
    auto Fs = [&](int p, int q) { return F(s, p, q); };
    auto A = [&](int p, int q, int rr, int ss) { return g.anti(s, p, q, rr, ss); };
    // Ms has electron 1 in spin s, Mu has it in the other spin. Ms(p,Q,r,S) and Mu(Q,p,S,r) read
    // the same stored element. In both, the first and third arguments share one spin and the
    // second and fourth the other.
    auto Ms = [&](int p, int Q, int rr, int S) { return g.mixed(s, p, Q, rr, S); };
    auto Mu = [&](int P, int q, int R, int s2) { return g.mixed(u, P, q, R, s2); };

    // Core-occupied.
    for (int m = 0; m < Nc; ++m)
      for (int i = 0; i < no; ++i) {
        // x gathers the whole element before a single addition to r, so what r held before stays
        // in the sum. The Fock terms come first, then the products of t and z with integrals.
        double x = 0.0;
        for (int k = 0; k < Nc; ++k) x -= z.co(s, i, k) * Fs(m, k);
        for (int j = 0; j < no; ++j) x += z.co(s, j, m) * Fs(o(j), o(i));
        for (int a = 0; a < nv; ++a) x += z.cv(s, a, m) * Fs(v(a), o(i));
        for (int a = 0; a < nv; ++a) x -= I.U(a, i) * Fs(v(a), m);
        for (int j = 0; j < no; ++j) x += 2 * I.Doo(i, j) * Fs(o(j), m);
        // W is antisymmetric in j and k, as t is, so the first contraction meets a pair twice and
        // takes a half. In the second, i is a member of that pair and nothing is counted twice.
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j)
            for (int a = 0; a < nv; ++a) {
              x += 0.5 * I.W(a, i, j, k) * A(o(j), o(k), v(a), m);
              x += I.W(a, j, k, i) * A(v(a), o(j), o(k), m);
            }
        for (int j = 0; j < no; ++j)
          for (int I2 = 0; I2 < nO; ++I2)
            for (int B = 0; B < nV; ++B) {
              // These products come from the other spin's set: seen from there, B and I2 are its
              // own indices, while i and j belong to its opposite spin. In the first line i sits
              // on z and j on t, in the second the other way round.
              x += J_.Wm(B, i, I2, j) * Mu(o(I2), o(j), V(B), m);
              x += J_.Wm(B, j, I2, i) * Mu(V(B), o(j), o(I2), m);
            }
        for (int J = 0; J < nO; ++J)
          for (int I2 = 0; I2 < nO; ++I2)
            for (int a = 0; a < nv; ++a) x += I.Wm(a, I2, i, J) * Ms(v(a), o(I2), m, o(J));
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) {
              x -= 0.5 * t.ss(s, a, b, j, i) * I.Q4(a, b, j, m);
              // The doubles of z have weight 2 here and 4 in the mixed sum below. This sum meets
              // both a,b and b,a, so a distinct pair counts equally in the two. The signs differ
              // because m stands last in the integral: <ab||jm> = -<ab||mj>.
              x += 2 * zd.ss(s, a, b, i, j) * A(v(a), v(b), o(j), m);
            }
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B)
            for (int a = 0; a < nv; ++a) {
              x -= t.mix(s, a, B, i, I2) * J_.Q4m(B, a, I2, m);
              x -= 4 * zd.mix(s, a, B, i, I2) * Mu(V(B), v(a), o(I2), m);
            }
        r.co(s, i, m) += x;
      }

    // Core-virtual.
    for (int m = 0; m < Nc; ++m)
      for (int a = 0; a < nv; ++a) {
        double x = 0.0;
        for (int i = 0; i < no; ++i) x += z.co(s, i, m) * Fs(v(a), o(i));
        // Minus the sum of these two integrals is 2(am|ik) - (ak|im) - (ai|km), the response of a
        // Fock element to a rotation: twice the Coulomb part less two exchange parts. The
        // same-spin terms with z.cv and U further down expand to the same pattern.
        for (int k = 0; k < Nc; ++k)
          for (int i = 0; i < no; ++i)
            x -= z.co(s, i, k) * (A(v(a), o(i), k, m) + A(v(a), k, o(i), m));
        // The two integrals are (am|IM) and (MI|am), equal by the symmetry of real integrals, so
        // their sum is the factor 2 that is written out for z.cv of the other spin below. Between
        // different spins there is no exchange part.
        for (int M = 0; M < Nc; ++M)
          for (int I2 = 0; I2 < nO; ++I2)
            x += z.co(u, I2, M) * (Ms(v(a), o(I2), m, M) + Mu(M, v(a), o(I2), m));
        for (int k = 0; k < Nc; ++k) x -= z.cv(s, a, k) * Fs(m, k);
        for (int b = 0; b < nv; ++b) x += z.cv(s, b, m) * Fs(v(b), v(a));
        for (int i = 0; i < no; ++i) x -= I.U(a, i) * Fs(o(i), m);
        // Xoc counts a same-spin virtual pair twice and doubles its mixed part; the half takes
        // both back.
        for (int i = 0; i < no; ++i) x -= 0.5 * z.ov(s, a, i) * I.Xoc(i, m);
        for (int b = 0; b < nv; ++b) x -= 2 * Fs(v(b), m) * I.Dvv(a, b);
        for (int k = 0; k < Nc; ++k)
          for (int b = 0; b < nv; ++b)
            x += z.cv(s, b, k) * (A(v(b), v(a), k, m) - A(v(b), m, v(a), k));
        for (int M = 0; M < Nc; ++M)
          for (int B = 0; B < nV; ++B) x += 2 * z.cv(u, B, M) * Ms(v(a), V(B), m, M);
        for (int i = 0; i < no; ++i)
          for (int b = 0; b < nv; ++b)
            x += I.U(b, i) * (A(v(b), v(a), o(i), m) - A(v(a), o(i), v(b), m));
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B) x += 2 * J_.U(B, I2) * Mu(V(B), v(a), o(I2), m);
        // The plus sign still means a loss of occupied density: <ai||jm> = -<ai||mj>, which agrees
        // with the minus of the other-spin term below. The virtual densities after it enter with
        // the opposite sign.
        for (int j = 0; j < no; ++j)
          for (int i = 0; i < no; ++i) x += 2 * I.Doo(i, j) * A(v(a), o(i), o(j), m);
        for (int J = 0; J < nO; ++J)
          for (int I2 = 0; I2 < nO; ++I2) x -= 2 * J_.Doo(I2, J) * Ms(v(a), o(I2), m, o(J));
        for (int d = 0; d < nv; ++d)
          for (int b = 0; b < nv; ++b) x += 2 * I.Dvv(b, d) * A(v(b), v(a), v(d), m);
        // A2 is a virtual index of the other spin here and hides the matrix view type of that name
        // inside the loop.
        for (int B = 0; B < nV; ++B)
          for (int A2 = 0; A2 < nV; ++A2) x += 2 * J_.Dvv(A2, B) * Mu(V(A2), v(a), V(B), m);
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i) x -= 0.5 * I.W(a, i, j, k) * A(o(j), o(k), o(i), m);
        for (int J = 0; J < nO; ++J)
          for (int i = 0; i < no; ++i)
            for (int I2 = 0; I2 < nO; ++I2) x += I.Wm(a, I2, i, J) * Mu(o(J), o(i), o(I2), m);
        for (int j = 0; j < no; ++j)
          for (int i = 0; i < no; ++i)
            for (int b = 0; b < nv; ++b) {
              // t meets integrals in which z has already put a virtual in place of an occupied
              // orbital, and the doubles of z meet the bare integrals. The mixed loop below does
              // the same with the arrays of the other spin.
              x += t.ss(s, a, b, i, j) * I.Q3(i, j, b, m);
              x += 2 * zd.ss(s, a, b, i, j) * A(o(i), o(j), v(b), m);
            }
        for (int I2 = 0; I2 < nO; ++I2)
          for (int i = 0; i < no; ++i)
            for (int B = 0; B < nV; ++B) {
              x -= t.mix(s, a, B, i, I2) * J_.Q3m(I2, i, B, m);
              x -= 4 * zd.mix(s, a, B, i, I2) * Mu(o(I2), o(i), V(B), m);
            }
        r.cv(s, a, m) += x;
      }

    // Occupied-virtual.
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // This block couples to the core rotations of both spins, the dressed singles, both pair
        // densities and the doubles of z. With Nc = 0 the two core loops fall away and the rest
        // still holds.
        double x = 0.0;
        for (int m = 0; m < Nc; ++m) x += z.co(s, i, m) * Fs(v(a), m) - z.cv(s, a, m) * Fs(o(i), m);
        for (int j = 0; j < no; ++j) x -= I.U(a, j) * Fs(o(i), o(j));
        for (int b = 0; b < nv; ++b) x += I.U(b, i) * Fs(v(b), v(a));
        // The index order of Xoo counts here: i comes from the integral and the summed j from the
        // amplitude.
        for (int j = 0; j < no; ++j) x -= 0.5 * z.ov(s, a, j) * I.Xoo(i, j);
        for (int m = 0; m < Nc; ++m) {
          for (int j = 0; j < no; ++j)
            x += z.co(s, j, m) * (A(v(a), o(j), o(i), m) + A(o(i), o(j), v(a), m));
          for (int I2 = 0; I2 < nO; ++I2)
            x += z.co(u, I2, m) * (Ms(v(a), o(I2), o(i), m) + Ms(o(i), o(I2), v(a), m));
          // In spite of the minus sign this has the same sense as the z.co term above. Expanded,
          // that one contains +2(ai|jm) and this one +2(ai|bm); the integrals are merely written
          // with their last two indices in a different order.
          for (int b = 0; b < nv; ++b)
            x -= z.cv(s, b, m) * (A(v(b), v(a), o(i), m) + A(v(b), o(i), v(a), m));
          for (int B = 0; B < nV; ++B)
            x += z.cv(u, B, m) * (Ms(v(a), V(B), o(i), m) + Ms(o(i), V(B), v(a), m));
        }
        for (int j = 0; j < no; ++j) x -= 2 * Fs(v(a), o(j)) * I.Doo(i, j);
        for (int b = 0; b < nv; ++b) x -= 2 * Fs(v(b), o(i)) * I.Dvv(a, b);
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nv; ++b)
            x += I.U(b, j) * (A(v(b), v(a), o(j), o(i)) - A(v(b), o(i), v(a), o(j)));
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B) x += 2 * J_.U(B, I2) * Ms(v(a), V(B), o(i), o(I2));
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j) x += 2 * I.Doo(j, k) * A(v(a), o(j), o(k), o(i));
        for (int J = 0; J < nO; ++J)
          for (int I2 = 0; I2 < nO; ++I2) x -= 2 * J_.Doo(I2, J) * Ms(v(a), o(I2), o(i), o(J));
        for (int d = 0; d < nv; ++d)
          for (int b = 0; b < nv; ++b) x += 2 * I.Dvv(b, d) * A(v(b), v(a), v(d), o(i));
        for (int B = 0; B < nV; ++B)
          for (int A2 = 0; A2 < nV; ++A2) x += 2 * J_.Dvv(A2, B) * Mu(V(A2), v(a), V(B), o(i));
        // k,l occurs in both orders, and W and the integral change sign together, hence the half.
        // The mixed product below has no second order to count.
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k)
            for (int j = 0; j < no; ++j) x += 0.5 * I.W(a, j, k, l) * A(o(i), o(j), o(k), o(l));
        for (int J = 0; J < nO; ++J)
          for (int j = 0; j < no; ++j)
            for (int I2 = 0; I2 < nO; ++I2) x += I.Wm(a, I2, j, J) * Ms(o(i), o(I2), o(j), o(J));
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j)
            for (int b = 0; b < nv; ++b) {
              // The first line has the pair j,k both in W and in the integral and takes a half. In
              // the second, i is part of the pair in W, so nothing repeats. Q1 is not
              // antisymmetrised in j,k, and its line therefore has full weight as well.
              x -= 0.5 * I.W(b, i, j, k) * A(v(b), v(a), o(j), o(k));
              x -= I.W(b, j, i, k) * A(v(b), o(j), v(a), o(k));
              x += t.ss(s, a, b, j, k) * I.Q1(b, i, j, k);
              x += 2 * zd.ss(s, a, b, j, k) * A(v(b), o(i), o(j), o(k));
            }
        for (int j = 0; j < no; ++j)
          for (int I2 = 0; I2 < nO; ++I2)
            for (int B = 0; B < nV; ++B) {
              // Both W products meet the same integral <aB|jI>. In the first, i sits on z and j on
              // t; in the second they trade places. Both are needed because z may act on either of
              // the two occupied orbitals.
              x -= J_.Wm(B, i, I2, j) * Ms(v(a), V(B), o(j), o(I2));
              x -= J_.Wm(B, j, I2, i) * Ms(v(a), V(B), o(j), o(I2));
              x -= t.mix(s, a, B, j, I2) * J_.Q1m(B, i, I2, j);
              x -= 4 * zd.mix(s, a, B, j, I2) * Mu(V(B), o(i), o(I2), o(j));
            }
        for (int J = 0; J < nO; ++J)
          for (int I2 = 0; I2 < nO; ++I2)
            for (int b = 0; b < nv; ++b) x -= I.Wm(b, I2, i, J) * Ms(v(b), o(I2), v(a), o(J));
        for (int j = 0; j < no; ++j)
          for (int d = 0; d < nv; ++d)
            for (int b = 0; b < nv; ++b) {
              // t(b,d,j,i) with Q2(d,b,a,j) equals t(b,d,i,j) with Q2(b,d,a,j), since the two
              // swaps each change the sign. Variant A uses the second form of its own Q2.
              x += 0.5 * t.ss(s, b, d, j, i) * I.Q2(d, b, a, j);
              x += 2 * zd.ss(s, b, d, i, j) * A(v(b), v(d), v(a), o(j));
            }
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B)
            for (int b = 0; b < nv; ++b) {
              x += t.mix(s, b, B, i, I2) * I.Q2m(b, B, a, I2);
              x += 4 * zd.mix(s, b, B, i, I2) * Ms(v(b), V(B), v(a), o(I2));
            }
        r.ov(s, a, i) += x;
      }

    // Same-spin doubles.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // These four products are z(a,i) F(b,j) antisymmetrised: swapping a,b or i,j turns the
            // sign of the whole. The residual has to keep this symmetry, because the block is
            // stored in full and the factors of the same-spin contractions count pairs on the
            // strength of it.
            double x = 0.25 * (z.ov(s, a, i) * Fs(v(b), o(j)) - z.ov(s, b, i) * Fs(v(a), o(j)) -
                               z.ov(s, a, j) * Fs(v(b), o(i)) + z.ov(s, b, j) * Fs(v(a), o(i)));
            for (int k = 0; k < no; ++k) {
              x += 0.25 * (-z.ov(s, a, k) * A(v(b), o(k), o(j), o(i)) +
                           z.ov(s, b, k) * A(v(a), o(k), o(j), o(i)));
              // With z in place of t these are the Fock terms of the doubles residual in
              // uncc_energy_gradient. They carry no quarter, unlike the terms with the
              // occupied-virtual z, and the doubles of z meet no integrals in this block.
              x -= zd.ss(s, a, b, k, j) * Fs(o(k), o(i)) + zd.ss(s, a, b, i, k) * Fs(o(k), o(j));
            }
            for (int d = 0; d < nv; ++d) {
              x += 0.25 * (z.ov(s, d, i) * A(v(a), v(b), v(d), o(j)) -
                           z.ov(s, d, j) * A(v(a), v(b), v(d), o(i)));
              x += zd.ss(s, d, b, i, j) * Fs(v(d), v(a)) + zd.ss(s, a, d, i, j) * Fs(v(d), v(b));
            }
            r.ss(s, a, b, i, j) += x;
          }
  }

  // Mixed doubles, alpha index first.
  {
    // The ab block is shared by both spins, so it gets one pass outside the spin loop; a second
    // one for beta would add the same elements again.
    const int oa = n.Noa, ob = n.Nob, va = n.Nva(), vb = n.Nvb();
    auto v = [&](int a) { return sp.v(0, a); };
    auto V = [&](int A) { return sp.v(1, A); };
    auto o = [&](int i) { return sp.o(i); };
    for (int I2 = 0; I2 < ob; ++I2)
      for (int i = 0; i < oa; ++i)
        for (int A = 0; A < vb; ++A)
          for (int a = 0; a < va; ++a) {
            // No antisymmetry links alpha with beta indices, so two products take the place of the
            // four in the same-spin case, one with alpha z and the beta Fock matrix and one the
            // other way round.
            double x =
                0.25 * (z.ov(0, a, i) * F(1, V(A), o(I2)) + z.ov(1, A, I2) * F(0, v(a), o(i)));
            for (int j = 0; j < oa; ++j) {
              x -= 0.25 * z.ov(0, a, j) * g.mixed(1, V(A), o(j), o(I2), o(i));
              x -= zd.mix(0, a, A, j, I2) * F(0, o(j), o(i));
            }
            for (int J = 0; J < ob; ++J) {
              x -= 0.25 * z.ov(1, A, J) * g.mixed(0, v(a), o(J), o(i), o(I2));
              x -= zd.mix(0, a, A, i, J) * F(1, o(J), o(I2));
            }
            for (int b = 0; b < va; ++b) {
              x += 0.25 * z.ov(0, b, i) * g.mixed(0, v(a), V(A), v(b), o(I2));
              x += zd.mix(0, b, A, i, I2) * F(0, v(b), v(a));
            }
            for (int B = 0; B < vb; ++B) {
              x += 0.25 * z.ov(1, B, I2) * g.mixed(1, V(A), v(a), V(B), o(i));
              x += zd.mix(0, a, B, i, I2) * F(1, V(B), V(A));
            }
            r.mix(0, a, A, i, I2) += x;
          }
  }
}

// Variant A: the rotation part of z as one orbital rotation of the Fock
// blocks (G) and of the v o o o and v v v o integrals (Q), contracted with
// the amplitudes; the doubles of z through the Fock blocks and integrals.
void uncc_response_terms_a(const Operands& op) {
  // The result is the first-order change of the gradients and residuals that uncc_energy_gradient
  // computes, when the orbitals rotate by the rotation part of z and the amplitudes change by its
  // doubles. In such a rotation a lower orbital gains z times the upper one and an upper orbital
  // loses z times the lower one; the signs below follow from that.
  const uncc_mo_integrals& g = op.g;
  const uncc_counts& n = op.n;
  const uncc_amplitude_view &t = op.t, &zd = op.zd;
  const VectorView &z = op.z, &r = op.r;
  const Spaces& sp = op.sp;
  const int Nc = n.Nc;
  auto F = [&](int s, int p, int q) { return op.F(s, p, q); };
  // One set per spin: G holds changes of Fock blocks and Q changes of integral blocks, with a
  // trailing m for the mixed ones.
  struct Rotated {
    A2 Goo, Gvv, Gvo;
    A4 Q1, Q1m, Q2, Q2m;
  } R[2];
  i64 size = 0;
  for (int s = 0; s < 2; ++s) {
    const i64 o = n.No(s), v = n.Nv(s), O = n.No(1 - s), V = n.Nv(1 - s);
    // This sum has to follow the extents of the seven arrays cut below. For N = 5, Nc = 1, Noa = 2
    // and Nob = 1 the alpha share is 60 doubles.
    size += o * o + v * v + v * o + v * o * o * o + v * O * o * O + v * v * v * o + v * V * v * O;
  }
  MemDoubles area(size);
  double* at = area.data();
  for (int s = 0; s < 2; ++s) {
    const i64 o = n.No(s), v = n.Nv(s), O = n.No(1 - s), V = n.Nv(1 - s);
    auto two = [&](A2& x, i64 a, i64 b) {
      x = {at, a, b};
      at += x.size();
    };
    auto four = [&](A4& x, i64 a, i64 b, i64 c, i64 d) {
      x = {at, a, b, c, d};
      at += x.size();
    };
    two(R[s].Goo, o, o);
    two(R[s].Gvv, v, v);
    two(R[s].Gvo, v, o);
    four(R[s].Q1, v, o, o, o);
    four(R[s].Q1m, v, O, o, O);
    four(R[s].Q2, v, v, v, o);
    four(R[s].Q2m, v, V, v, O);
  }

  // Fock and integral response blocks of each spin.
  for (int s = 0; s < 2; ++s) {
    // The set of either spin also contains z of the other spin, through the change of that spin's
    // density. The residuals further down read both sets, so this loop has to finish before they
    // start.
    const int u = 1 - s;
    const int no = n.No(s), nv = n.Nv(s), nO = n.No(u), nV = n.Nv(u);
    auto o = [&](int i) { return sp.o(i); };
    auto v = [&](int a) { return sp.v(s, a); };
    auto V = [&](int A) { return sp.v(u, A); };
    auto Fs = [&](int p, int q) { return F(s, p, q); };
    auto A = [&](int p, int q, int rr, int ss) { return g.anti(s, p, q, rr, ss); };
    auto Ms = [&](int p, int Q, int rr, int S) { return g.mixed(s, p, Q, rr, S); };
    auto Mu = [&](int P, int q, int R2, int s2) { return g.mixed(u, P, q, R2, s2); };
    const Rotated& X = R[s];
    // One half of the change of F(i,j): the rotation of orbital i, half the Coulomb response and
    // one of the two exchange parts. Adding the transpose supplies the rotation of j and the rest.
    // Core-occupied rotations enter through the Fock term alone, because mixing two occupied
    // orbitals leaves the density as it is.
    auto Yoo = [&](int i, int j) {
      double y = 0.0;
      for (int m = 0; m < Nc; ++m) {
        y -= z.co(s, i, m) * Fs(o(j), m);
        for (int a = 0; a < nv; ++a) y -= z.cv(s, a, m) * A(v(a), o(i), o(j), m);
        for (int B = 0; B < nV; ++B) y += z.cv(u, B, m) * Mu(V(B), o(i), m, o(j));
      }
      // Towards a virtual, i is the lower orbital and gains it, hence the plus sign; towards a
      // core orbital it is the upper one, hence the minus above.
      for (int a = 0; a < nv; ++a) y += z.ov(s, a, i) * Fs(v(a), o(j));
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) y -= z.ov(s, a, k) * A(v(a), o(i), o(j), o(k));
      for (int K = 0; K < nO; ++K)
        for (int B = 0; B < nV; ++B) y += z.ov(u, B, K) * Mu(V(B), o(i), o(K), o(j));
      return y;
    };
    // The same half construction for F(a,b). Virtuals are the upper space towards core and
    // occupied orbitals alike, so both Fock terms are subtracted.
    auto Yvv = [&](int a, int b) {
      double y = 0.0;
      for (int m = 0; m < Nc; ++m) {
        y -= z.cv(s, a, m) * Fs(v(b), m);
        for (int d = 0; d < nv; ++d) y += z.cv(s, d, m) * A(v(a), v(d), v(b), m);
        for (int B = 0; B < nV; ++B) y += z.cv(u, B, m) * Ms(v(a), V(B), v(b), m);
      }
      for (int i = 0; i < no; ++i) {
        y -= z.ov(s, a, i) * Fs(v(b), o(i));
        for (int d = 0; d < nv; ++d) y += z.ov(s, d, i) * A(v(a), v(d), v(b), o(i));
      }
      for (int I2 = 0; I2 < nO; ++I2)
        for (int B = 0; B < nV; ++B) y += z.ov(u, B, I2) * Ms(v(a), V(B), v(b), o(I2));
      return y;
    };
    // The sum with the transpose makes Goo and Gvv symmetric, so a contraction may read either
    // index order.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) X.Goo(i, j) = Yoo(i, j) + Yoo(j, i);
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) X.Gvv(a, b) = Yvv(a, b) + Yvv(b, a);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // a and i belong to different spaces, so there is no transpose to add: both orbitals are
        // rotated in this one expression, and the integrals carry their full response factors.
        double x = 0.0;
        for (int m = 0; m < Nc; ++m) {
          x -= z.cv(s, a, m) * Fs(o(i), m) + z.co(s, i, m) * Fs(v(a), m);
          for (int b = 0; b < nv; ++b)
            x += z.cv(s, b, m) * (A(v(a), v(b), o(i), m) - A(v(b), o(i), v(a), m));
          for (int B = 0; B < nV; ++B) x += 2 * z.cv(u, B, m) * Ms(v(a), V(B), o(i), m);
        }
        for (int j = 0; j < no; ++j) {
          x -= z.ov(s, a, j) * Fs(o(j), o(i));
          for (int b = 0; b < nv; ++b)
            x += z.ov(s, b, j) * (A(v(a), v(b), o(i), o(j)) - A(v(a), o(j), v(b), o(i)));
        }
        for (int b = 0; b < nv; ++b) x += z.ov(s, b, i) * Fs(v(a), v(b));
        for (int J = 0; J < nO; ++J)
          for (int B = 0; B < nV; ++B) x += 2 * z.ov(u, B, J) * Ms(v(a), V(B), o(i), o(J));
        X.Gvo(a, i) = x;
      }
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i)
          for (int a = 0; a < nv; ++a) {
            // Q1 is minus the change of <ai||jk>. The orbital a shows the sign: it loses z(a,l)
            // times l, while q gains z(a,l) <li||jk>. The occupied-virtual residual relies on this
            // when it adds Q1 but subtracts the plain integral.
            double q = 0.0;
            // The core orbital is written in the last place of the integrals, and antisymmetry
            // supplies the signs: -<jk||im> is <mi||jk>.
            for (int m = 0; m < Nc; ++m)
              q += -z.cv(s, a, m) * A(o(j), o(k), o(i), m) +
                   z.co(s, i, m) * A(o(j), o(k), v(a), m) - z.co(s, j, m) * A(v(a), o(i), o(k), m) +
                   z.co(s, k, m) * A(v(a), o(i), o(j), m);
            for (int l = 0; l < no; ++l) q += z.ov(s, a, l) * A(o(l), o(i), o(j), o(k));
            for (int b = 0; b < nv; ++b)
              q += -z.ov(s, b, i) * A(v(a), v(b), o(j), o(k)) -
                   z.ov(s, b, j) * A(v(a), o(i), v(b), o(k)) +
                   z.ov(s, b, k) * A(v(a), o(i), v(b), o(j));
            X.Q1(a, i, j, k) = q;
          }
    for (int J = 0; J < nO; ++J)
      for (int i = 0; i < no; ++i)
        for (int I2 = 0; I2 < nO; ++I2)
          for (int a = 0; a < nv; ++a) {
            // Also with the minus sign, for <aI|iJ>. The four orbitals rotate in turn, two of them
            // of the other spin, so z of both spins takes part.
            double q = 0.0;
            for (int m = 0; m < Nc; ++m)
              q += z.cv(s, a, m) * Mu(o(J), o(i), o(I2), m) +
                   z.co(u, I2, m) * Ms(o(i), o(J), v(a), m) +
                   z.co(s, i, m) * Ms(v(a), o(I2), m, o(J)) +
                   z.co(u, J, m) * Ms(v(a), o(I2), o(i), m);
            for (int j = 0; j < no; ++j) q += z.ov(s, a, j) * Ms(o(j), o(I2), o(i), o(J));
            for (int b = 0; b < nv; ++b) q -= z.ov(s, b, i) * Ms(v(a), o(I2), v(b), o(J));
            for (int B = 0; B < nV; ++B)
              q -= z.ov(u, B, I2) * Ms(v(a), V(B), o(i), o(J)) +
                   z.ov(u, B, J) * Ms(v(a), V(B), o(i), o(I2));
            X.Q1m(a, I2, i, J) = q;
          }
    for (int i = 0; i < no; ++i)
      for (int d = 0; d < nv; ++d)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // Q2 has the plain sign: it is the change of <ab||di>. The virtuals a, b and d lose
            // core and occupied orbitals, while i loses core orbitals and gains virtuals, which
            // brings in the integrals over four virtuals.
            double q = 0.0;
            for (int m = 0; m < Nc; ++m)
              q += z.cv(s, a, m) * A(v(d), o(i), v(b), m) - z.cv(s, b, m) * A(v(d), o(i), v(a), m) +
                   z.cv(s, d, m) * A(v(a), v(b), o(i), m) - z.co(s, i, m) * A(v(a), v(b), v(d), m);
            for (int j = 0; j < no; ++j)
              q += z.ov(s, a, j) * A(v(b), o(j), v(d), o(i)) -
                   z.ov(s, b, j) * A(v(a), o(j), v(d), o(i)) -
                   z.ov(s, d, j) * A(v(a), v(b), o(j), o(i));
            for (int e = 0; e < nv; ++e) q += z.ov(s, e, i) * A(v(a), v(b), v(d), v(e));
            X.Q2(a, b, d, i) = q;
          }
    for (int I2 = 0; I2 < nO; ++I2)
      for (int b = 0; b < nv; ++b)
        for (int B = 0; B < nV; ++B)
          for (int a = 0; a < nv; ++a) {
            // The change of <aB|bI>, again with the plain sign. Here a and b are virtuals of spin
            // s, B and I2 belong to the other spin.
            double q = 0.0;
            for (int m = 0; m < Nc; ++m)
              q += -z.cv(s, a, m) * Mu(V(B), v(b), o(I2), m) -
                   z.cv(s, b, m) * Mu(V(B), v(a), o(I2), m) -
                   z.cv(u, B, m) * Ms(v(b), o(I2), v(a), m) -
                   z.co(u, I2, m) * Ms(v(a), V(B), v(b), m);
            for (int i = 0; i < no; ++i)
              q -= z.ov(s, a, i) * Ms(v(b), V(B), o(i), o(I2)) +
                   z.ov(s, b, i) * Ms(v(a), V(B), o(i), o(I2));
            for (int J = 0; J < nO; ++J) q -= z.ov(u, B, J) * Ms(v(a), o(J), v(b), o(I2));
            for (int C = 0; C < nV; ++C) q += z.ov(u, C, I2) * Ms(v(a), V(B), v(b), V(C));
            X.Q2m(a, B, b, I2) = q;
          }
  }

  // X is the set of this spin and Xu that of the other. The core blocks below are the changes of
  // bare Fock elements, since the core gradients contain no amplitudes; t and the doubles of z
  // come in with the occupied-virtual block.
  for (int s = 0; s < 2; ++s) {
    const int u = 1 - s;
    const int no = n.No(s), nv = n.Nv(s), nO = n.No(u), nV = n.Nv(u);
    auto o = [&](int i) { return sp.o(i); };
    auto v = [&](int a) { return sp.v(s, a); };
    auto V = [&](int A) { return sp.v(u, A); };
    auto Fs = [&](int p, int q) { return F(s, p, q); };
    auto A = [&](int p, int q, int rr, int ss) { return g.anti(s, p, q, rr, ss); };
    auto Ms = [&](int p, int Q, int rr, int S) { return g.mixed(s, p, Q, rr, S); };
    auto Mu = [&](int P, int q, int R2, int s2) { return g.mixed(u, P, q, R2, s2); };
    const Rotated &X = R[s], &Xu = R[u];
    // Core-occupied.
    for (int m = 0; m < Nc; ++m)
      for (int i = 0; i < no; ++i) {
        // Change of F(i,m). Both orbitals are occupied in the reference, so z.co acts through Fock
        // elements alone, and the integrals meet just those rotations that mix in virtuals.
        double x = 0.0;
        for (int k = 0; k < Nc; ++k) {
          x -= z.co(s, i, k) * Fs(k, m);
          for (int a = 0; a < nv; ++a)
            x -= z.cv(s, a, k) * (A(v(a), o(i), m, k) + A(v(a), m, o(i), k));
          for (int B = 0; B < nV; ++B) x += 2 * z.cv(u, B, k) * Mu(V(B), o(i), k, m);
        }
        for (int a = 0; a < nv; ++a)
          x += z.ov(s, a, i) * Fs(v(a), m) + z.cv(s, a, m) * Fs(v(a), o(i));
        for (int j = 0; j < no; ++j) {
          x += z.co(s, j, m) * Fs(o(i), o(j));
          for (int a = 0; a < nv; ++a)
            x += z.ov(s, a, j) * (A(v(a), o(i), o(j), m) + A(o(j), o(i), v(a), m));
        }
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B)
            x += z.ov(u, B, I2) * (Mu(V(B), o(i), o(I2), m) + Mu(o(I2), o(i), V(B), m));
        r.co(s, i, m) += x;
      }
    // Core-virtual.
    for (int m = 0; m < Nc; ++m)
      for (int a = 0; a < nv; ++a) {
        // Change of F(a,m): m gains occupied and virtual orbitals, a loses core and occupied ones.
        // The same-spin integrals with z.cv expand to 2(am|bk) - (ak|bm) - (ab|km).
        double x = 0.0;
        for (int k = 0; k < Nc; ++k) {
          x -= z.cv(s, a, k) * Fs(k, m);
          for (int b = 0; b < nv; ++b)
            x += z.cv(s, b, k) * (A(v(a), v(b), m, k) - A(v(a), k, v(b), m));
          for (int B = 0; B < nV; ++B) x += 2 * z.cv(u, B, k) * Ms(v(a), V(B), m, k);
        }
        for (int i = 0; i < no; ++i) {
          x += z.co(s, i, m) * Fs(v(a), o(i)) - z.ov(s, a, i) * Fs(o(i), m);
          for (int b = 0; b < nv; ++b)
            x -= z.ov(s, b, i) * (A(v(a), v(b), o(i), m) + A(v(a), o(i), v(b), m));
        }
        for (int b = 0; b < nv; ++b) x += z.cv(s, b, m) * Fs(v(a), v(b));
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B) x += 2 * z.ov(u, B, I2) * Mu(V(B), v(a), o(I2), m);
        r.cv(s, a, m) += x;
      }
    // Occupied-virtual.
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // Product rule on the occupied-virtual gradient: where that has t times a Fock or integral
        // block, this has t times the rotated block plus the doubles of z times the block as it
        // stands.
        double x = X.Gvo(a, i);
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nv; ++b) {
            x += t.ss(s, a, b, i, j) * X.Gvo(b, j) + zd.ss(s, a, b, i, j) * Fs(v(b), o(j));
            // Q1 already carries the minus sign, so it is added where the plain integral is
            // subtracted. The halves undo the double count of the pairs j,k and b,d.
            for (int k = 0; k < no; ++k)
              x += 0.5 * t.ss(s, b, a, j, k) * X.Q1(b, i, j, k) -
                   0.5 * zd.ss(s, b, a, j, k) * A(v(b), o(i), o(j), o(k));
            for (int d = 0; d < nv; ++d)
              x += 0.5 * t.ss(s, b, d, i, j) * X.Q2(b, d, a, j) +
                   0.5 * zd.ss(s, b, d, i, j) * A(v(b), v(d), v(a), o(j));
          }
        for (int I2 = 0; I2 < nO; ++I2)
          for (int B = 0; B < nV; ++B) {
            x += t.mix(s, a, B, i, I2) * Xu.Gvo(B, I2) + zd.mix(s, a, B, i, I2) * F(u, V(B), o(I2));
            // Q1m is taken from the other spin's set, where B and I2 are the own indices and i and
            // j those of the opposite spin; the argument order follows from that. Unlike the
            // same-spin terms, these have no half.
            for (int j = 0; j < no; ++j)
              x += t.mix(s, a, B, j, I2) * Xu.Q1m(B, i, I2, j) -
                   zd.mix(s, a, B, j, I2) * Mu(V(B), o(i), o(I2), o(j));
            for (int b = 0; b < nv; ++b)
              x += t.mix(s, b, B, i, I2) * X.Q2m(b, B, a, I2) +
                   zd.mix(s, b, B, i, I2) * Ms(v(b), V(B), v(a), o(I2));
          }
        r.ov(s, a, i) += x;
      }
    // Same-spin doubles.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // Change of the doubles residual: the rotated integral <ab||ij>, then t with the
            // rotated Fock blocks and the doubles of z with the plain ones. The terms come in
            // partners with a,b or i,j exchanged, so antisymmetric t and z give an antisymmetric
            // result.
            double x = 0.0;
            for (int m = 0; m < Nc; ++m)
              x += z.cv(s, a, m) * A(o(i), o(j), v(b), m) - z.cv(s, b, m) * A(o(i), o(j), v(a), m) +
                   z.co(s, i, m) * A(v(a), v(b), o(j), m) - z.co(s, j, m) * A(v(a), v(b), o(i), m);
            for (int k = 0; k < no; ++k)
              x += z.ov(s, a, k) * A(v(b), o(k), o(i), o(j)) -
                   z.ov(s, b, k) * A(v(a), o(k), o(i), o(j)) -
                   (t.ss(s, a, b, k, j) * X.Goo(i, k) + t.ss(s, a, b, i, k) * X.Goo(j, k)) -
                   (zd.ss(s, a, b, k, j) * Fs(o(i), o(k)) + zd.ss(s, a, b, i, k) * Fs(o(j), o(k)));
            for (int d = 0; d < nv; ++d)
              x += z.ov(s, d, i) * A(v(a), v(b), v(d), o(j)) -
                   z.ov(s, d, j) * A(v(a), v(b), v(d), o(i)) +
                   (t.ss(s, d, b, i, j) * X.Gvv(a, d) + t.ss(s, a, d, i, j) * X.Gvv(b, d)) +
                   (zd.ss(s, d, b, i, j) * Fs(v(a), v(d)) + zd.ss(s, a, d, i, j) * Fs(v(b), v(d)));
            r.ss(s, a, b, i, j) += x;
          }
  }
  // Mixed doubles, alpha index first.
  const int oa = n.Noa, ob = n.Nob, va = n.Nva(), vb = n.Nvb();
  // From here on the lower-case helpers mean alpha and V means beta, and R[0] and R[1] are the
  // rotated blocks of these two spins.
  auto v = [&](int a) { return sp.v(0, a); };
  auto V = [&](int A) { return sp.v(1, A); };
  auto o = [&](int i) { return sp.o(i); };
  for (int I2 = 0; I2 < ob; ++I2)
    for (int i = 0; i < oa; ++i)
      for (int A = 0; A < vb; ++A)
        for (int a = 0; a < va; ++a) {
          double x = 0.0;
          // All four orbitals of <aA|iI> are the upper ones towards the core and lose it, so the
          // four terms are subtracted alike.
          for (int m = 0; m < Nc; ++m)
            x -= z.cv(0, a, m) * g.mixed(1, o(I2), o(i), V(A), m) +
                 z.cv(1, A, m) * g.mixed(0, o(i), o(I2), v(a), m) +
                 z.co(0, i, m) * g.mixed(1, V(A), v(a), o(I2), m) +
                 z.co(1, I2, m) * g.mixed(0, v(a), V(A), o(i), m);
          for (int j = 0; j < oa; ++j)
            x -= z.ov(0, a, j) * g.mixed(1, V(A), o(j), o(I2), o(i)) +
                 t.mix(0, a, A, j, I2) * R[0].Goo(i, j) + zd.mix(0, a, A, j, I2) * F(0, o(i), o(j));
          for (int J = 0; J < ob; ++J)
            x -= z.ov(1, A, J) * g.mixed(0, v(a), o(J), o(i), o(I2)) +
                 t.mix(0, a, A, i, J) * R[1].Goo(I2, J) + zd.mix(0, a, A, i, J) * F(1, o(I2), o(J));
          for (int b = 0; b < va; ++b)
            x += z.ov(0, b, i) * g.mixed(0, v(a), V(A), v(b), o(I2)) +
                 t.mix(0, b, A, i, I2) * R[0].Gvv(a, b) + zd.mix(0, b, A, i, I2) * F(0, v(a), v(b));
          for (int B = 0; B < vb; ++B)
            x += z.ov(1, B, I2) * g.mixed(1, V(A), v(a), V(B), o(i)) +
                 t.mix(0, a, B, i, I2) * R[1].Gvv(A, B) + zd.mix(0, a, B, i, I2) * F(1, V(A), V(B));
          r.mix(0, a, A, i, I2) += x;
        }
}

} // namespace

// The integrals and Fock matrices are formed anew on each call, so nothing is carried over between
// calls and changed orbitals need no reset, at the price of a full integral transformation every
// time. GR must hold defined values beforehand, zeros if the bare product is wanted, and must not
// overlap Zv.
void uncc_response_step(const uncc_step_inputs& in, const uncc_vector& GR, const uncc_vector& Zv,
                        int selector) {
  const uncc_counts& n = in.n;
  const int N = n.N, Nc = n.Nc;
  const uncc_mo_integrals g(in.h, in.V, in.Ca, in.Cb, N);
  MemDoubles fock(2 * i64(N) * N);
  uncc_full_fock(g, n, fock.data());
  const uncc_amplitude_view t{in.T, n};
  // zdb has to live as long as zd, which keeps a reference to it.
  const uncc_const_doubles zdb = doubles_of(Zv);
  const uncc_amplitude_view zd{zdb, n};
  const VectorView z{Zv, n}, r{GR, n};
  const Operands op{g, fock.data(), n, t, zd, z, r, Spaces{Nc, {Nc + n.Noa, Nc + n.Nob}}};
  if (selector != 0)
    uncc_response_terms_b(op);
  else
    uncc_response_terms_a(op);
}

// The weights are collected over the orbitals first and carried over to the basis functions at the
// end. While they are gathered, a contribution is put at one index order; the averaging at the end
// spreads it over the equivalent ones, which leaves the energy sum unchanged because h and V have
// the same symmetry. Earlier contents of D and P are overwritten.
void uncc_build_densities(double* D, double* P, const uncc_step_inputs& in, const uncc_vector& Zv) {
  const uncc_counts& n = in.n;
  const int N = n.N, Nc = n.Nc;
  const i64 n2 = i64(N) * N, n4 = n2 * n2;
  const uncc_amplitude_view t{in.T, n};
  const uncc_const_doubles zdb = doubles_of(Zv);
  const uncc_amplitude_view zd{zdb, n};
  const VectorView z{Zv, n};
  const Spaces sp{Nc, {Nc + n.Noa, Nc + n.Nob}};

  // Densities over the orbitals: one-particle d_s(p,q) and the chemists'
  // weights of (pr|qs) for both spins and for an alpha pair with a beta pair.
  MemDoubles mo(2 * n2 + 4 * n4);
  double* d[2] = {mo.data(), mo.data() + n2};
  double* pp[3] = {mo.data() + 2 * n2, mo.data() + 2 * n2 + n4, mo.data() + 2 * n2 + 2 * n4};
  double* tmp = mo.data() + 2 * n2 + 3 * n4;
  // Clears the densities and the three weight arrays, which are filled by adding. The scratch
  // array behind them is written by the transformation before it is read.
  vec_fill(mo.data(), 2 * n2 + 3 * n4, 0.0);
  auto one = [&](int s, int p, int q, double x) { d[s][p + i64(N) * q] += x; };
  // Weight x of <pq|rs>, p and r of spin s1, q and s of spin s2; with
  // antisym also -x on <qp|rs> (same spin).
  auto two = [&](int s1, int s2, int p, int q, int r, int s, double x, bool antisym) {
    // <pq|rs> is (pr|qs), so p and r become neighbours in the index. With antisym and p = q both
    // updates hit the same element and cancel, as for a core orbital paired with itself.
    if (s1 == s2) {
      double* w = pp[s1];
      w[p + N * (r + N * (q + i64(N) * s))] += x;
      if (antisym) w[q + N * (r + N * (p + i64(N) * s))] -= x;
    } else if (s1 == 0) {
      pp[2][p + N * (r + N * (q + i64(N) * s))] += x;
    } else {
      // Electron 1 is beta in this case, so the two pairs trade places to keep the alpha pair
      // first in the shared array.
      pp[2][q + N * (s + N * (p + i64(N) * r))] += x;
    }
  };

  for (int s = 0; s < 2; ++s) {
    const int u = 1 - s;
    const int no = n.No(s), nv = n.Nv(s), nO = n.No(u), nV = n.Nv(u);
    auto o = [&](int i) { return sp.o(i); };
    auto v = [&](int a) { return sp.v(s, a); };
    auto V = [&](int A) { return sp.v(u, A); };
    // X intermediates of this spin.
    std::int64_t cnt = i64(no) * no + i64(nv) * nv + i64(nv) * no;
    // Taken for one spin and released at the end of the loop body; mo was taken earlier and stays
    // in place.
    MemDoubles xs(cnt);
    A2 Xoo{xs.data(), no, no}, Xvv{xs.data() + i64(no) * no, nv, nv},
        Xov{xs.data() + i64(no) * no + i64(nv) * nv, nv, no};
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) {
        // Xoo and Xvv are the changes of the occupied and virtual density due to the doubles of z.
        // Both sum the same products of z and t with opposite signs, so their traces cancel and
        // the diagonal of d adds up to Nc + No(s).
        double x = 0.0;
        for (int k = 0; k < no; ++k)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) x -= 2 * zd.ss(s, a, b, i, k) * t.ss(s, a, b, j, k);
        for (int K = 0; K < nO; ++K)
          for (int B = 0; B < nV; ++B)
            for (int a = 0; a < nv; ++a) x -= 4 * zd.mix(s, a, B, i, K) * t.mix(s, a, B, j, K);
        Xoo(i, j) = x;
      }
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        double x = 0.0;
        for (int j = 0; j < no; ++j)
          for (int i = 0; i < no; ++i)
            for (int e = 0; e < nv; ++e) x += 2 * zd.ss(s, a, e, i, j) * t.ss(s, b, e, i, j);
        for (int J = 0; J < nO; ++J)
          for (int i = 0; i < no; ++i)
            for (int E = 0; E < nV; ++E) x += 4 * zd.mix(s, a, E, i, J) * t.mix(s, b, E, i, J);
        Xvv(a, b) = x;
      }
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // The same dressed singles as U in form_intermediates.
        double x = z.ov(s, a, i);
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nv; ++b) x += t.ss(s, a, b, i, j) * z.ov(s, b, j);
        for (int J = 0; J < nO; ++J)
          for (int B = 0; B < nV; ++B) x += t.mix(s, a, B, i, J) * z.ov(u, B, J);
        Xov(a, i) = x;
      }

    // One-particle blocks (upper, lower).
    for (int c = 0; c < Nc; ++c) {
      one(s, c, c, 1.0);
      // The rotation parts are added at (upper, lower) alone; the averaging with the transpose
      // later puts half of them on the other side.
      for (int i = 0; i < no; ++i) one(s, o(i), c, z.co(s, i, c));
      for (int a = 0; a < nv; ++a) one(s, v(a), c, z.cv(s, a, c));
    }
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) one(s, o(i), o(j), (i == j ? 1.0 : 0.0) + Xoo(i, j));
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) one(s, v(a), o(i), Xov(a, i));
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) one(s, v(a), v(b), Xvv(a, b));

    // Two-particle blocks with core indices.
    for (int c = 0; c < Nc; ++c)
      for (int c2 = 0; c2 < Nc; ++c2) {
        // The half is there because c,c2 and c2,c are both visited. The alpha-beta pair is added
        // for s = 0 alone, since both spins write to the one ab array and a second pass would
        // double it.
        two(s, s, c, c2, c, c2, 0.5, true);
        if (s == 0) two(0, 1, c, c2, c, c2, 1.0, false);
        // These weights are z times the core part of the two-electron sum in F(i,c): <ic2||cc2>
        // for the same spin, the plain integral for the other. The virtuals below get theirs in
        // the same way.
        for (int i = 0; i < no; ++i) {
          two(s, s, o(i), c2, c, c2, z.co(s, i, c), true);
          two(s, u, o(i), c2, c, c2, z.co(s, i, c), false);
        }
        for (int a = 0; a < nv; ++a) {
          two(s, s, v(a), c2, c, c2, z.cv(s, a, c), true);
          two(s, u, v(a), c2, c, c2, z.cv(s, a, c), false);
        }
      }
    for (int c = 0; c < Nc; ++c) {
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          // An occupied orbital with a core partner: the unit diagonal is the reference and Xoo
          // the correction. Such a pair is met once, so the reference weight is 1 and not 0.5.
          const double x = (i == j ? 1.0 : 0.0) + Xoo(i, j);
          two(s, s, o(i), c, o(j), c, x, true);
          two(s, u, o(i), c, o(j), c, x, false);
        }
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          two(s, s, v(a), c, o(i), c, Xov(a, i), true);
          two(s, u, v(a), c, o(i), c, Xov(a, i), false);
        }
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          two(s, s, v(a), c, v(b), c, Xvv(a, b), true);
          two(s, u, v(a), c, v(b), c, Xvv(a, b), false);
        }
      // Adds the occupied orbitals' part of the field on the core rotations, which completes
      // F(i,c) and F(a,c) together with the core partners above. For the virtual the integral is
      // written <aj||jc>, and the minus sign turns it into <aj||cj>.
      for (int j = 0; j < no; ++j) {
        for (int i = 0; i < no; ++i) two(s, s, o(j), o(i), o(j), c, z.co(s, i, c), true);
        for (int I2 = 0; I2 < nO; ++I2) two(s, u, o(j), o(I2), o(j), c, z.co(u, I2, c), false);
        for (int a = 0; a < nv; ++a) two(s, s, v(a), o(j), o(j), c, -z.cv(s, a, c), true);
      }
      for (int J = 0; J < nO; ++J)
        for (int a = 0; a < nv; ++a) two(s, u, v(a), o(J), c, o(J), z.cv(s, a, c), false);
    }

    // Occupied and virtual blocks.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) {
        // The reference part has a half, as for the core pairs. The Xoo parts combine a density
        // element with an occupied partner k or K, a combination met once, and have none.
        two(s, s, o(i), o(j), o(i), o(j), 0.5, true);
        for (int k = 0; k < no; ++k) two(s, s, o(i), o(k), o(j), o(k), Xoo(i, j), true);
        for (int K = 0; K < nO; ++K) two(s, u, o(i), o(K), o(j), o(K), Xoo(i, j), false);
      }
    if (s == 0)
      for (int J = 0; J < nO; ++J)
        for (int i = 0; i < no; ++i) two(0, 1, o(i), o(J), o(i), o(J), 1.0, false);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        for (int k = 0; k < no; ++k) two(s, s, v(a), o(k), o(i), o(k), Xov(a, i), true);
        for (int K = 0; K < nO; ++K) two(s, u, v(a), o(K), o(i), o(K), Xov(a, i), false);
      }
    for (int k = 0; k < no; ++k)
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j)
          for (int a = 0; a < nv; ++a) {
            // Weight of <ak||ji>: z has replaced the virtual b of the amplitude by the occupied k,
            // with a minus sign because virtuals lose occupied orbitals. The half covers i,j and
            // j,i; the mixed form below needs none.
            double x = 0.0;
            for (int b = 0; b < nv; ++b) x -= 0.5 * t.ss(s, a, b, j, i) * z.ov(s, b, k);
            two(s, s, v(a), o(k), o(j), o(i), x, true);
          }
    for (int K = 0; K < nO; ++K)
      for (int I2 = 0; I2 < nO; ++I2)
        for (int j = 0; j < no; ++j)
          for (int a = 0; a < nv; ++a) {
            double x = 0.0;
            for (int B = 0; B < nV; ++B) x -= t.mix(s, a, B, j, I2) * z.ov(u, B, K);
            two(s, u, v(a), o(K), o(j), o(I2), x, false);
          }
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        for (int i = 0; i < no; ++i) two(s, s, v(a), o(i), v(b), o(i), Xvv(a, b), true);
        for (int I2 = 0; I2 < nO; ++I2) two(s, u, v(a), o(I2), v(b), o(I2), Xvv(a, b), false);
      }
    // t has the weight it has in E2, a quarter for the full same-spin sum, and z has weight one.
    // The mixed pair below carries four times both: with t = 0.02 and z = 0.001 the weights are
    // 0.006 here and 0.024 there.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a)
            two(s, s, v(a), v(b), o(i), o(j), 0.25 * t.ss(s, a, b, i, j) + zd.ss(s, a, b, i, j),
                true);
    if (s == 0)
      for (int J = 0; J < nO; ++J)
        for (int i = 0; i < no; ++i)
          for (int B = 0; B < nV; ++B)
            for (int a = 0; a < nv; ++a)
              two(0, 1, v(a), V(B), o(i), o(J), t.mix(0, a, B, i, J) + 4 * zd.mix(0, a, B, i, J),
                  false);
    for (int i = 0; i < no; ++i)
      for (int e = 0; e < nv; ++e)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // The counterpart for <ab||ei>: z replaces the occupied k of the amplitude by the
            // virtual e, with a plus sign because occupied orbitals gain virtual ones.
            double x = 0.0;
            for (int k = 0; k < no; ++k) x += 0.5 * t.ss(s, a, b, k, i) * z.ov(s, e, k);
            two(s, s, v(a), v(b), v(e), o(i), x, true);
          }
    for (int I2 = 0; I2 < nO; ++I2)
      for (int e = 0; e < nv; ++e)
        for (int B = 0; B < nV; ++B)
          for (int a = 0; a < nv; ++a) {
            double x = 0.0;
            for (int k = 0; k < no; ++k) x += t.mix(s, a, B, k, I2) * z.ov(s, e, k);
            two(s, u, v(a), V(B), v(e), o(I2), x, false);
          }
  }

  // Back to the basis functions: D = sum_s C_s sym(d_s) C_s^T; P from the
  // three chemists' arrays, then the mean of its eight index orders.
  vec_fill(D, n2, 0.0);
  MemDoubles ct(2 * n2);
  const double* C[2] = {in.Ca, in.Cb};
  for (int s = 0; s < 2; ++s) {
    // T is the transpose of C. uncc_transform_chemists sums over the first index of its matrices,
    // so the transpose makes that sum run over orbitals and leaves basis-function indices behind.
    double* T = ct.data() + s * n2;
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) T[q + i64(N) * p] = C[s][p + i64(N) * q];
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) {
        // The average with the transpose brings in the missing (lower, upper) elements. Elements
        // that are exactly zero, such as those between two different core orbitals, are skipped
        // and save an N x N update.
        const double x = 0.5 * (d[s][p + i64(N) * q] + d[s][q + i64(N) * p]);
        if (x == 0.0) continue;
        for (int l = 0; l < N; ++l)
          for (int k = 0; k < N; ++k)
            D[k + i64(N) * l] += C[s][k + i64(N) * p] * x * C[s][l + i64(N) * q];
      }
  }
  const double* Ta = ct.data();
  const double* Tb = ct.data() + n2;
  // The order matters: pp[0] is transformed into P first and then serves as the output array for
  // the other two. P needs no clearing, because the first transformation overwrites it and the
  // later ones are added.
  uncc_transform_chemists(pp[0], Ta, Ta, Ta, Ta, N, tmp, P);
  uncc_transform_chemists(pp[1], Tb, Tb, Tb, Tb, N, tmp, pp[0]);
  vec_axpy(P, pp[0], n4, 1.0);
  // These weights stand with the alpha pair first; the averaging below supplies the order with the
  // beta pair in front.
  uncc_transform_chemists(pp[2], Ta, Ta, Tb, Tb, N, tmp, pp[0]);
  vec_axpy(P, pp[0], n4, 1.0);
  const i64 nn = N;
  auto at = [nn](i64 p, i64 q, i64 r, i64 s) { return p + nn * (q + nn * (r + nn * s)); };
  for (i64 s = 0; s < N; ++s)
    for (i64 r = 0; r < N; ++r)
      for (i64 q = 0; q < N; ++q)
        for (i64 p = 0; p < N; ++p) {
          // Each orbit of the eight orders is visited from its canonical member.
          const i64 pq = p >= q ? p * (p + 1) / 2 + q : -1, rs = r >= s ? r * (r + 1) / 2 + s : -1;
          // An order with p < q or r < s has index -1 and is passed over, as is one with pq below
          // rs. (2,1|1,0) has pq = 4 and rs = 1 and stands for its whole orbit, while (1,0|2,1) is
          // skipped.
          if (pq < 0 || rs < 0 || pq < rs) continue;
          const i64 idx[8] = {at(p, q, r, s), at(q, p, r, s), at(p, q, s, r), at(q, p, s, r),
                              at(r, s, p, q), at(s, r, p, q), at(r, s, q, p), at(s, r, q, p)};
          double m = 0.0;
          // With equal indices, say p = q, some of the eight positions coincide, but the distinct
          // ones repeat equally often, so the mean stays right. The elements are written back
          // after the sum is complete.
          for (i64 k : idx) m += P[k];
          m /= 8;
          for (i64 k : idx) P[k] = m;
        }
}

} // namespace talvero
