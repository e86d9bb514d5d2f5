// Angular projections of Gaussian basis functions onto the real spherical
// harmonics about an ECP centre, evaluated exactly by the Hermite route:
// the product of the function's Cartesian factor and the projector monomial
// (r - C)^P is expanded in Hermite Gaussians about the function's centre A,
// and the sphere mean of a Hermite Gaussian is the matching derivative, with
// respect to D = A - C, of the sphere mean h of exp(-alpha |point - A|^2),
// built by the Hermite recurrence from the scaled radial derivatives of h.
#include "integrals/one_electron/ecp_projections.hpp"

#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kOrderOffsets[3] = {1, 4, 10}; // derivative components of order 0, 1, 2

// Work space of one primitive projection: the plain, first- and second-
// derivative one-dimensional tables of the three axes, the Hermite table
// (with its sequence) and two Cartesian / spherical blocks.
struct ProjectionWork {
  double* e[3];   // plain tables
  double* d1[3];  // first derivatives
  double* d2[3];  // second derivatives
  double* hermite; // 41 sequence values, then the table
  double* cart;
  double* sph;
};

constexpr i64 kBlockDoubles = 10 * 55 * 10; // ten components, (9+1)(9+2)/2 x 10 Cartesians
constexpr i64 kWorkDoubles = 9 * static_cast<i64>(kHermiteTable) + HERMITE_WORK_DOUBLES +
                             2 * kBlockDoubles;

ProjectionWork carve(double* base) {
  ProjectionWork w;
  for (int k = 0; k < 3; ++k) {
    w.e[k] = base + k * static_cast<i64>(kHermiteTable);
    w.d1[k] = base + (3 + k) * static_cast<i64>(kHermiteTable);
    w.d2[k] = base + (6 + k) * static_cast<i64>(kHermiteTable);
  }
  w.hermite = base + 9 * static_cast<i64>(kHermiteTable);
  w.cart = w.hermite + HERMITE_WORK_DOUBLES;
  w.sph = w.cart + kBlockDoubles;
  return w;
}

// Mean over the unit sphere of Omega_x^a Omega_y^b Omega_z^c.
double sphere_mean(int a, int b, int c) {
  if ((a | b | c) & 1) return 0.0;
  double v = 1.0;
  int n = 1;
  for (int k = 1; k < a; k += 2) v *= k;
  for (int k = 1; k < b; k += 2) v *= k;
  for (int k = 1; k < c; k += 2) v *= k;
  for (int k = a + b + c + 1; k > 1; k -= 2) n *= k;
  return v / n;
}

// Stores the Cartesian block of (lambda, l) (projector index fastest) as
// spherical columns lambda^2 .. of an (2l+1) x (Lp+1)^2 array.
void store_spherical(double* out, ProjectionWork& w, int lambda, int l, int Lp) {
  gint_cart_to_sph_block(w.cart, w.sph, lambda, l, 0);
  const int row = (Lp + 1) * (Lp + 1), nl = 2 * lambda + 1;
  for (int m = 0; m < 2 * l + 1; ++m)
    for (int mu = 0; mu < nl; ++mu) out[m * row + lambda * lambda + mu] = w.sph[mu + nl * m];
}

// sum over t, u, v of X[t] Y[u] Z[v] R[t + 41u + 1681v] for t <= nt etc.
inline double hermite_sum(const double* X, const double* Y, const double* Z, const double* R,
                          int nt, int nu, int nv) {
  double s = 0.0;
  for (int v = 0; v <= nv; ++v) {
    const double z = Z[v];
    if (z == 0.0) continue;
    double sv = 0.0;
    for (int u = 0; u <= nu; ++u) {
      const double y = Y[u];
      if (y == 0.0) continue;
      const double* Ru = R + 41 * u + 1681 * v;
      double su = 0.0;
      for (int t = 0; t <= nt; ++t) su += X[t] * Ru[t];
      sv += y * su;
    }
    s += z * sv;
  }
  return s;
}

