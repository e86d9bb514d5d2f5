// CC2 energy and residuals as direct nested sums over the stored elements:
// the energy, the fourteen terms of the singles equation and the eleven of
// the CC2 doubles equation, each summed in the order listed, every output
// element written once.
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

namespace talvero {

namespace {

// The read-only operands of one call with their index arithmetic.
struct cc2_direct_operands {
  // Converts index tuples to offsets. T2, Rvvoo and R2 all go through x.vvoo, so the three must
  // share one element layout.
  so_index x;
  int no, nv;
  // Borrowed pointers, never written through. Foo, Fvv, Roooo and Rvvvv have no accessor and are
  // indexed through x where they are used.
  const double *T1, *T2, *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double t1(int a, int i) const { return T1[x.vo(a, i)]; }
  double t2(int a, int b, int i, int j) const { return T2[x.vvoo(a, b, i, j)]; }
  double fvo(int a, int i) const { return Fvo[x.vo(a, i)]; }
  double vvoo(int a, int b, int i, int j) const { return Rvvoo[x.vvoo(a, b, i, j)]; }
  double vooo(int a, int i, int j, int k) const { return Rvooo[x.vooo(a, i, j, k)]; }
  double vovo(int a, int i, int b, int j) const { return Rvovo[x.vovo(a, i, b, j)]; }
  double vvvo(int a, int b, int c, int i) const { return Rvvvo[x.vvvo(a, b, c, i)]; }
};

// The sums run over all index orders, so the factors undo double counting. With antisymmetric
// arrays, a value v = 0.2 and t2 = 0.1 appear in four orders, giving e2 = 0.08 and a contribution
// of 0.25 * 0.08 = 0.02. In e3 only the joint swap of (a,i) with (b,j) repeats a product, hence
// 0.5.
double cc2_direct_energy(const cc2_direct_operands& o) {
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  for (int i = 0; i < o.no; ++i)
    for (int a = 0; a < o.nv; ++a) e1 += o.fvo(a, i) * o.t1(a, i);
  for (int j = 0; j < o.no; ++j)
    for (int i = 0; i < o.no; ++i)
      for (int b = 0; b < o.nv; ++b)
        for (int a = 0; a < o.nv; ++a) {
          const double v = o.vvoo(a, b, i, j);
          e2 += v * o.t2(a, b, i, j);
          e3 += v * o.t1(a, i) * o.t1(b, j);
        }
  return e1 + 0.25 * e2 + 0.5 * e3;
}

// Returns one element and reads only the operands, so elements can be evaluated in any order.
double cc2_direct_single(const cc2_direct_operands& o, int a, int i) {
  const int no = o.no, nv = o.nv;
  double r = o.fvo(a, i);
  // The diagonal e == a stays in the sum, as m == i does below: the result is a residual, not an
  // updated amplitude.
  for (int e = 0; e < nv; ++e) r += o.Fvv[o.x.vv(a, e)] * o.t1(e, i);
  for (int m = 0; m < no; ++m) r -= o.Foo[o.x.oo(i, m)] * o.t1(a, m);
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e) r -= o.vovo(a, m, e, i) * o.t1(e, m);
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e) r -= o.fvo(e, m) * o.t1(e, i) * o.t1(a, m);
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e)
      for (int f = 0; f < nv; ++f) r += o.vvvo(e, f, a, m) * o.t1(e, i) * o.t1(f, m);
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e) r -= o.vooo(e, i, m, n) * o.t1(e, m) * o.t1(a, n);
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f)
          r -= o.vvoo(e, f, n, m) * o.t1(f, m) * o.t1(e, i) * o.t1(a, n);
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e) r += o.fvo(e, m) * o.t2(a, e, i, m);
  // Swapping e and f flips the sign of both factors, so each pair is met twice and 0.5 corrects
  // it.
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e)
      for (int f = 0; f < nv; ++f) r += 0.5 * o.vvvo(e, f, a, m) * o.t2(e, f, i, m);
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e) r -= 0.5 * o.vooo(e, i, m, n) * o.t2(e, a, m, n);
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f)
          r -= 0.5 * o.vvoo(e, f, n, m) * o.t2(e, f, i, m) * o.t1(a, n);
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f)
          r -= 0.5 * o.vvoo(e, f, n, m) * o.t2(a, f, n, m) * o.t1(e, i);
  // No 0.5 here: f, m belong to T1 and e, n to T2, so no relabelling repeats a product.
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f) r += o.vvoo(e, f, n, m) * o.t1(f, m) * o.t2(a, e, i, n);
  return r;
}

