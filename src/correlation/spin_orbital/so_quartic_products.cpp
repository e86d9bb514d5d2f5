// Jacobi-type steps of the vooo and vvvo amplitude blocks and the singles and
// doubles terms quartic in one singles and two doubles arrays, once through
// oooo intermediates and once in direct loops.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Ix = so_index;

} // namespace

// Only the j <= i half of R is read. Each quotient goes to X(a,k,j,i) and, negated, to X(a,k,i,j),
// so a step keeps X antisymmetric in its last two indices if it was before. At i = j both updates
// hit one element and cancel up to rounding.
void so_vooo_update_denominators(double* X, const double* R, const double* Foo,
                                 const double* Fvv, so_dims d) {
  const Ix ix(d);
  for (int i = 0; i < d.no; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < d.no; ++k)
        for (int a = 0; a < d.nv; ++a) {
          // Only k and a enter the divisor, which must be nonzero for each such pair. With
          // Foo(k,k) = -0.5, Fvv(a,a) = 0.3 and R = 0.08, delta is 0.08 / -0.8 = -0.1.
          const double delta = R[ix.vooo(a, k, j, i)] / (Foo[ix.oo(k, k)] - Fvv[ix.vv(a, a)]);
          X[ix.vooo(a, k, j, i)] += delta;
          X[ix.vooo(a, k, i, j)] -= delta;
        }
}

// The same scheme with the antisymmetric pair in front: R is read for a <= b only, and the image
// (b,a,c,i) takes the opposite sign.
void so_vvvo_update_denominators(double* X, const double* R, const double* Foo,
                                 const double* Fvv, so_dims d) {
  const Ix ix(d);
  for (int i = 0; i < d.no; ++i)
    for (int c = 0; c < d.nv; ++c) {
      // The divisor depends on i and c alone, so one value serves the whole (a,b) block.
      const double den = Foo[ix.oo(i, i)] - Fvv[ix.vv(c, c)];
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const double delta = R[ix.vvvo(a, b, c, i)] / den;
          X[ix.vvvo(a, b, c, i)] += delta;
          X[ix.vvvo(b, a, c, i)] -= delta;
        }
    }
}

