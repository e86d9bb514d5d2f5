// Three-space kernels of the orbital-optimised doubles models: reference
// energy, Fock blocks and first-order residuals; the linear response of
// the residuals; the density blocks; the multiplier right-hand side and the
// multiplier-dependent part of the multiplier equations.
#include "correlation/incore_kernels/three_space.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Row-major views of two- and four-index blocks (read and written).
struct R2v {
  // The leading extent is not stored because a row-major offset does not need it, and no index is
  // checked against a bound. Widening the first index to 64 bits carries through the rest of the
  // product, so large blocks do not overflow int.
  const double* p;
  int n1;
  double operator()(int i, int j) const { return p[i64(i) * n1 + j]; }
};
struct R4v {
  const double* p;
  int n1, n2, n3;
  double operator()(int i, int j, int k, int l) const {
    // With n1 = 2, n2 = 3 and n3 = 4, element (1, 0, 2, 3) is at ((1*2 + 0)*3 + 2)*4 + 3 = 35.
    return p[((i64(i) * n1 + j) * n2 + k) * n3 + l];
  }
};
// The call operator is const yet returns a writable reference, since constness covers the view and
// not the data behind it. Output views can therefore be declared const, or passed by const
// reference, and still be written through.
struct W2v {
  double* p;
  int n1;
  double& operator()(int i, int j) const { return p[i64(i) * n1 + j]; }
};
struct W4v {
  double* p;
  int n1, n2, n3;
  double& operator()(int i, int j, int k, int l) const {
    return p[((i64(i) * n1 + j) * n2 + k) * n3 + l];
  }
};

// Every block of the integrals as a view; the extents follow the letters.
struct Views {
  // These must stay declared before the views: members are initialised in declaration order, and
  // the views take their extents from nc, no and nv.
  int nc, no, nv;
  R2v hcc, hco, hcv, hoo, hov, hvv;
  R4v cccc, ccco, cccv, coco, ccoo, cocv, ccov, cvcv, ccvv, cooo, coov, covo, cvov, covv, cvvv,
      oooo, ooov, ovov, oovv, ovvv, vvvv;
  // A view gets the extents of its letters after the first, so cvov takes nv, no, nv. The views
  // borrow the caller's memory, so the blocks must outlive this object.
  explicit Views(const ick_three_space_blocks& b)
      : nc(b.nc), no(b.no), nv(b.nv), hcc{b.hcc, nc}, hco{b.hco, no}, hcv{b.hcv, nv},
        hoo{b.hoo, no}, hov{b.hov, nv}, hvv{b.hvv, nv}, cccc{b.cccc, nc, nc, nc},
        ccco{b.ccco, nc, nc, no}, cccv{b.cccv, nc, nc, nv}, coco{b.coco, no, nc, no},
        ccoo{b.ccoo, nc, no, no}, cocv{b.cocv, no, nc, nv}, ccov{b.ccov, nc, no, nv},
        cvcv{b.cvcv, nv, nc, nv}, ccvv{b.ccvv, nc, nv, nv}, cooo{b.cooo, no, no, no},
        coov{b.coov, no, no, nv}, covo{b.covo, no, nv, no}, cvov{b.cvov, nv, no, nv},
        covv{b.covv, no, nv, nv}, cvvv{b.cvvv, nv, nv, nv}, oooo{b.oooo, no, no, no},
        ooov{b.ooov, no, no, nv}, ovov{b.ovov, nv, no, nv}, oovv{b.oovv, no, nv, nv},
        ovvv{b.ovvv, nv, nv, nv}, vvvv{b.vvvv, nv, nv, nv} {}
};

// The Fock blocks of the reference (core and occupied doubly occupied).
struct Fock {
  // The extents come first because the vectors are sized from them in the initialiser list, which
  // also sets their contents to zero.
  int nc, no, nv;
  Vec cc, oo, vv, co, cv, ov;
  Fock(int nc_, int no_, int nv_)
      : nc(nc_), no(no_), nv(nv_), cc(i64(nc) * nc), oo(i64(no) * no), vv(i64(nv) * nv),
        co(i64(nc) * no), cv(i64(nc) * nv), ov(i64(no) * nv) {}
  // The accessors hand out views into the vectors, so a view is valid only while this object lives
  // and its vectors keep their storage.
  W2v Fcc() { return {cc.data(), nc}; }
  W2v Foo() { return {oo.data(), no}; }
  W2v Fvv() { return {vv.data(), nv}; }
  W2v Fco() { return {co.data(), no}; }
  W2v Fcv() { return {cv.data(), nv}; }
  W2v Fov() { return {ov.data(), nv}; }
};

// Closed-shell mean field: the integral with the summed orbital in positions one and three is the
// Coulomb term, weighted 2 for the two spins, and the exchange term has weight -1. The sum covers
// core and occupied orbitals, both being doubly occupied. F is overwritten.
void fock_cc(const Views& g, const W2v& F) {
  for (int P = 0; P < g.nc; ++P)
    for (int Q = 0; Q < g.nc; ++Q) {
      double f = g.hcc(P, Q);
      // With nc = 1 both integrals are the same number J, so the core orbital feels 2 J - J = J
      // from itself.
      for (int R = 0; R < g.nc; ++R) f += 2 * g.cccc(R, P, R, Q) - g.cccc(R, P, Q, R);
      for (int k = 0; k < g.no; ++k) f += 2 * g.coco(P, k, Q, k) - g.ccoo(P, Q, k, k);
      F(P, Q) = f;
    }
}

// Index orders differ from term to term because they follow the arrangements in which the blocks
// are stored. Exchange over the core, for example, is read as ccov(P, P, i, a), which equals the
// usual exchange integral through the permutation symmetry of real orbitals.
void fock_ov_co_cv(const Views& g, const W2v& Fov, const W2v& Fco, const W2v& Fcv) {
  for (int i = 0; i < g.no; ++i)
    for (int a = 0; a < g.nv; ++a) {
      double f = g.hov(i, a);
      for (int P = 0; P < g.nc; ++P) f += 2 * g.cocv(P, i, P, a) - g.ccov(P, P, i, a);
      for (int k = 0; k < g.no; ++k) f += 2 * g.ooov(k, i, k, a) - g.ooov(k, k, i, a);
      Fov(i, a) = f;
    }
  for (int P = 0; P < g.nc; ++P)
    for (int i = 0; i < g.no; ++i) {
      double f = g.hco(P, i);
      for (int Q = 0; Q < g.nc; ++Q) f += 2 * g.ccco(Q, P, Q, i) - g.ccco(Q, Q, P, i);
      for (int k = 0; k < g.no; ++k) f += 2 * g.cooo(P, k, i, k) - g.cooo(P, i, k, k);
      Fco(P, i) = f;
    }
  for (int P = 0; P < g.nc; ++P)
    for (int a = 0; a < g.nv; ++a) {
      double f = g.hcv(P, a);
      for (int Q = 0; Q < g.nc; ++Q) f += 2 * g.cccv(Q, P, Q, a) - g.cccv(Q, Q, P, a);
      for (int k = 0; k < g.no; ++k) f += 2 * g.covo(P, k, a, k) - g.coov(P, k, k, a);
      Fcv(P, a) = f;
    }
}