void project_primitive(double* out, ProjectionWork& w, const double* D, int Lp, int l, int o,
                       double r, double alpha) {
  const int row = (Lp + 1) * (Lp + 1);
  const int ncomp = kOrderOffsets[o];
  vec_fill(out, static_cast<i64>(ncomp) * (2 * l + 1) * row, 0.0);
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  const int ncl = (l + 1) * (l + 2) / 2;
  const double s = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
  if (s < 1e-6) {
    // Function on the centre: r^l exp(-alpha r^2) times the sphere mean of
    // the product of the two monomials.
    if (alpha * r * r >= 40.0) return;
    const double radial = std::pow(r, l) * std::exp(-alpha * r * r);
    for (int lambda = 0; lambda <= Lp; ++lambda) {
      const int ncp = (lambda + 1) * (lambda + 2) / 2;
      const int* P = triples[lambda];
      const int* B = triples[l];
      for (int b = 0; b < ncl; ++b)
        for (int p = 0; p < ncp; ++p)
          w.cart[p + ncp * b] = radial * sphere_mean(B[3 * b] + P[3 * p], B[3 * b + 1] + P[3 * p + 1],
                                                     B[3 * b + 2] + P[3 * p + 2]);
      store_spherical(out, w, lambda, l, Lp);
    }
    return;
  }
  const int nmax = Lp + l + o;
  double* seq = w.hermite;
  double* R = w.hermite + 41;
  spf_bessel_gauss_derivs(seq, nmax, alpha * s, std::sqrt(alpha) * r);
  if (seq[0] <= 1e-15) return;
  // R^k_000 = (-alpha)^k g_k: the derivatives (2 d/ds)^k of h.
  double f = 1.0;
  for (int k = 0; k <= nmax; ++k) {
    seq[k] *= f;
    f *= -alpha;
  }
  irec_hermite_r(R, seq, D, nmax);
  for (int a = 0; a < 3; ++a) {
    // Basis factor on A (planes), projector monomial on C (rows), P = A.
    irec_hermite_e1d(w.e[a], Lp, l + o, -D[a], 0.0, alpha);
    if (o >= 1) irec_deriv_i(w.d1[a], w.e[a], Lp, l, alpha);
    if (o >= 2) irec_deriv_ii(w.d2[a], w.e[a], Lp, l, alpha);
  }
  const double* const* E = w.e;
  const double* const* E1 = w.d1;
  const double* const* E2 = w.d2;
  const i64 comp = static_cast<i64>(2 * l + 1) * row;
  double rl = 1.0;
  for (int lambda = 0; lambda <= Lp; ++lambda) {
    const double inv = 1.0 / rl;
    rl *= r;
    const int ncp = (lambda + 1) * (lambda + 2) / 2;
    const int* P = triples[lambda];
    const int* B = triples[l];
    for (int c = 0; c < ncomp; ++c) {
      // Derivative orders per axis of component c.
      int dx = 0, dy = 0, dz = 0;
      switch (c) {
      case 1: dx = 1; break;
      case 2: dy = 1; break;
      case 3: dz = 1; break;
      case 4: dx = 2; break;
      case 5: dx = dy = 1; break;
      case 6: dy = 2; break;
      case 7: dx = dz = 1; break;
      case 8: dy = dz = 1; break;
      case 9: dz = 2; break;
      default: break;
      }
      const double* tx = dx == 0 ? E[0] : (dx == 1 ? E1[0] : E2[0]);
      const double* ty = dy == 0 ? E[1] : (dy == 1 ? E1[1] : E2[1]);
      const double* tz = dz == 0 ? E[2] : (dz == 1 ? E1[2] : E2[2]);
      for (int b = 0; b < ncl; ++b) {
        const int bx = B[3 * b], by = B[3 * b + 1], bz = B[3 * b + 2];
        for (int p = 0; p < ncp; ++p) {
          const int px = P[3 * p], py = P[3 * p + 1], pz = P[3 * p + 2];
          w.cart[p + ncp * b] =
              inv * hermite_sum(tx + kHermitePlane * bx + kHermiteRow * px,
                                ty + kHermitePlane * by + kHermiteRow * py,
                                tz + kHermitePlane * bz + kHermiteRow * pz, R, bx + px + dx,
                                by + py + dy, bz + pz + dz);
        }
      }
      store_spherical(out + c * comp, w, lambda, l, Lp);
    }
  }
}

void project_shell_set(double* out, double* prim, ProjectionWork& w, const shell_set_rec* set,
                       const double* C, const double* A, int Lp, int o, double r) {
  const int row = (Lp + 1) * (Lp + 1);
  const int ncomp = kOrderOffsets[o];
  const i64 comp = static_cast<i64>(set->nf) * row;
  vec_fill(out, ncomp * comp, 0.0);
  const double D[3] = {A[0] - C[0], A[1] - C[1], A[2] - C[2]};
  const int ns = set->ns;
  for (int e = 0; e < set->ne; ++e) {
    const double* coef = set->c1 + static_cast<i64>(e) * ns;
    for (int l = set->exp_lmin[e]; l <= set->exp_lmax[e]; ++l) {
      const int s0 = set->l_first[l], s1 = set->l_first[l + 1];
      bool used = false;
      for (int s = s0; s < s1; ++s) used = used || coef[s] != 0.0;
      if (!used) continue;
      project_primitive(prim, w, D, Lp, l, o, r, set->exponent[e]);
      const i64 pcomp = static_cast<i64>(2 * l + 1) * row;
      for (int s = s0; s < s1; ++s) {
        if (coef[s] == 0.0) continue;
        for (int c = 0; c < ncomp; ++c)
          vec_axpy(out + c * comp + static_cast<i64>(set->shell_first[s]) * row, prim + c * pcomp,
                   pcomp, coef[s]);
      }
    }
  }
}

