// Screened-Coulomb and core-correction pair terms of the DM charges.
#include "models/dm/dm_charge_terms.hpp"

#include "models/dm/dm_pair_functions.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <cmath>

namespace talvero {

namespace {

// Evaluates pair interactions of atomic charges and their coordinate derivatives. The Coulomb and
// core functions visit each pair a > b once, take a radial value set from screened_pair and
// scatter it over both atoms with opposite signs. The bond-switch functions visit both orders of a
// pair, because the parameters depend on which atom comes first. Except for dm_coulomb_matrix,
// which overwrites its output, the public functions add to their arrays, so the caller must
// initialise them.
double pair_alpha(const dmdata_rec* dm, int ta, int tb) {
  const double p = dm->ua[ta][2], q = dm->ua[tb][2];
  return 2 * p * q / (p + q);
}

// The value set of (1 - e^{-ar})/r - (a/2) e^{-ar} (screened) or of
// -(1 + ar/2) e^{-ar}/r (core) on d = R_b - R_a.
void screened_pair(double* out, const double* Ra, const double* Rb, double a, bool screened,
                   int nderiv) {
  // The direction runs from a to b, and add_pair_grad relies on this sign. The distance must not
  // be zero, since the terms below divide by r, r2 and r3.
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = Rb[k] - Ra[k];
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double e = std::exp(-a * r), r2 = r * r, r3 = r2 * r;
  // The core function and its derivatives; the screened one adds 1/r.
  double f = -e / r - 0.5 * a * e;
  // f1 and f2 are the first and second derivatives of f with respect to r, with e' = -a e. All
  // three must be changed together, or gradient and Hessian no longer match the energy.
  double f1 = a * e / r + e / r2 + 0.5 * a * a * e;
  double f2 = -a * a * e / r - 2 * a * e / r2 - 2 * e / r3 - 0.5 * a * a * a * e;
  // 1/r and its derivatives -1/r2 and 2/r3 turn the core function into the screened one, so both
  // share the exponential part.
  if (screened) f += 1 / r, f1 -= 1 / r2, f2 += 2 / r3;
  dm_radial_value_set(out, d, r, f, f1, f2, nderiv);
}

// Adds w times the pair's gradient on d = R_b - R_a: + at b, - at a.
void add_pair_grad(double* G, const double* g, int a, int b, double w) {
  // The pair depends only on R_b - R_a, so the two contributions cancel and the pair exerts no net
  // force.
  for (int k = 0; k < 3; ++k) {
    G[3 * b + k] += w * g[k];
    G[3 * a + k] -= w * g[k];
  }
}

void add_pair_hess(double* H, const double* h, int a, int b, double w) {
  // Differentiating twice at the same atom keeps the sign of h; once at each atom flips it, hence
  // -w for the mixed block.
  mat_hessian_add_block_sym(H, h, b, b, w);
  mat_hessian_add_block_sym(H, h, a, a, w);
  mat_hessian_add_block_sym(H, h, b, a, -w);
}

double core_charge(const dmdata_rec* dm, int t) { return static_cast<double>(dm->type[t].charge); }

} // namespace

void dm_coulomb_matrix(double* J, const double* R, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) {
    J[a * (a + 1) / 2 + a] = 0;
    for (int b = 0; b < a; ++b) {
      double v;
      screened_pair(&v, R + 3 * a, R + 3 * b, pair_alpha(dm, tix[a], tix[b]), true, 0);
      J[a * (a + 1) / 2 + b] = v;
    }
  }
}

void dm_coulomb_grad(double* G, const double* x, const double* R, const int* tix,
                     const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      // The value set holds the value at 0, the gradient at 1 to 3 and the packed second
      // derivatives at 4 to 9, so nderiv 0, 1 and 2 need 1, 4 and 10 doubles.
      double v[4];
      screened_pair(v, R + 3 * a, R + 3 * b, pair_alpha(dm, tix[a], tix[b]), true, 1);
      add_pair_grad(G, v + 1, a, b, x[a] * x[b]);
    }
}

void dm_coulomb_hess(double* H, double* Q, const double* x, const double* R, const int* tix,
                     const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double v[10];
      screened_pair(v, R + 3 * a, R + 3 * b, pair_alpha(dm, tix[a], tix[b]), true, 2);
      add_pair_hess(H, v + 4, a, b, x[a] * x[b]);
      for (int k = 0; k < 3; ++k) {
        // Column b: d(J_ba x_a)/dR; column a: d(J_ab x_b)/dR.
        Q[(3 * b + k) * n + b] += x[a] * v[1 + k];
        // Moving atom a changes the distance vector by the opposite amount, so its row takes the
        // negative of the row of atom b.
        Q[(3 * a + k) * n + b] -= x[a] * v[1 + k];
        Q[(3 * b + k) * n + a] += x[b] * v[1 + k];
        Q[(3 * a + k) * n + a] -= x[b] * v[1 + k];
      }
    }
}