// Rebuilds the Fock blocks from the integrals alone, so the response and linear-term kernels need
// no Fock input and use blocks that match the integrals they were given.
Fock reference_fock(const Views& g) {
  const int nc = g.nc, no = g.no, nv = g.nv;
  Fock F(nc, no, nv);
  fock_cc(g, F.Fcc());
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      double f = g.hoo(i, j);
      for (int P = 0; P < nc; ++P) f += 2 * g.coco(P, i, P, j) - g.ccoo(P, P, j, i);
      for (int k = 0; k < no; ++k) f += 2 * g.oooo(k, i, k, j) - g.oooo(k, i, j, k);
      F.Foo()(i, j) = f;
    }
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double f = g.hvv(a, b);
      for (int P = 0; P < nc; ++P) f += 2 * g.cvcv(P, a, P, b) - g.ccvv(P, P, b, a);
      for (int k = 0; k < no; ++k) f += 2 * g.ovov(k, a, k, b) - g.oovv(k, k, b, a);
      F.Fvv()(a, b) = f;
    }
  fock_ov_co_cv(g, F.Fov(), F.Fco(), F.Fcv());
  return F;
}

} // namespace

// Works upwards from the integrals: E0, then E2 from T, then the Fock blocks, then the residuals.
// R2 reads Foo and Fvv back from the output arrays, so these must be real, separate storage and be
// filled before the residual loops. Outputs are overwritten. With T zero, R1 reduces to the
// occupied-virtual Fock block and R2 to the oovv integrals.
void ick_three_space_fock_residuals(double* E0, double* E2, double* Fco, double* Fcv, double* R1,
                                    double* R2, double* Fcc, double* Foo, double* Fvv,
                                    const double* Tp, const ick_three_space_blocks& b) {
  const Views g(b);
  const int nc = b.nc, no = b.no, nv = b.nv;
  const R4v T{Tp, no, nv, nv};
  double e0 = 0.0;
  for (int P = 0; P < nc; ++P) e0 += 2 * g.hcc(P, P);
  for (int i = 0; i < no; ++i) e0 += 2 * g.hoo(i, i);
  for (int P = 0; P < nc; ++P)
    for (int Q = 0; Q < nc; ++Q) e0 += 2 * g.cccc(Q, P, Q, P) - g.cccc(Q, Q, P, P);
  // Core-occupied pairs are visited once here but occur twice in the full double sum over doubly
  // occupied orbitals, hence 4 and -2 in place of 2 and -1.
  for (int i = 0; i < no; ++i)
    for (int P = 0; P < nc; ++P) e0 += 4 * g.coco(P, i, P, i) - 2 * g.ccoo(P, P, i, i);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) e0 += 2 * g.oooo(j, i, j, i) - g.oooo(j, j, i, i);
  *E0 = e0;
  double e2 = 0.0;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int c = 0; c < nv; ++c) e2 += g.oovv(i, j, a, c) * (2 * T(i, j, a, c) - T(i, j, c, a));
  *E2 = e2;
  fock_cc(g, W2v{Fcc, nc});
  const W2v foo{Foo, no}, fvv{Fvv, nv};
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double f = g.hoo(j, i);
      for (int P = 0; P < nc; ++P) f += 2 * g.coco(P, j, P, i) - g.ccoo(P, P, i, j);
      for (int k = 0; k < no; ++k) f += 2 * g.oooo(k, j, k, i) - g.oooo(k, k, j, i);
      foo(j, i) = f;
    }
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) {
      double f = g.hvv(a, c);
      for (int P = 0; P < nc; ++P) f += 2 * g.cvcv(P, a, P, c) - g.ccvv(P, P, a, c);
      for (int k = 0; k < no; ++k) f += 2 * g.ovov(k, a, k, c) - g.oovv(k, k, a, c);
      fvv(a, c) = f;
    }
  // The occupied-virtual block is not an output; it is scratch that R1 needs.
  Vec ov(i64(no) * nv);
  const W2v Fov{ov.data(), nv};
  fock_ov_co_cv(g, Fov, W2v{Fco, no}, W2v{Fcv, nv});
  const W2v r1{R1, nv};
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // To Fov come three contractions with 2 T - T swapped: with Fov itself, with ooov (minus)
      // and with ovvv (plus). The last two share the k, c loops, l completing the occupied pair
      // and d the virtual pair.
      double r = Fov(i, a);
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) {
          r += (2 * T(k, i, c, a) - T(k, i, a, c)) * Fov(k, c);
          for (int l = 0; l < no; ++l)
            r -= g.ooov(k, l, i, c) * (2 * T(k, l, a, c) - T(k, l, c, a));
          for (int d = 0; d < nv; ++d) r += (2 * T(k, i, c, d) - T(k, i, d, c)) * g.ovvv(k, a, c, d);
        }
      r1(i, a) = r;
    }
  const W4v r2{R2, no, nv, nv};
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int c = 0; c < nv; ++c) {
          // The full Fock blocks are used, so the orbitals need not diagonalise them. In the
          // diagonal case with g = 0.1, occupied energies -0.5 and virtual energies 0.3, T =
          // -0.0625 gives 0.1 - 0.0625 - 0.0375 = 0, the first-order solution g / (-0.5 - 0.5 -
          // 0.3 - 0.3).
          double r = g.oovv(i, j, a, c);
          for (int m = 0; m < no; ++m) r -= T(i, m, a, c) * foo(m, j) + T(m, j, a, c) * foo(m, i);
          for (int d = 0; d < nv; ++d) r += T(i, j, a, d) * fvv(d, c) + T(i, j, d, c) * fvv(d, a);
          r2(i, j, a, c) = r;
        }
}