// Adds to p and q, which must not overlap X, Y or Z, since these are still read after the first
// elements are written. Summing the virtual pair into oooo arrays first leaves No^4 Nv^2 work,
// against No^4 Nv^4 in the direct version: for No = 2, Nv = 4, 256 against 4096 per term.
void so_sd_add_quartic_products(double* p, double* q, const double* X, const double* Y,
                                const double* Z, so_dims d) {
  const Ix ix(d);
  const int no = d.no, nv = d.nv;
  const i64 n4 = d.oooo();
  MemDoubles block(3 * n4);
  double* r = block.data();
  double* s = r + n4;
  double* t = s + n4;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          // Sums over c and d: r(k,l,i,j) takes Y(c,d,i,j) Z(c,d,k,l), t takes Z(c,d,i,j) X(c,k)
          // X(d,l), and s is t with Y for Z.
          double rv = 0.0, tv = 0.0, sv = 0.0;
          for (int dd = 0; dd < nv; ++dd)
            for (int c = 0; c < nv; ++c) {
              const double xx = X[ix.vo(c, k)] * X[ix.vo(dd, l)];
              rv += Y[ix.vvoo(c, dd, i, j)] * Z[ix.vvoo(c, dd, k, l)];
              tv += Z[ix.vvoo(c, dd, i, j)] * xx;
              sv += Y[ix.vvoo(c, dd, i, j)] * xx;
            }
          r[ix.oooo(k, l, i, j)] = rv;
          t[ix.oooo(k, l, i, j)] = tv;
          s[ix.oooo(k, l, i, j)] = sv;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // t is read both ways round: t(i,j,k,l) ties X to the outer i, j and Z to the summed k,
          // l, while t(k,l,i,j) does the reverse. One array thus yields two of the four direct
          // terms.
          double v = 0.0;
          for (int l = 0; l < no; ++l)
            for (int k = 0; k < no; ++k)
              v += Z[ix.vvoo(a, b, k, l)] * s[ix.oooo(k, l, i, j)] +
                   Y[ix.vvoo(a, b, k, l)] * (t[ix.oooo(i, j, k, l)] + t[ix.oooo(k, l, i, j)]) +
                   X[ix.vo(a, k)] * X[ix.vo(b, l)] * r[ix.oooo(k, l, i, j)];
          // The sums run over full index ranges, so with antisymmetric doubles each product
          // appears twice; the half undoes that.
          q[ix.vvoo(a, b, i, j)] += 0.5 * v;
        }
  // s'(k,l,i,j) = sum_cd Y(c,d,i,j) Y(c,d,k,l) in place of s.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          // s can be overwritten only because the q loop is done with it; r must survive, as the p
          // loop reads it again.
          double v = 0.0;
          for (int dd = 0; dd < nv; ++dd)
            for (int c = 0; c < nv; ++c) v += Y[ix.vvoo(c, dd, i, j)] * Y[ix.vvoo(c, dd, k, l)];
          s[ix.oooo(k, l, i, j)] = v;
        }
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b) {
      // The r term is the second product of the direct loop with k and m exchanged, which lets
      // both terms share X(c,m).
      double v = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int m = 0; m < no; ++m)
            for (int c = 0; c < nv; ++c)
              v += X[ix.vo(c, m)] * (Z[ix.vvoo(b, c, l, k)] * s[ix.oooo(i, m, l, k)] +
                                     Y[ix.vvoo(b, c, l, k)] * r[ix.oooo(i, m, l, k)]);
      // A quarter, because exchanging l with k and exchanging the two virtuals summed inside s or
      // r each repeat a product.
      p[ix.vo(b, i)] += 0.25 * v;
    }
}

// Evaluates the same sums without scratch arrays, so it agrees with the intermediate route up to
// rounding. A change to a term or factor in one must be made in the other.
void so_sd_add_quartic_products_direct(double* p, double* q, const double* X, const double* Y,
                                       const double* Z, so_dims d) {
  const Ix ix(d);
  const int no = d.no, nv = d.nv;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int k = 0; k < no; ++k)
            for (int l = 0; l < no; ++l)
              for (int c = 0; c < nv; ++c)
                for (int dd = 0; dd < nv; ++dd)
                  v += Y[ix.vvoo(a, b, k, l)] * Z[ix.vvoo(c, dd, k, l)] * X[ix.vo(c, i)] *
                           X[ix.vo(dd, j)] +
                       Y[ix.vvoo(a, b, k, l)] * Z[ix.vvoo(c, dd, i, j)] * X[ix.vo(c, k)] *
                           X[ix.vo(dd, l)] +
                       Y[ix.vvoo(c, dd, i, j)] * Z[ix.vvoo(a, b, k, l)] * X[ix.vo(c, k)] *
                           X[ix.vo(dd, l)] +
                       Y[ix.vvoo(c, dd, i, j)] * Z[ix.vvoo(c, dd, k, l)] * X[ix.vo(a, k)] *
                           X[ix.vo(b, l)];
          q[ix.vvoo(a, b, i, j)] += 0.5 * v;
        }
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b) {
      double v = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int m = 0; m < no; ++m)
            for (int c = 0; c < nv; ++c)
              for (int dd = 0; dd < nv; ++dd)
                for (int e = 0; e < nv; ++e)
                  v += Y[ix.vvoo(dd, e, l, k)] * Z[ix.vvoo(b, c, l, k)] * X[ix.vo(c, m)] *
                           Y[ix.vvoo(dd, e, i, m)] +
                       Y[ix.vvoo(dd, e, l, m)] * Z[ix.vvoo(dd, e, i, k)] * X[ix.vo(c, k)] *
                           Y[ix.vvoo(b, c, l, m)];
      p[ix.vo(b, i)] += 0.25 * v;
    }
}

} // namespace talvero
