// The connected CCD doubles residual in one pass: each canonical tuple
// a <= b, i <= j sums its integral, Fock, ladder, ring and quadratic terms
// directly (the quadratic ones over every e, f, m, n, without
// intermediates) and writes its class of four elements.
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

namespace talvero {

namespace {

struct ccd_direct_operands {
  so_index x;
  int no, nv;
  const double *T2, *Foo, *Fvv, *Roooo, *Rvvoo, *Rvovo, *Rvvvv;
  double t(int a, int b, int i, int j) const { return T2[x.vvoo(a, b, i, j)]; }
};

// The sum of the terms at (a, b, i, j), in the order of the residual's
// definition: integral, virtual and occupied Fock terms, particle and hole
// ladders, rings, then the quadratic terms.
double ccd_direct_tuple(const ccd_direct_operands& o, int a, int b, int i, int j) {
  const so_index& x = o.x;
  const int no = o.no, nv = o.nv;
  double r = o.Rvvoo[x.vvoo(a, b, i, j)];
  for (int e = 0; e < nv; ++e) r += o.Fvv[x.vv(a, e)] * o.t(e, b, i, j) + o.Fvv[x.vv(b, e)] * o.t(a, e, i, j);
  for (int m = 0; m < no; ++m) r -= o.Foo[x.oo(i, m)] * o.t(a, b, m, j) + o.Foo[x.oo(j, m)] * o.t(a, b, i, m);
  double ladder = 0.0;
  for (int f = 0; f < nv; ++f)
    for (int e = 0; e < nv; ++e) ladder += o.Rvvvv[x.vvvv(e, f, a, b)] * o.t(e, f, i, j);
  r += 0.5 * ladder;
  for (int m = 0; m < no; ++m)
    for (int e = 0; e < nv; ++e)
      r -= o.Rvovo[x.vovo(e, i, a, m)] * o.t(e, b, m, j) + o.Rvovo[x.vovo(e, i, b, m)] * o.t(a, e, m, j) +
           o.Rvovo[x.vovo(e, j, a, m)] * o.t(e, b, i, m) + o.Rvovo[x.vovo(e, j, b, m)] * o.t(a, e, i, m);
  double hole = 0.0;
  for (int n = 0; n < no; ++n)
    for (int m = 0; m < no; ++m) hole += o.Roooo[x.oooo(m, n, i, j)] * o.t(a, b, m, n);
  r += 0.5 * hole;
  for (int n = 0; n < no; ++n)
    for (int m = 0; m < no; ++m)
      for (int f = 0; f < nv; ++f)
        for (int e = 0; e < nv; ++e) {
          const double q = 0.25 * o.t(a, b, m, n) * o.t(e, f, i, j) + o.t(e, b, m, j) * o.t(a, f, i, n) +
                           o.t(a, e, m, j) * o.t(b, f, i, n) - 0.5 * o.t(a, f, m, n) * o.t(e, b, i, j) -
                           0.5 * o.t(b, f, m, n) * o.t(a, e, i, j) -
                           0.5 * o.t(e, f, i, n) * o.t(a, b, m, j) - 0.5 * o.t(e, f, j, n) * o.t(a, b, i, m);
          r += o.Rvvoo[x.vvoo(e, f, m, n)] * q;
        }
  return r;
}

} // namespace

void so_ccd_doubles_residual(double* R2, const double* T2, const so_blocks_view& b, so_dims d) {
  const ccd_direct_operands o{so_index(d), d.no, d.nv, T2, b.Foo, b.Fvv, b.Roooo, b.V, b.Rvovo, b.Rvvvv};
  const so_index& x = o.x;
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int bb = 0; bb < d.nv; ++bb)
        for (int a = 0; a <= bb; ++a) {
          // A tuple with a repeated index is zero in an antisymmetric array.
          const double r = a == bb || i == j ? 0.0 : ccd_direct_tuple(o, a, bb, i, j);
          R2[x.vvoo(a, bb, i, j)] = r;
          R2[x.vvoo(bb, a, i, j)] = -r;
          R2[x.vvoo(a, bb, j, i)] = -r;
          R2[x.vvoo(bb, a, j, i)] = r;
        }
}

} // namespace talvero