// First-order change of the Fock blocks and residuals under orbital rotations Zco, Zcv, Zov and an
// amplitude change U. The rotated Fock blocks (Xoo, Xvv, Xov) and rotated integrals (Yooov, Yovvv)
// are formed first and then contracted with T, while U meets the unrotated quantities. Outputs are
// added to. Gco is written while Zco is still needed for Gcv, so outputs must not overlap inputs.
void ick_three_space_response(double* Gco, double* Gcv, double* Rov, double* Roovv,
                              const double* Tp, const double* Zcop, const double* Zcvp,
                              const double* Zovp, const double* Up,
                              const ick_three_space_blocks& blk) {
  const Views g(blk);
  const int nc = blk.nc, no = blk.no, nv = blk.nv;
  const R4v T{Tp, no, nv, nv}, U{Up, no, nv, nv};
  const R2v Zco{Zcop, no}, Zcv{Zcvp, nv}, Zov{Zovp, nv};
  Fock F = reference_fock(g);
  const W2v Fcc = F.Fcc(), Foo = F.Foo(), Fvv = F.Fvv(), Fco = F.Fco(), Fcv = F.Fcv(),
            Fov = F.Fov();
  Vec xoo(i64(no) * no, 0.0), xvv(i64(nv) * nv, 0.0), xov(i64(no) * nv, 0.0),
      yooov(i64(no) * no * no * nv, 0.0), yovvv(i64(no) * nv * nv * nv, 0.0);
  const W2v Xoo{xoo.data(), no}, Xvv{xvv.data(), nv}, Xov{xov.data(), nv};
  const W4v Yooov{yooov.data(), no, no, nv}, Yovvv{yovvv.data(), nv, nv, nv};
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      double x = 0.0;
      // Sign rule of the rotations: an orbital takes in the space above it with a plus and the
      // space below it with a minus. Occupied orbitals thus bring in core with -Zco and virtuals
      // with +Zov. Terms come in pairs under i <-> j, which keeps Xoo symmetric.
      for (int P = 0; P < nc; ++P) x -= Zco(P, j) * Fco(P, i) + Zco(P, i) * Fco(P, j);
      for (int a = 0; a < nv; ++a) x += Zov(j, a) * Fov(i, a) + Zov(i, a) * Fov(j, a);
      // This part is the change of the mean field itself. Zcv and Zov alter the occupied density
      // and need it; Zco mixes two doubly occupied spaces, leaves the density unchanged and so
      // appears in the X blocks with Fock elements alone.
      for (int P = 0; P < nc; ++P)
        for (int b = 0; b < nv; ++b)
          x += Zcv(P, b) * (2 * g.covo(P, i, b, j) + 2 * g.covo(P, j, b, i) - g.coov(P, i, j, b) -
                            g.coov(P, j, i, b));
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b)
          x += Zov(k, b) * (2 * g.ooov(i, k, j, b) + 2 * g.ooov(j, k, i, b) - g.ooov(k, i, j, b) -
                            g.ooov(k, j, i, b));
      Xoo(i, j) = x;
    }
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double x = 0.0;
      // Core and occupied both lie below the virtuals, so both rotations enter with a minus here.
      for (int P = 0; P < nc; ++P) x -= Zcv(P, b) * Fcv(P, a) + Zcv(P, a) * Fcv(P, b);
      for (int k = 0; k < no; ++k) x -= Zov(k, b) * Fov(k, a) + Zov(k, a) * Fov(k, b);
      for (int P = 0; P < nc; ++P)
        for (int c = 0; c < nv; ++c)
          x += Zcv(P, c) * (2 * g.cvvv(P, a, c, b) + 2 * g.cvvv(P, b, c, a) - g.cvvv(P, a, b, c) -
                            g.cvvv(P, b, a, c));
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          x += Zov(k, c) * (2 * g.ovvv(k, a, c, b) + 2 * g.ovvv(k, b, c, a) - g.ovvv(k, a, b, c) -
                            g.ovvv(k, b, a, c));
      Xvv(a, b) = x;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double x = 0.0;
      for (int P = 0; P < nc; ++P) x -= Zcv(P, a) * Fco(P, i) + Zco(P, i) * Fcv(P, a);
      for (int k = 0; k < no; ++k) x -= Zov(k, a) * Foo(i, k);
      for (int c = 0; c < nv; ++c) x += Zov(i, c) * Fvv(c, a);
      for (int P = 0; P < nc; ++P)
        for (int c = 0; c < nv; ++c)
          x += Zcv(P, c) * (4 * g.covv(P, i, c, a) - g.covv(P, i, a, c) - g.cvov(P, a, i, c));
      // By the symmetry oovv(k, i, c, a) = oovv(i, k, a, c), the weights 3 and 1 add up to the
      // Coulomb weight 4 used in the Zcv term above, and the other two integrals are the exchange
      // pair. The ccvv sum for Gcv further down is split in the same way.
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          x += Zov(k, c) * (3 * g.oovv(k, i, c, a) - g.oovv(k, i, a, c) + g.oovv(i, k, a, c) -
                            g.ovov(i, c, k, a));
      Xov(i, a) = x;
    }
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          // Yooov holds the negative of the rotated ooov integral: by the sign rule a virtual
          // index would bring in -Zov(m, a), but it is added here with a plus. This absorbs the
          // minus sign of the ooov term in R1, so the T Yooov terms below are added while the U
          // ooov terms are subtracted.
          double y = 0.0;
          for (int P = 0; P < nc; ++P)
            y += Zcv(P, a) * g.cooo(P, k, j, i) + Zco(P, k) * g.coov(P, j, i, a) +
                 Zco(P, j) * g.covo(P, i, a, k) + Zco(P, i) * g.coov(P, j, k, a);
          for (int m = 0; m < no; ++m) y += Zov(m, a) * g.oooo(i, j, k, m);
          for (int c = 0; c < nv; ++c)
            y -= Zov(j, c) * g.ovov(i, c, k, a) + Zov(k, c) * g.oovv(i, j, c, a) +
                 Zov(i, c) * g.oovv(k, j, c, a);
          Yooov(i, j, k, a) = y;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < nv; ++b)
        for (int c = 0; c < nv; ++c) {
          // Unlike Yooov, this one keeps the natural sign of the rotated integral, matching the
          // plus sign of the ovvv term in R1. The vvvv sum makes it scale as no * nv^4.
          double y = 0.0;
          for (int P = 0; P < nc; ++P)
            y -= Zcv(P, c) * g.covv(P, i, a, b) + Zcv(P, a) * g.covv(P, i, c, b) +
                 Zcv(P, b) * g.cvov(P, c, i, a) + Zco(P, i) * g.cvvv(P, a, b, c);
          for (int m = 0; m < no; ++m)
            y -= Zov(m, c) * g.oovv(i, m, b, a) + Zov(m, a) * g.oovv(i, m, b, c) +
                 Zov(m, b) * g.ovov(i, a, m, c);
          for (int d = 0; d < nv; ++d) y += Zov(i, d) * g.vvvv(d, a, b, c);
          Yovvv(i, a, b, c) = y;
        }
  const W2v gco{Gco, no}, gcv{Gcv, nv}, rov{Rov, nv};
  for (int P = 0; P < nc; ++P)
    for (int i = 0; i < no; ++i) {
      // Change of the core-occupied Fock block: rotating P brings in the occupied and virtual
      // rows, rotating i brings in core and virtual ones, and the sums over Zcv and Zov add the
      // change of the mean field.
      double s = 0.0;
      for (int Q = 0; Q < nc; ++Q) s -= Zco(Q, i) * Fcc(P, Q);
      for (int a = 0; a < nv; ++a) s += Zov(i, a) * Fcv(P, a) + Zcv(P, a) * Fov(i, a);
      for (int k = 0; k < no; ++k) s += Zco(P, k) * Foo(k, i);
      for (int Q = 0; Q < nc; ++Q)
        for (int a = 0; a < nv; ++a)
          s += Zcv(Q, a) * (4 * g.ccov(P, Q, i, a) - g.ccov(Q, P, i, a) - g.cocv(Q, i, P, a));
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          s += Zov(k, a) * (4 * g.coov(P, k, i, a) - g.covo(P, k, a, i) - g.coov(P, i, k, a));
      gco(P, i) += s;
    }
  for (int P = 0; P < nc; ++P)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int Q = 0; Q < nc; ++Q) s -= Zcv(Q, a) * Fcc(P, Q);
      for (int k = 0; k < no; ++k) s += -Zov(k, a) * Fco(P, k) + Zco(P, k) * Fov(k, a);
      for (int b = 0; b < nv; ++b) s += Zcv(P, b) * Fvv(b, a);
      for (int Q = 0; Q < nc; ++Q)
        for (int b = 0; b < nv; ++b)
          s += Zcv(Q, b) * (3 * g.ccvv(Q, P, b, a) - g.ccvv(Q, P, a, b) + g.ccvv(P, Q, a, b) -
                            g.cvcv(P, b, Q, a));
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b)
          s += Zov(k, b) * (4 * g.covv(P, k, a, b) - g.covv(P, k, b, a) - g.cvov(P, b, k, a));
      gcv(P, a) += s;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // Product rule applied to R1: wherever the residual holds T times a Fock element or
      // integral, there is one term with T and the rotated quantity and one with U and the
      // unrotated one. Xov must therefore be complete for all k, c before this loop.
      double s = Xov(i, a);
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) {
          s += (2 * T(k, i, c, a) - T(k, i, a, c)) * Xov(k, c) +
               (2 * U(k, i, c, a) - U(k, i, a, c)) * Fov(k, c);
          for (int m = 0; m < no; ++m) {
            // An antisymmetrised part plus an opposite-spin part. Summed over m and k, and given
            // T(m,k,a,c) = T(k,m,c,a), this equals (2 T(m,k,a,c) - T(m,k,c,a)) Yooov(m,k,i,c), the
            // form used for R1 in ick_three_space_fock_residuals. T and U without that pair
            // symmetry would break the match.
            s += 0.5 * (T(m, k, a, c) - T(m, k, c, a)) * (Yooov(m, k, i, c) - Yooov(k, m, i, c)) +
                 T(k, m, c, a) * Yooov(m, k, i, c);
            s += -0.5 * (U(m, k, a, c) - U(m, k, c, a)) *
                     (g.ooov(m, k, i, c) - g.ooov(k, m, i, c)) -
                 U(k, m, c, a) * g.ooov(m, k, i, c);
          }
          for (int d = 0; d < nv; ++d) {
            // The same split for the virtual pair; here renaming c and d is enough to recover 2 T
            // - T swapped, with no symmetry of T needed.
            s += 0.5 * (T(k, i, c, d) - T(k, i, d, c)) * (Yovvv(k, a, c, d) - Yovvv(k, a, d, c)) +
                 T(k, i, c, d) * Yovvv(k, a, c, d);
            s += 0.5 * (U(k, i, c, d) - U(k, i, d, c)) *
                     (g.ovvv(k, a, c, d) - g.ovvv(k, a, d, c)) +
                 U(k, i, c, d) * g.ovvv(k, a, c, d);
          }
        }
      rov(i, a) += s;
    }
  const W4v R{Roovv, no, nv, nv};
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          double s = 0.0;
          // The four core terms rotate the indices of oovv(i, j, a, b) one by one; the Zov terms
          // below do the same within the occupied and virtual spaces. T with Xoo, Xvv and U with
          // Foo, Fvv then follow the product rule, with the signs of R2: minus for occupied, plus
          // for virtual.
          for (int P = 0; P < nc; ++P)
            s -= Zcv(P, b) * g.coov(P, i, j, a) + Zcv(P, a) * g.coov(P, j, i, b) +
                 Zco(P, j) * g.covv(P, i, b, a) + Zco(P, i) * g.covv(P, j, a, b);
          for (int m = 0; m < no; ++m)
            s -= Zov(m, b) * g.ooov(j, i, m, a) + Zov(m, a) * g.ooov(i, j, m, b) +
                 T(i, m, a, b) * Xoo(m, j) + T(m, j, a, b) * Xoo(m, i) +
                 U(i, m, a, b) * Foo(m, j) + U(m, j, a, b) * Foo(m, i);
          for (int c = 0; c < nv; ++c)
            s += Zov(j, c) * g.ovvv(i, c, a, b) + Zov(i, c) * g.ovvv(j, c, b, a) +
                 T(i, j, a, c) * Xvv(c, b) + T(i, j, c, b) * Xvv(c, a) +
                 U(i, j, a, c) * Fvv(c, b) + U(i, j, c, b) * Fvv(c, a);
          R(i, j, a, b) += s;
        }
}

