// Weights of the cross (second-set) sub-blocks of the mixed pair tensors in
// their packed order: the pairs (i >= j) of the pair atom's first set slow,
// then k over the other atom's first set (ny1) and l over its second set
// (ny2) fastest. They are the derivatives by the tensor elements of the
// energy terms linear in a cross density X, 2 <X, Jm(P)> and 2x <X, Km(P)>;
// the Fock-side density products and the nuclear gradient share them.
#pragma once

namespace talvero {

// G[(i j) k l] += w(i, j, k, l) over one sub-block; returns G past it.
template <class W>
double* qm_cross_add(double* G, int nx, int ny1, int ny2, const W& w) {
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < ny1; ++k)
        for (int l = 0; l < ny2; ++l) *G++ += w(i, j, k, l);
  return G;
}

// Coulomb: 2 w_ij P(i, j) X(k, l), w = 1 on the diagonal and 2 off it, with
// p(i, j) the pair atom's first-set block and X the other atom's cross
// block (ny1 x ny2, row-major).
template <class Pv>
double* qm_cross_add_coulomb(double* G, int nx, const Pv& p, const double* X, int ny1, int ny2) {
  return qm_cross_add(G, nx, ny1, ny2,
                      [&](int i, int j, int k, int l) { return (i == j ? 2.0 : 4.0) * p(i, j) * X[k * ny2 + l]; });
}

// Exchange: f (d(j, k) Y(i, l) + d(i, k) Y(j, l)), one term for i = j, with
// d(a, k) the first-set density between the pair atom and the other atom,
// Y the cross density of the other atom's second set with the pair atom's
// first set (nx x ny2, row-major).
template <class Dv>
double* qm_cross_add_exchange(double* G, int nx, int ny1, int ny2, const Dv& d, const double* Y, double f) {
  return qm_cross_add(G, nx, ny1, ny2, [&](int i, int j, int k, int l) {
    double v = d(j, k) * Y[i * ny2 + l];
    if (i != j) v += d(i, k) * Y[j * ny2 + l];
    return f * v;
  });
}

} // namespace talvero