// T2 enters only in the two Fock sums at the end; everything before them is built from integrals
// and T1.
double cc2_direct_double(const cc2_direct_operands& o, int a, int b, int i, int j) {
  const int no = o.no, nv = o.nv;
  double r = o.vvoo(a, b, i, j);
  // The second product is the first with (a,i) and (b,j) exchanged; the next line pairs its
  // products the same way.
  for (int e = 0; e < nv; ++e) r += o.vvvo(b, a, e, i) * o.t1(e, j) + o.vvvo(a, b, e, j) * o.t1(e, i);
  for (int m = 0; m < no; ++m) r -= o.vooo(a, m, i, j) * o.t1(b, m) + o.vooo(b, m, j, i) * o.t1(a, m);
  // The free sum over e and f already yields both orders of the T1 product, so neither a factor
  // nor an explicit i, j exchange is needed.
  for (int e = 0; e < nv; ++e)
    for (int f = 0; f < nv; ++f) r += o.Rvvvv[o.x.vvvv(a, b, e, f)] * o.t1(e, i) * o.t1(f, j);
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n) r += o.Roooo[o.x.oooo(m, n, i, j)] * o.t1(a, m) * o.t1(b, n);
  // Four products with signs + - - +, which make the sum change sign when i, j or a, b are
  // swapped.
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e)
      r += o.vovo(a, m, e, i) * o.t1(b, m) * o.t1(e, j) - o.vovo(a, m, e, j) * o.t1(b, m) * o.t1(e, i) -
           o.vovo(b, m, e, i) * o.t1(a, m) * o.t1(e, j) + o.vovo(b, m, e, j) * o.t1(a, m) * o.t1(e, i);
  // Only a and b are exchanged explicitly; swapping i and j amounts to relabelling e and f, which
  // flips the integral's sign.
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e)
      for (int f = 0; f < nv; ++f)
        r += (o.vvvo(e, f, b, m) * o.t1(a, m) - o.vvvo(e, f, a, m) * o.t1(b, m)) * o.t1(e, i) *
             o.t1(f, j);
  // The reverse case: i and j are exchanged explicitly, while the sum over m and n covers a and b.
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e)
        r += (o.vooo(e, j, m, n) * o.t1(e, i) - o.vooo(e, i, m, n) * o.t1(e, j)) * o.t1(a, m) *
             o.t1(b, n);
  // The costliest sum: no²nv² steps per element, so no⁴nv⁴ over the whole of R2.
  for (int m = 0; m < no; ++m)
    for (int n = 0; n < no; ++n)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f)
          r += o.vvoo(e, f, m, n) * o.t1(a, m) * o.t1(b, n) * o.t1(e, i) * o.t1(f, j);
  // With diagonal Fock blocks this and the next sum reduce to an orbital-energy difference times
  // T2: virtuals 0.5 and 0.7 with occupieds -0.9 and -1.1 give 3.2 * t2(a,b,i,j).
  for (int e = 0; e < nv; ++e)
    r += o.Fvv[o.x.vv(a, e)] * o.t2(e, b, i, j) + o.Fvv[o.x.vv(b, e)] * o.t2(a, e, i, j);
  for (int m = 0; m < no; ++m)
    r -= o.Foo[o.x.oo(i, m)] * o.t2(a, b, m, j) + o.Foo[o.x.oo(j, m)] * o.t2(a, b, i, m);
  return r;
}

} // namespace

// E, R1 and R2 are overwritten, not accumulated. R1 and R2 must not overlap T1 or T2, because
// later elements still read the full amplitudes.
void so_cc2_residual_direct(double* E, double* R1, double* R2, const double* T1,
                            const double* T2, const so_blocks_view& b, so_dims d) {
  // Initialised by position: the order must follow the field declarations, since swapped pointers
  // would still compile. Rvvoo is taken from b.V.
  const cc2_direct_operands o{so_index(d), d.no,    d.nv,    T1,      T2,      b.Foo,
                              b.Fvo,       b.Fvv,   b.Roooo, b.Rvooo, b.V,     b.Rvovo,
                              b.Rvvvo,     b.Rvvvv};
  *E = cc2_direct_energy(o);
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a) R1[o.x.vo(a, i)] = cc2_direct_single(o, a, i);
  // Every tuple is evaluated on its own, without copying by symmetry.
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int bb = 0; bb < d.nv; ++bb)
        for (int a = 0; a < d.nv; ++a) R2[o.x.vvoo(a, bb, i, j)] = cc2_direct_double(o, a, bb, i, j);
}

} // namespace talvero