// Condenses the amplitudes Pd and multipliers Qd, S1 into one-particle corrections Xoo, Xvv and
// Xov, then spreads the reference density and these corrections over the blocks. Everything is
// added, so the caller must clear the blocks for a fresh density. Several statements can hit the
// same element when indices coincide, which is another reason to accumulate instead of assigning.
void ick_three_space_densities(const ick_three_space_density_blocks& d, const double* Pdp,
                               const double* Zcop, const double* Zcvp, const double* S1p,
                               const double* Qdp) {
  const int nc = d.nc, no = d.no, nv = d.nv;
  const R4v Pd{Pdp, no, nv, nv}, Qd{Qdp, no, nv, nv};
  const R2v Zco{Zcop, no}, Zcv{Zcvp, nv}, S1{S1p, nv};
  auto SP = [&](int i, int j, int a, int b) { return 2 * Pd(i, j, a, b) - Pd(i, j, b, a); };
  auto SQ = [&](int i, int j, int a, int b) { return 2 * Qd(i, j, a, b) - Qd(i, j, b, a); };
  Vec xoo(i64(no) * no, 0.0), xvv(i64(nv) * nv, 0.0), xov(i64(no) * nv, 0.0);
  const W2v Xoo{xoo.data(), no}, Xvv{xvv.data(), nv}, Xov{xov.data(), nv};
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      // Xoo collects with weight -4 what Xvv below collects with +4. Their traces run over the
      // same products of Pd and SQ and cancel, so the correlation part moves weight from occupied
      // to virtual orbitals without changing the total trace. The two factors differ, so Xoo is
      // not symmetric in general.
      double x = 0.0;
      for (int m = 0; m < no; ++m)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b) x += Pd(m, i, a, b) * SQ(m, j, a, b);
      Xoo(i, j) = -4 * x;
    }
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double x = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c) x += Pd(k, l, c, a) * SQ(k, l, c, b);
      Xvv(a, b) = 4 * x;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // S1 is kept in full and dressed with 2 Pd - Pd swapped, matching the way Fov enters R1. The
      // undressed S1 is still used on its own for Gooov and Govvv.
      double x = S1(i, a);
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b) x += S1(k, b) * (2 * Pd(k, i, b, a) - Pd(k, i, a, b));
      Xov(i, a) = x;
    }
  const W2v Dcc{d.Dcc, nc}, Dco{d.Dco, no}, Dcv{d.Dcv, nv}, Doo{d.Doo, no}, Dov{d.Dov, nv},
      Dvv{d.Dvv, nv};
  // One-particle blocks count a doubly occupied orbital as 1, while E0 takes 2 h for it. The
  // two-particle entries below carry the full energy weights, such as 2 and -1 for the core pairs.
  for (int P = 0; P < nc; ++P) Dcc(P, P) += 1.0;
  for (int P = 0; P < nc; ++P) {
    for (int i = 0; i < no; ++i) Dco(P, i) += Zco(P, i);
    for (int a = 0; a < nv; ++a) Dcv(P, a) += Zcv(P, a);
  }
  for (int i = 0; i < no; ++i) {
    for (int j = 0; j < no; ++j) Doo(i, j) += (i == j ? 1.0 : 0.0) + Xoo(i, j);
    for (int a = 0; a < nv; ++a) Dov(i, a) += Xov(i, a);
  }
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) Dvv(a, b) += Xvv(a, b);
  const W4v Gcccc{d.Gcccc, nc, nc, nc}, Gccco{d.Gccco, nc, nc, no}, Gcccv{d.Gcccv, nc, nc, nv},
      Gcoco{d.Gcoco, no, nc, no}, Gccoo{d.Gccoo, nc, no, no}, Gcocv{d.Gcocv, no, nc, nv},
      Gccov{d.Gccov, nc, no, nv}, Gcvcv{d.Gcvcv, nv, nc, nv}, Gccvv{d.Gccvv, nc, nv, nv},
      Gcooo{d.Gcooo, no, no, no}, Gcoov{d.Gcoov, no, no, nv}, Gcovo{d.Gcovo, no, nv, no},
      Goooo{d.Goooo, no, no, no}, Gooov{d.Gooov, no, no, nv}, Govov{d.Govov, nv, no, nv},
      Goovv{d.Goovv, no, nv, nv}, Govvv{d.Govvv, nv, nv, nv};
  for (int P = 0; P < nc; ++P)
    for (int Q = 0; Q < nc; ++Q) {
      // For P == Q both updates reach the same element and leave 2 - 1 = 1, the single Coulomb
      // repulsion of the two electrons in one orbital.
      Gcccc(P, Q, P, Q) += 2.0;
      Gcccc(P, P, Q, Q) -= 1.0;
      for (int i = 0; i < no; ++i) {
        Gccco(Q, P, Q, i) += 4 * Zco(P, i);
        Gccco(Q, Q, P, i) -= 2 * Zco(P, i);
      }
      for (int a = 0; a < nv; ++a) {
        Gcccv(Q, P, Q, a) += 4 * Zcv(P, a);
        Gcccv(Q, Q, P, a) -= 2 * Zcv(P, a);
      }
    }
  for (int P = 0; P < nc; ++P) {
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j) {
        // The unit part and the correction both see the core field. With i == j and Xoo = -0.02, x
        // is 0.98, which adds 3.92 to the Coulomb entry and -1.96 to the exchange entry.
        const double x = (i == j ? 1.0 : 0.0) + Xoo(j, i);
        Gcoco(P, j, P, i) += 4 * x;
        Gccoo(P, P, j, i) -= 2 * x;
      }
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k) {
        Gcooo(P, k, i, k) += 4 * Zco(P, i);
        Gcooo(P, i, k, k) -= 2 * Zco(P, i);
      }
    for (int a = 0; a < nv; ++a)
      for (int k = 0; k < no; ++k) {
        Gcovo(P, k, a, k) += 4 * Zcv(P, a);
        Gcoov(P, k, k, a) -= 2 * Zcv(P, a);
      }
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        Gcocv(P, i, P, a) += 4 * Xov(i, a);
        Gccov(P, P, i, a) -= 2 * Xov(i, a);
      }
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < nv; ++b) {
        Gcvcv(P, a, P, b) += 4 * Xvv(a, b);
        Gccvv(P, P, a, b) -= 2 * Xvv(a, b);
      }
  }
  for (int k = 0; k < no; ++k)
    for (int l = 0; l < no; ++l) {
      Goooo(k, l, k, l) += 2.0;
      Goooo(k, k, l, l) -= 1.0;
    }
  // Xoo enters without the unit matrix here: the occupied reference pairs were added just above,
  // and including the unit part again would count them twice.
  for (int k = 0; k < no; ++k)
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j) {
        Goooo(k, j, k, i) += 4 * Xoo(j, i);
        Goooo(k, k, j, i) -= 2 * Xoo(j, i);
      }
  for (int k = 0; k < no; ++k)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        Gooov(k, i, k, a) += 4 * Xov(i, a);
        Gooov(i, k, k, a) -= 2 * Xov(i, a);
      }
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          // Comes from the ooov term of R1 weighted by the singles multiplier, hence the minus
          // sign. The Govvv loop at the end is its counterpart for the ovvv term and is added with
          // a plus.
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s += S1(k, c) * SP(i, j, c, a);
          Gooov(i, j, k, a) -= 2 * s;
        }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < nv; ++b) {
        Govov(i, a, i, b) += 4 * Xvv(a, b);
        Goovv(i, i, a, b) -= 2 * Xvv(a, b);
      }
  // SP gives the weights of E2 on oovv; 4 SQ gives those of the bare integral in R2 weighted by
  // the multipliers.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) Goovv(i, j, a, b) += SP(i, j, a, b) + 4 * SQ(i, j, a, b);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < nv; ++b)
        for (int c = 0; c < nv; ++c) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += S1(m, a) * SP(i, m, b, c);
          Govvv(i, a, b, c) += 2 * s;
        }
}