constexpr i64 kPrimDoubles = 10 * 19 * 16; // ten components, 2*9+1 rows, (3+1)^2 columns

} // namespace

void ecp_radial_point(double* r, double* w, int i, int count) {
  const double x = static_cast<double>(i + 1) / (count + 1);
  const double x3 = x * x * x;
  *r = -1.5 * std::log(1.0 - x3);
  *w = 4.5 * x * x / ((1.0 - x3) * (count + 1));
}

double ecp_radial_potential(const double* c, const double* a, const int* power, int n, double r) {
  double v = 0.0;
  for (int k = 0; k < n; ++k) {
    const double ar2 = a[k] * r * r;
    if (ar2 > 40.0) continue;
    v += c[k] * std::pow(r, static_cast<double>(power[k])) * std::exp(-ar2);
  }
  return v;
}

void ecp_screen_atoms(int* table, const ecp_atom_rec* ecp, const basis_rec* basis,
                      double threshold) {
  const int N = basis->natom;
  for (int C = 0; C < N; ++C) {
    int* row = table + static_cast<i64>(C) * N;
    vec_fill_int(row, 1, N);
    const ecp_atom_rec& rec = ecp[C];
    if (rec.ncore == 0) continue;
    double cmin = 0.0, d = 0.0;
    bool found = false;
    for (int lam = 0; lam < rec.lmax; ++lam)
      for (int k = 0; k < rec.nterms[1 + lam]; ++k)
        if (!found || rec.expo[1 + lam][k] < cmin) {
          cmin = rec.expo[1 + lam][k];
          d = rec.coef[1 + lam][k];
          found = true;
        }
    if (!found) continue;
    const double* Cx = basis->coords + 3 * C;
    for (int A = 0; A < N; ++A) {
      const shell_set_rec* set = basis->sets[A];
      if (set->nf == 0 || set->ne == 0) continue;
      const double g = set->exponent[0];
      const double h = vec_max_abs(set->c1, set->ns);
      const double* Ax = basis->coords + 3 * A;
      const double R2 = (Ax[0] - Cx[0]) * (Ax[0] - Cx[0]) + (Ax[1] - Cx[1]) * (Ax[1] - Cx[1]) +
                        (Ax[2] - Cx[2]) * (Ax[2] - Cx[2]);
      const double u = R2 * g * cmin / (g + cmin);
      if (u > 40.0) continue;
      row[A] = threshold > std::fabs(h * d * std::exp(-u)) ? 1 : 0;
    }
  }
}

void ecp_project_primitive(double* out, const double* D, int Lp, int l, int o, double r,
                           double alpha) {
  double* base = mem_take_doubles(kWorkDoubles);
  ProjectionWork w = carve(base);
  project_primitive(out, w, D, Lp, l, o, r, alpha);
  mem(base, 0, -1);
}

void ecp_project_shell_set(double* out, const shell_set_rec* set, const double* C,
                           const double* A, int Lp, int o, double r) {
  double* base = mem_take_doubles(kWorkDoubles + kPrimDoubles);
  ProjectionWork w = carve(base);
  project_shell_set(out, base + kWorkDoubles, w, set, C, A, Lp, o, r);
  mem(base, 0, -1);
}

void ecp_project_atom(double* out, const shell_set_rec* set, const double* C, const double* A,
                      int Lp, int Q, const double* radii, int o) {
  const int row = (Lp + 1) * (Lp + 1);
  const int ncomp = kOrderOffsets[o];
  const int nf = set->nf;
  const i64 scratch = static_cast<i64>(ncomp) * nf * row;
  double* base = mem_take_doubles(kWorkDoubles + kPrimDoubles + scratch);
  ProjectionWork w = carve(base);
  double* prim = base + kWorkDoubles;
  double* one = prim + kPrimDoubles;
  const i64 width = static_cast<i64>(Q) * row;
  for (int q = 0; q < Q; ++q) {
    project_shell_set(one, prim, w, set, C, A, Lp, o, radii[q]);
    for (int c = 0; c < ncomp; ++c)
      for (int f = 0; f < nf; ++f)
        vec_copy(out + c * nf * width + f * width + static_cast<i64>(q) * row,
                 one + (static_cast<i64>(c) * nf + f) * row, row);
  }
  mem(base, 0, -1);
}

void ecp_column_max_abs(const double* M, double* out, int m, int n) {
  if (m < 1) return;
  for (int j = 0; j < m; ++j) out[j] = std::fabs(M[j]);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const double v = std::fabs(M[static_cast<i64>(i) * m + j]);
      if (v > out[j]) out[j] = v;
    }
}

} // namespace talvero