void dm_core_energy(double* E, const double* R, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double v;
      screened_pair(&v, R + 3 * a, R + 3 * b, pair_alpha(dm, tix[a], tix[b]), false, 0);
      *E -= core_charge(dm, tix[a]) * core_charge(dm, tix[b]) * v;
    }
}

void dm_core_grad(double* G, const double* R, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double v[4];
      screened_pair(v, R + 3 * a, R + 3 * b, pair_alpha(dm, tix[a], tix[b]), false, 1);
      // screened_pair returns the core function with a negative sign, so the negated charge
      // product gives the positive repulsion of E_C.
      add_pair_grad(G, v + 1, a, b, -core_charge(dm, tix[a]) * core_charge(dm, tix[b]));
    }
}

void dm_core_hess(double* H, const double* R, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double v[10];
      screened_pair(v, R + 3 * a, R + 3 * b, pair_alpha(dm, tix[a], tix[b]), false, 2);
      add_pair_hess(H, v + 4, a, b, -core_charge(dm, tix[a]) * core_charge(dm, tix[b]));
    }
}

namespace {
// The switch of the ordered pair (a, b) on d = R_a - R_b and its "ub" entry.
const double* switch_pair(double* f, const double* R, const int* tix, const dmdata_rec* dm, int a,
                          int b, int nderiv) {
  dm_pair_bump(f, R + 3 * a, R + 3 * b, dm->ua[tix[a]], dm->ua[tix[b]], nderiv);
  // The entry belongs to the ordered type pair: with nt = 3, types 1 and 2 read entry 7, types 2
  // and 1 entry 5. Swapping a and b therefore changes the parameters.
  return dm->ub[tix[a] + dm->nt * tix[b]];
}
// Adds +c g at atom a and -c g at atom b to column col of a 3n x n matrix.
void add_column(double* M, const double* g, int a, int b, int col, int n, double c) {
  // The distance here is R_a - R_b, so the plus sign belongs to atom a, the reverse of
  // add_pair_grad.
  for (int k = 0; k < 3; ++k) {
    M[(3 * a + k) * n + col] += c * g[k];
    M[(3 * b + k) * n + col] -= c * g[k];
  }
}
} // namespace

void dm_bond_switch_sums(double* S, double* T, const double* x, const double* R, const int* tix,
                         const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      if (a == b) continue;
      double f;
      const double* u = switch_pair(&f, R, tix, dm, a, b, 0);
      S[a] += (u[0] + u[2] * x[a] + u[3] * x[b]) * f;
      T[a] += u[1] * f;
    }
}

void dm_bond_switch_grad(double* G, double* gx, const double* p, const double* y, const double* x,
                         const double* R, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      if (a == b) continue;
      double f[4];
      const double* u = switch_pair(f, R, tix, dm, a, b, 1);
      // w is the derivative of E_S with respect to f_ab, which lets one gradient of the switch
      // serve both the S and the T part.
      const double w = (u[0] + u[2] * x[a] + u[3] * x[b]) * p[a] + u[1] * y[a];
      for (int k = 0; k < 3; ++k) {
        G[3 * a + k] += w * f[1 + k];
        G[3 * b + k] -= w * f[1 + k];
      }
      // S_a depends on x_a through u[2] and on x_b through u[3]. Both are weighted with p[a],
      // because the sum belongs to atom a.
      gx[a] += u[2] * f[0] * p[a];
      gx[b] += u[3] * f[0] * p[a];
    }
}

void dm_bond_switch_hess(double* H, double* Q, double* P, double* X, const double* p,
                         const double* y, const double* x, const double* D, const double* R,
                         const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      if (a == b) continue;
      double f[10];
      const double* u = switch_pair(f, R, tix, dm, a, b, 2);
      const double k = u[0] + u[2] * x[a] + u[3] * x[b];
      const double w = k * p[a] + u[1] * y[a];
      mat_hessian_add_block_sym(H, f + 4, a, a, w);
      mat_hessian_add_block_sym(H, f + 4, b, b, w);
      mat_hessian_add_block_sym(H, f + 4, a, b, -w);
      // Column a of Q first takes the direct change of the switch at fixed charges; the loop below
      // adds the change of x_a and x_b through D, which can reach every coordinate.
      add_column(Q, f + 1, a, b, a, n, k);
      for (int r = 0; r < 3 * n; ++r)
        Q[r * n + a] += u[2] * f[0] * D[r * n + a] + u[3] * f[0] * D[r * n + b];
      // X differentiates w with respect to the charges. The y part of w does not contain x and so
      // adds nothing here.
      add_column(X, f + 1, a, b, a, n, u[2] * p[a]);
      add_column(X, f + 1, a, b, b, n, u[3] * p[a]);
      add_column(P, f + 1, a, b, a, n, u[1]);
    }
}

} // namespace talvero