// Fills the right-hand side with plain assignment, so earlier contents are lost;
// ick_three_space_linear_terms adds to its outputs instead. Zcv and Zov start from twice the Fock
// elements, written out from h and the integrals, and then add the derivative of E2 under the
// orbital rotation.
void ick_three_space_gradient(double* Zcop, double* Zcvp, double* Zovp, double* Z2p,
                              const double* Tp, const ick_three_space_blocks& blk) {
  const Views g(blk);
  const int nc = blk.nc, no = blk.no, nv = blk.nv;
  const R4v T{Tp, no, nv, nv};
  const W2v Zco{Zcop, no}, Zcv{Zcvp, nv}, Zov{Zovp, nv};
  const W4v Z2{Z2p, no, nv, nv};
  // Core i, j, k; occupied p, q, r; virtual a, b, d.
  for (int i = 0; i < nc; ++i)
    for (int p = 0; p < no; ++p) {
      // There is no Fock part here, because mixing core and occupied orbitals leaves the reference
      // energy unchanged; only the T-dependent energy responds.
      double s = 0.0;
      for (int q = 0; q < no; ++q)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b) s += g.covv(i, q, a, b) * (T(p, q, b, a) - 2 * T(p, q, a, b));
      Zco(i, p) = s;
    }
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) {
      // This line and the next two add up to 2 Fcv(i, a). The doubled weights 4 and -2 are the
      // mean field's 2 and -1 times that same factor.
      double s = 2 * g.hcv(i, a);
      for (int k = 0; k < nc; ++k) s += 4 * g.cccv(k, i, k, a) - 2 * g.cccv(k, k, i, a);
      for (int q = 0; q < no; ++q) s += 4 * g.covo(i, q, a, q) - 2 * g.coov(i, q, q, a);
      for (int q = 0; q < no; ++q)
        for (int r = 0; r < no; ++r)
          for (int b = 0; b < nv; ++b)
            s += T(q, r, b, a) * (g.coov(i, r, q, b) - 2 * g.coov(i, q, r, b));
      Zcv(i, a) = s;
    }
  for (int p = 0; p < no; ++p)
    for (int a = 0; a < nv; ++a) {
      double s = 2 * g.hov(p, a);
      for (int k = 0; k < nc; ++k) s += 4 * g.cocv(k, p, k, a) - 2 * g.ccov(k, k, p, a);
      for (int q = 0; q < no; ++q) s += 4 * g.ooov(q, p, q, a) - 2 * g.ooov(q, q, p, a);
      // These are the ooov and ovvv contractions of R1 with the same signs and weights. The T Fov
      // term of R1 has no counterpart here.
      for (int q = 0; q < no; ++q)
        for (int b = 0; b < nv; ++b) {
          for (int r = 0; r < no; ++r)
            s -= g.ooov(q, r, p, b) * (2 * T(q, r, a, b) - T(q, r, b, a));
          for (int d = 0; d < nv; ++d) s += (2 * T(q, p, b, d) - T(q, p, d, b)) * g.ovvv(q, a, b, d);
        }
      Zov(p, a) = s;
    }
  // The derivative of E2 with respect to T is 2 g - g swapped. The densities weight doubles
  // multipliers with 4 SQ, and 4 (2 Z2 - Z2 swapped) with this factor 0.25 gives back exactly that
  // derivative.
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) Z2(p, q, a, b) = 0.25 * g.oovv(p, q, a, b);
}

// Adds the part of the multiplier equations that is linear in the trial multipliers y, z, x and X.
// Intermediates that contract T with x or X, and x with three- and four-virtual integrals, are
// built once and then reused in the four output blocks. Wco is written before y is read again for
// Wcv and Wov, so outputs must not overlap inputs.
void ick_three_space_linear_terms(double* Wcop, double* Wcvp, double* Wovp, double* W2p,
                                  const double* Tp, const double* Xcop, const double* Xcvp,
                                  const double* Xovp, const double* X2p,
                                  const ick_three_space_blocks& blk) {
  const Views g(blk);
  const int nc = blk.nc, no = blk.no, nv = blk.nv;
  const R4v T{Tp, no, nv, nv}, X{X2p, no, nv, nv};
  const R2v y{Xcop, no}, z{Xcvp, nv}, x{Xovp, nv};
  Fock F = reference_fock(g);
  const W2v Fcc = F.Fcc(), Foo = F.Foo(), Fvv = F.Fvv(), Fco = F.Fco(), Fcv = F.Fcv(),
            Fov = F.Fov();
  // Core i, j, k; occupied p, q, r, t; virtual a, b, d, e.
  Vec pv(i64(no) * no, 0.0), qv(i64(nv) * nv, 0.0), uv(i64(no) * nv, 0.0), gv(i64(nc) * no, 0.0),
      hv(i64(no) * no, 0.0), av(i64(no) * no * no * nv, 0.0), bv(av.size(), 0.0),
      lv(i64(no) * nv * nv * nv, 0.0), dv(i64(nc) * nv * no * no, 0.0),
      ev(i64(nc) * no * nv * nv, 0.0);
  const W2v P{pv.data(), no}, Q{qv.data(), nv}, U{uv.data(), nv}, G{gv.data(), no},
      H{hv.data(), no};
  const W4v A{av.data(), no, no, nv}, B{bv.data(), no, no, nv}, L{lv.data(), nv, nv, nv},
      D{dv.data(), nv, no, no}, E{ev.data(), no, nv, nv};
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q) {
      double s = 0.0, h = 0.0;
      for (int r = 0; r < no; ++r)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b) {
            // Adding T X and X T makes P symmetric. With T as amplitudes and X as multipliers, it
            // equals -1/2 of Xoo plus its transpose in the densities, so P is built positive and
            // the minus sign of the occupied correction is left to the lines that use it.
            s += T(r, p, a, b) * (4 * X(r, q, a, b) - 2 * X(r, q, b, a)) +
                 X(r, p, a, b) * (4 * T(r, q, a, b) - 2 * T(r, q, b, a));
            h += g.oovv(r, q, a, b) * (4 * T(r, p, a, b) - 2 * T(r, p, b, a));
          }
      P(p, q) = s;
      H(p, q) = h;
    }
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      // Virtual counterpart of P; it equals +1/2 of Xvv plus its transpose when T and X have the
      // pair symmetry (p,a) <-> (q,b).
      double s = 0.0;
      for (int p = 0; p < no; ++p)
        for (int q = 0; q < no; ++q)
          for (int d = 0; d < nv; ++d)
            s += T(p, q, d, a) * (4 * X(p, q, d, b) - 2 * X(p, q, b, d)) +
                 X(p, q, d, a) * (4 * T(p, q, d, b) - 2 * T(p, q, b, d));
      Q(a, b) = s;
    }
  for (int p = 0; p < no; ++p)
    for (int a = 0; a < nv; ++a) {
      // Same dressing of x as Xov in the densities. U replaces x where a Fock element or the mean
      // field is involved; the undressed x stays in use for the terms that contract T separately.
      double s = x(p, a);
      for (int q = 0; q < no; ++q)
        for (int b = 0; b < nv; ++b) s += x(q, b) * (2 * T(q, p, b, a) - T(q, p, a, b));
      U(p, a) = s;
    }
  for (int i = 0; i < nc; ++i)
    for (int p = 0; p < no; ++p) {
      // For a pair-symmetric T this is -2 times the Zco that ick_three_space_gradient computes
      // from the same integrals. It is used once, with x and a factor -0.5, in Wcv.
      double s = 0.0;
      for (int q = 0; q < no; ++q)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            s += g.covv(i, q, a, b) * (4 * T(q, p, b, a) - 2 * T(p, q, b, a));
      G(i, p) = s;
    }
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int r = 0; r < no; ++r)
        for (int a = 0; a < nv; ++a) {
          double sa = 0.0, sb = 0.0;
          for (int b = 0; b < nv; ++b) {
            // r merely rides along with x, so A is not symmetric in its first two indices against
            // the third: A(p, q, r, a) and A(r, q, p, a) are different terms, and the index orders
            // below matter.
            sa += T(p, q, b, a) * x(r, b);
            sb += x(q, b) * g.ovov(p, b, r, a) + x(p, b) * g.oovv(r, q, b, a);
          }
          A(p, q, r, a) = sa;
          B(p, q, r, a) = sb;
        }
  for (int p = 0; p < no; ++p)
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < nv; ++b)
        for (int d = 0; d < nv; ++d) {
          // Doing the vvvv sum here costs no * nv^4 once; nested inside the Wov loops, the same
          // sum would be repeated for every outer occupied index.
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += x(p, e) * g.vvvv(e, a, b, d);
          L(p, a, b, d) = s;
        }
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a)
      for (int p = 0; p < no; ++p)
        for (int q = 0; q < no; ++q) {
          double s = 0.0;
          for (int b = 0; b < nv; ++b)
            s += x(q, b) * g.cvov(i, a, p, b) + x(p, b) * g.covv(i, q, b, a);
          D(i, a, p, q) = s;
        }
  for (int i = 0; i < nc; ++i)
    for (int p = 0; p < no; ++p)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          double s = 0.0;
          for (int d = 0; d < nv; ++d) s += x(p, d) * g.cvvv(i, d, a, b);
          E(i, p, a, b) = s;
        }

  const W2v Wco{Wcop, no}, Wcv{Wcvp, nv}, Wov{Wovp, nv};
  const W4v W2{W2p, no, nv, nv};
  for (int i = 0; i < nc; ++i)
    for (int p = 0; p < no; ++p) {
      double s = 0.0;
      for (int k = 0; k < nc; ++k) s -= y(k, p) * Fcc(k, i);
      // P meets Fco with a plus although it stands for an occupied loss; the sign was left out
      // when P was built. P is symmetric, so the order of its indices is free here.
      for (int q = 0; q < no; ++q) s += y(i, q) * Foo(p, q) + 2 * P(q, p) * Fco(i, q);
      for (int a = 0; a < nv; ++a) s += z(i, a) * Fov(p, a) - U(p, a) * Fcv(i, a);
      for (int a = 0; a < nv; ++a)
        for (int q = 0; q < no; ++q)
          for (int r = 0; r < no; ++r)
            s += 2 * A(r, q, p, a) * g.coov(i, q, r, a) - A(r, q, p, a) * g.coov(i, r, q, a) +
                 2 * A(p, r, q, a) * g.coov(i, r, q, a) - A(r, p, q, a) * g.coov(i, r, q, a) +
                 2 * A(r, p, q, a) * g.covo(i, r, a, q) - A(p, r, q, a) * g.covo(i, r, a, q);
      // The X part is the Zco contraction of the gradient with X in place of T and four times the
      // weight, consistent with the factor 4 on SQ in the densities. The X parts of Wcv and Wov
      // are related to their gradient terms in the same way.
      for (int q = 0; q < no; ++q)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            s += E(i, q, b, a) * (T(p, q, a, b) - 2 * T(p, q, b, a)) +
                 g.covv(i, q, b, a) * (4 * X(q, p, b, a) - 8 * X(q, p, a, b));
      Wco(i, p) += s;
    }
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int p = 0; p < no; ++p)
        s += y(i, p) * Fov(p, a) - U(p, a) * Fco(i, p) - 0.5 * x(p, a) * G(i, p);
      // Coulomb weight 4 with two exchange terms of weight -1 is the mean-field response to a
      // symmetric orbital mixing. The same pattern recurs for z and, with the dressed U, for the
      // occupied-virtual part.
      for (int k = 0; k < nc; ++k)
        for (int p = 0; p < no; ++p)
          s += y(k, p) * (4 * g.ccov(k, i, p, a) - g.ccov(i, k, p, a) - g.cocv(i, p, k, a));
      for (int k = 0; k < nc; ++k) s -= z(k, a) * Fcc(k, i);
      for (int b = 0; b < nv; ++b) s += z(i, b) * Fvv(a, b) - 2 * Fcv(i, b) * Q(b, a);
      for (int k = 0; k < nc; ++k)
        for (int b = 0; b < nv; ++b)
          s += z(k, b) * (4 * g.ccvv(k, i, b, a) - g.ccvv(i, k, b, a) - g.cvcv(k, a, i, b));
      for (int p = 0; p < no; ++p)
        for (int b = 0; b < nv; ++b)
          s += U(p, b) * (4 * g.covv(i, p, a, b) - g.covv(i, p, b, a) - g.cvov(i, b, p, a));
      // Mean field of the correlation density: P enters with -4 and +2, Q on the next loop with +4
      // and -2, since excitation empties occupied orbitals and fills virtual ones.
      for (int p = 0; p < no; ++p)
        for (int q = 0; q < no; ++q) s += P(q, p) * (2 * g.coov(i, q, p, a) - 4 * g.covo(i, q, a, p));
      for (int b = 0; b < nv; ++b)
        for (int d = 0; d < nv; ++d) s += Q(d, b) * (4 * g.cvvv(i, d, a, b) - 2 * g.cvvv(i, d, b, a));
      for (int p = 0; p < no; ++p)
        for (int q = 0; q < no; ++q) {
          for (int r = 0; r < no; ++r)
            s += A(r, q, p, a) * (2 * g.cooo(i, p, q, r) - g.cooo(i, p, r, q));
          // D was built with x already contracted, so this loop needs T alone; a direct evaluation
          // would carry an extra virtual sum inside the p, q, b loops.
          for (int b = 0; b < nv; ++b)
            s += T(q, p, b, a) * (D(i, b, q, p) - 2 * D(i, b, p, q)) +
                 g.coov(i, p, q, b) * (4 * X(p, q, a, b) - 8 * X(p, q, b, a));
        }
      Wcv(i, a) += s;
    }
  for (int p = 0; p < no; ++p)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < nc; ++k) s += y(k, p) * Fcv(k, a) - z(k, a) * Fco(k, p);
      // Undressed x goes with H, which already contains T contracted with oovv, whereas the
      // dressed U goes with the bare Fock block.
      for (int q = 0; q < no; ++q)
        s += -U(q, a) * Foo(q, p) - 0.5 * x(q, a) * H(q, p) - 2 * Fov(q, a) * P(q, p);
      for (int b = 0; b < nv; ++b) s += U(p, b) * Fvv(a, b) - 2 * Fov(p, b) * Q(b, a);
      for (int k = 0; k < nc; ++k)
        for (int q = 0; q < no; ++q)
          s += y(k, q) * (4 * g.coov(k, p, q, a) - g.covo(k, p, a, q) - g.coov(k, q, p, a));
      for (int k = 0; k < nc; ++k)
        for (int b = 0; b < nv; ++b)
          s += z(k, b) * (4 * g.covv(k, p, b, a) - g.covv(k, p, a, b) - g.cvov(k, a, p, b));
      for (int q = 0; q < no; ++q)
        for (int b = 0; b < nv; ++b)
          s += U(q, b) * (4 * g.oovv(q, p, b, a) - g.oovv(p, q, b, a) - g.ovov(q, a, p, b));
      for (int q = 0; q < no; ++q)
        for (int r = 0; r < no; ++r) s += P(r, q) * (2 * g.ooov(p, r, q, a) - 4 * g.ooov(r, p, q, a));
      for (int b = 0; b < nv; ++b)
        for (int d = 0; d < nv; ++d) s += Q(d, b) * (4 * g.ovvv(p, d, a, b) - 2 * g.ovvv(p, d, b, a));
      for (int q = 0; q < no; ++q)
        for (int r = 0; r < no; ++r)
          for (int t = 0; t < no; ++t)
            s += g.oooo(t, r, q, p) * (2 * A(t, r, q, a) - A(r, t, q, a));
      // These terms pair T with x through A and B, at most one extra T per product, so the
      // equations stay linear in the multipliers.
      for (int q = 0; q < no; ++q)
        for (int r = 0; r < no; ++r)
          for (int b = 0; b < nv; ++b)
            s += -2 * A(r, q, p, b) * g.oovv(r, q, a, b) + A(r, q, p, b) * g.oovv(r, q, b, a) -
                 2 * A(p, r, q, b) * g.oovv(r, q, b, a) + A(r, p, q, b) * g.oovv(r, q, b, a) -
                 2 * A(r, p, q, b) * g.ovov(r, a, q, b) + A(p, r, q, b) * g.ovov(r, a, q, b) +
                 T(q, r, b, a) * (B(q, r, p, b) - 2 * B(r, q, p, b)) +
                 g.ooov(q, r, p, b) * (4 * X(q, r, b, a) - 8 * X(q, r, a, b));
      for (int q = 0; q < no; ++q)
        for (int b = 0; b < nv; ++b)
          for (int d = 0; d < nv; ++d)
            s += L(q, a, d, b) * (2 * T(p, q, b, d) - T(p, q, d, b)) +
                 g.ovvv(q, a, b, d) * (8 * X(q, p, b, d) - 4 * X(q, p, d, b));
      Wov(p, a) += s;
    }
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          // Swapping (p,a) with (q,b) exchanges the two products, and the later terms are paired
          // likewise, so a pair-symmetric X gives a pair-symmetric W2. The x terms carry 0.25, the
          // scale of Z2 in the gradient, while the X terms repeat the Fock part of R2 at full
          // weight. T does not appear.
          double s = 0.25 * (x(q, b) * Fov(p, a) + x(p, a) * Fov(q, b));
          for (int r = 0; r < no; ++r)
            s += -0.25 * (x(r, b) * g.ooov(q, p, r, a) + x(r, a) * g.ooov(p, q, r, b)) -
                 (X(p, r, a, b) * Foo(q, r) + X(r, q, a, b) * Foo(p, r));
          for (int d = 0; d < nv; ++d)
            s += 0.25 * (x(q, d) * g.ovvv(p, d, a, b) + x(p, d) * g.ovvv(q, d, b, a)) +
                 X(p, q, a, d) * Fvv(b, d) + X(p, q, d, b) * Fvv(a, d);
          W2(p, q, a, b) += s;
        }
}

} // namespace talvero
