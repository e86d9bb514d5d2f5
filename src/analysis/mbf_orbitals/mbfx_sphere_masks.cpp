// Orbital centres and sphere masks: the smooth switch of a point against a
// sphere, the centroid and self-consistent centres of an orbital with the
// derivatives of the masks through the centre, first and second order in
// the atom weights.
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"

#include "numeric/kernels/damping_functions.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace talvero {

namespace {

// Turns one orbital's squared coefficients into atom weights, finds a centre from them and hands
// each function the mask value of its atom, together with the derivative columns that carry a
// change of the coefficients through the centre. The switch kernel serves both centre variants.
// The iterated one minimises 0.5 |r|^2 by Newton steps in the eigenbasis of its Hessian, then
// evaluates the residual again and obtains the weight derivatives from the inverse Jacobian. The
// per-orbital routine picks the variant by whether a centre is passed and scales the per-atom
// results by factors of s_u. Work arrays are taken per call, so no state is kept between calls.
constexpr int kSphereMaxSteps = 32;
// Floor on the distance, so that the divisions by R in the gradient and second derivatives do not
// become 0/0 when the centre sits on an atom.
constexpr double kSphereRmin = 1e-15;
constexpr double kSphereStepTol = 1e-16; // squared step length
constexpr double kSphereResTol = 1e-16;  // 0.5 |r|^2 of a converged centre

// Packed index of (k, l) in a symmetric 3 x 3 matrix.
inline int sphm_pk(int k, int l) { return k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k; }

// Trust radius of the centre iteration: an eighth of the width, or of the
// radius for the hard mask, whose centre equation is piecewise linear.
double sphm_trust_radius(double a, double d) {
  if (d > 0.0) return 0.125 * d;
  if (a > 0.0) return 0.125 * a;
  return 0.125;
}

// Inverse of J through the eigenpairs of J^T J; directions of a vanishing
// eigenvalue are left out.
void sphm_inverse3(double* Jinv, const double* J) {
  double A[6], V[9], e[3];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) {
      double s = 0.0;
      for (int i = 0; i < 3; ++i) s += J[3 * i + k] * J[3 * i + l];
      A[sphm_pk(k, l)] = s;
    }
  eig_jacobi(A, V, e, 3, 0);
  // Takes e[2] as the largest eigenvalue, so this relies on eig_jacobi returning them in ascending
  // order.
  const double emax = std::fabs(e[2]);
  double M[9] = {0.0};
  for (int q = 0; q < 3; ++q) {
    // The eigenvalues are squared singular values of J, so the relative limit 1e-15 drops
    // directions whose singular value is below about 3e-8 of the largest. A J of zeros leaves M
    // and hence Jinv at zero, and the negated test skips NaN as well.
    if (!(std::fabs(e[q]) > 1e-300 && std::fabs(e[q]) > 1e-15 * emax)) continue;
    const double* v = V + 3 * q;
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) M[3 * k + l] += v[k] * v[l] / e[q];
  }
  // (J^T J)^-1 J^T
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) {
      double s = 0.0;
      for (int i = 0; i < 3; ++i) s += M[3 * k + i] * J[3 * l + i];
      Jinv[3 * k + l] = s;
    }
}

void sphm_mat3_mult(double* C, const double* A, const double* B) {
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) {
      double s = 0.0;
      for (int i = 0; i < 3; ++i) s += A[3 * k + i] * B[3 * i + l];
      C[3 * k + l] = s;
    }
}

void sphm_mat3_vec(double* y, const double* A, const double* x) {
  for (int k = 0; k < 3; ++k) y[k] = A[3 * k] * x[0] + A[3 * k + 1] * x[1] + A[3 * k + 2] * x[2];
}

// Per-atom scratch of the self-consistent centre, 26 doubles per atom.
struct SphmAtoms {
  double *f, *g, *h, *rw, *rww, *f2, *dJ;
  // Owns nothing: the members point into base, which must hold 26 m doubles (1 + 3 + 6 + 3 + 3 + 1
  // + 9 per atom) and outlive the object.
  explicit SphmAtoms(double* base, int m)
      : f(base), g(f + m), h(g + 3 * m), rw(h + 6 * m), rww(rw + 3 * m), f2(rww + 3 * m),
        dJ(f2 + m) {}
};

} // namespace

void mbfx_sphere_switch_hess(double* f, double* g, double* h, const double* x, const double* y,
                             double a, double d) {
  const double c[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
  const double R = std::fmax(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), kSphereRmin);
  if (!(d > 0.0)) {
    // Hard mask: the limit of the smooth one for d -> 0.
    *f = R <= a ? 1.0 : 0.0;
    // h is reached only through g: with h given but g null, h stays unwritten, here and in the
    // smooth branch.
    if (g) {
      g[0] = g[1] = g[2] = 0.0;
      if (h)
        for (int p = 0; p < 6; ++p) h[p] = 0.0;
    }
    return;
  }
  // Maps the shell from a - d to a onto -1 .. 1. With a = 3 and d = 1, R = 2 gives z = -1, R = 2.5
  // gives 0 and R = 3 gives 1.
  const double z = 2.0 * (R - a + d) / d - 1.0;
  double S[4] = {0.0, 0.0, 0.0, 0.0};
  spf_smooth_step(S, g ? (h ? 2 : 1) : 0, z);
  *f = 0.5 * (1.0 - S[0]);
  if (!g) return;
  // df/dR is -S'/d, because dz/dR = 2/d cancels the factor 0.5; the further 1/R turns c into the
  // unit vector, so the gradient is simply q c.
  const double q = -S[1] / (d * R);
  for (int k = 0; k < 3; ++k) g[k] = q * c[k];
  if (!h) return;
  const double e = (-2.0 * S[2] / (d * d) - q) / (R * R);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) h[sphm_pk(k, l)] = e * c[k] * c[l] + (k == l ? q : 0.0);
}

void mbfx_sphere_switch(double* f, double* g, const double* x, const double* y, double a,
                        double d) {
  mbfx_sphere_switch_hess(f, g, nullptr, x, y, a, d);
}

void mbfx_centroid_masks(double* f, double* g, double* h, double* dX, double* t2, double* one,
                         double a, double d, const double* xyz, const double* w, int m) {
  double W = 0.0, X0[3] = {0.0, 0.0, 0.0};
  for (int b = 0; b < m; ++b) {
    W += w[b];
    for (int k = 0; k < 3; ++k) X0[k] += w[b] * xyz[3 * b + k];
  }
  if (!(W > 0.0)) {
    for (int b = 0; b < m; ++b) {
      f[b] = 0.0;
      for (int k = 0; k < 3; ++k) {
        if (g) g[3 * b + k] = 0.0;
        if (dX) dX[3 * b + k] = 0.0;
        if (t2) t2[3 * b + k] = 0.0;
      }
      if (g && h)
        for (int p = 0; p < 6; ++p) h[6 * b + p] = 0.0;
      if (t2 && one) one[b] = 0.0;
    }
    return;
  }
  for (int k = 0; k < 3; ++k) X0[k] /= W;
  for (int b = 0; b < m; ++b) {
    mbfx_sphere_switch_hess(f + b, g ? g + 3 * b : nullptr, g && h ? h + 6 * b : nullptr, X0,
                            xyz + 3 * b, a, d);
    for (int k = 0; k < 3; ++k) {
      const double dx = xyz[3 * b + k] - X0[k];
      if (dX) dX[3 * b + k] = dx / W;
      // Together with one = 1 this gives the mixed second derivative of the centroid in w_b and
      // w_c as (t2_b one_c + one_b t2_c)/2 = -(dx_b + dx_c)/W^2, the same product form that t2 and
      // f2 have for the self-consistent centre.
      if (t2) t2[3 * b + k] = -2.0 * dx / (W * W);
    }
    if (t2 && one) one[b] = 1.0;
  }
}

double mbfx_centre_residual(double* r, double* J, double* K, const double* X, const double* xyz,
                            const double* w, double a, double d, int m) {
  const double inf = std::numeric_limits<double>::infinity();
  auto unbounded = [&]() {
    for (int k = 0; k < 3; ++k) r[k] = inf;
    if (J)
      for (int p = 0; p < 9; ++p) J[p] = p % 4 == 0 ? 1.0 : 0.0;
    if (K)
      for (int p = 0; p < 18; ++p) K[p] = 0.0;
    return inf;
  };
  if (m < 1) return unbounded();
  double S = 0.0, T[3] = {0.0, 0.0, 0.0}, sg[3] = {0.0, 0.0, 0.0};
  for (int b = 0; b < m; ++b) {
    double f, g[3];
    mbfx_sphere_switch(&f, g, X, xyz + 3 * b, a, d);
    // The masks enter the centre squared. On one axis, atoms at 0 and 2 with w = 1 each and f = 1
    // and 0.5 give S = 1.25 and T = 0.5, so c = 0.4.
    const double phi = f * f * w[b];
    S += phi;
    for (int k = 0; k < 3; ++k) {
      T[k] += phi * xyz[3 * b + k];
      sg[k] += 2.0 * f * w[b] * g[k];
    }
  }
  if (!(S > 0.0) || !std::isfinite(S)) return unbounded();
  double c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = T[k] / S;
    r[k] = X[k] - c[k];
  }
  if (J || K) {
    // P = dc/dX = (1/S) sum_b (x_b - c) grad(phi_b)^T; J = I - P.
    double P[9] = {0.0};
    double Ksum[18] = {0.0};
    // A second pass is needed because x_b - c requires the finished c. Measuring the positions
    // from c also takes care of the derivative of 1/S in P.
    for (int b = 0; b < m; ++b) {
      double f, g[3], h[6];
      mbfx_sphere_switch_hess(&f, g, h, X, xyz + 3 * b, a, d);
      double dx[3];
      for (int k = 0; k < 3; ++k) dx[k] = xyz[3 * b + k] - c[k];
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) P[3 * k + l] += dx[k] * 2.0 * f * w[b] * g[l] / S;
      if (K)
        for (int j = 0; j < 3; ++j)
          for (int l = 0; l <= j; ++l) {
            const double pp = 2.0 * w[b] * (g[j] * g[l] + f * h[sphm_pk(j, l)]);
            for (int k = 0; k < 3; ++k) Ksum[6 * k + sphm_pk(j, l)] -= dx[k] * pp / S;
          }
    }
    if (J)
      for (int p = 0; p < 9; ++p) J[p] = (p % 4 == 0 ? 1.0 : 0.0) - P[p];
    // Differentiating S c = T twice leaves cross terms of dc/dX with grad S; they carry a plus
    // sign because r contains -c. They need the complete P, so they are added after the atom loop.
    if (K)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
          for (int l = 0; l <= j; ++l)
            K[6 * k + sphm_pk(j, l)] =
                Ksum[6 * k + sphm_pk(j, l)] + (P[3 * k + l] * sg[j] + P[3 * k + j] * sg[l]) / S;
  }
  return 0.5 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

void mbfx_centre_weight_derivs(double* f, double* g, double* h, double* rw, double* rww,
                               double* f2, double a, double d, double* dJ, const double* X,
                               const double* xyz, const double* w, int m) {
  double S = 0.0, T[3] = {0.0, 0.0, 0.0}, sg[3] = {0.0, 0.0, 0.0};
  for (int b = 0; b < m; ++b) {
    double hb[6];
    mbfx_sphere_switch_hess(f + b, g + 3 * b, hb, X, xyz + 3 * b, a, d);
    if (h)
      for (int p = 0; p < 6; ++p) h[6 * b + p] = hb[p];
    const double phi = f[b] * f[b] * w[b];
    S += phi;
    for (int k = 0; k < 3; ++k) {
      T[k] += phi * xyz[3 * b + k];
      sg[k] += 2.0 * f[b] * w[b] * g[3 * b + k];
    }
  }
  // With no weight under any mask, f, g and h are still filled from the switch and only the weight
  // derivatives become zero.
  const bool ok = S > 0.0 && std::isfinite(S);
  double c[3] = {0.0, 0.0, 0.0}, P[9] = {0.0};
  if (ok)
    for (int k = 0; k < 3; ++k) c[k] = T[k] / S;
  if (ok && dJ)
    for (int b = 0; b < m; ++b)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          P[3 * k + l] += (xyz[3 * b + k] - c[k]) * 2.0 * f[b] * w[b] * g[3 * b + l] / S;
  for (int b = 0; b < m; ++b) {
    const double fb2 = f[b] * f[b];
    if (f2) f2[b] = fb2;
    double dx[3];
    for (int k = 0; k < 3; ++k) dx[k] = xyz[3 * b + k] - c[k];
    for (int k = 0; k < 3; ++k) {
      if (rw) rw[3 * b + k] = ok ? -(fb2 / S) * dx[k] : 0.0;
      // (rww_b f2_c + f2_b rww_c)/2 is the mixed second derivative of r in w_b and w_c, which is
      // why rww carries f_b^2 only once.
      if (rww) rww[3 * b + k] = ok ? 2.0 * fb2 / (S * S) * dx[k] : 0.0;
    }
    // The three terms below come from differentiating S P = sum (x_b - c) grad(phi_b)^T in w_b:
    // the change of S, atom b's own grad(phi_b), and the shift of c, which multiplies grad S.
    if (!dJ) continue;
    // dJ/dw_b = -dP/dw_b at fixed X.
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l)
        dJ[9 * b + 3 * k + l] =
            ok ? -(-fb2 * P[3 * k + l] + 2.0 * f[b] * g[3 * b + l] * dx[k] - (fb2 / S) * dx[k] * sg[l]) / S
               : 0.0;
  }
}

int mbfx_self_consistent_centre(double* f, double* g, double* h, double* dX, double* t2,
                                double* f2, double a, double d, double* rwA, double* dJ,
                                double* dJinv, double* X, const double* xyz, const double* w,
                                int m, int start) {
  if (m < 1) return -1;
  if (start) {
    int best = 0;
    for (int b = 1; b < m; ++b)
      if (w[b] > w[best]) best = b;
    for (int k = 0; k < 3; ++k) X[k] = xyz[3 * best + k];
  }
  const double radius = sphm_trust_radius(a, d);
  double r[3], J[9], K[18];
  for (int it = 0; it < kSphereMaxSteps; ++it) {
    const double fval = mbfx_centre_residual(r, J, K, X, xyz, w, a, d, m);
    // No weight under any mask: no step leads anywhere.
    if (!std::isfinite(fval)) break;
    double grad[3], A[6], V[9], e[3], gp[3], sp[3];
    for (int l = 0; l < 3; ++l) grad[l] = J[l] * r[0] + J[3 + l] * r[1] + J[6 + l] * r[2];
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l <= j; ++l) {
        double s = 0.0;
        // Full Hessian of 0.5 |r|^2. The r K term can make it indefinite away from the root, so
        // the step comes from the trust-region routine and not from a plain linear solve.
        for (int k = 0; k < 3; ++k) s += J[3 * k + j] * J[3 * k + l] + r[k] * K[6 * k + sphm_pk(j, l)];
        A[sphm_pk(j, l)] = s;
      }
    eig_jacobi(A, V, e, 3, 0);
    // The rows of V are the eigenvectors: the gradient is projected onto them, and the loop below
    // turns the step back with the transpose.
    for (int q = 0; q < 3; ++q) gp[q] = V[3 * q] * grad[0] + V[3 * q + 1] * grad[1] + V[3 * q + 2] * grad[2];
    vec_trust_step_diag(sp, gp, e, nullptr, nullptr, 3, radius);
    if (start) {
      std::printf("it=%2d: f=%7.1e\n", it, fval);
      std::fflush(stdout);
    }
    double step2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double s = V[i] * sp[0] + V[3 + i] * sp[1] + V[6 + i] * sp[2];
      X[i] += s;
      step2 += s * s;
    }
    if (step2 <= kSphereStepTol) break;
  }
  // X moved after the last evaluation in the loop, so r, J and K are computed again at the X that
  // is returned; the derivatives below use this J and K.
  const double fval = mbfx_centre_residual(r, J, K, X, xyz, w, a, d, m);
  const int result = fval <= kSphereResTol ? 0 : -1;

  MemDoubles work(26 * std::int64_t{m});
  SphmAtoms at(work.data(), m);
  mbfx_centre_weight_derivs(at.f, at.g, at.h, at.rw, at.rww, at.f2, a, d, at.dJ, X, xyz, w, m);
  double Jinv[9];
  sphm_inverse3(Jinv, J);
  // Runs whether or not the iteration converged, so the outputs are filled even when the result is
  // -1.
  for (int b = 0; b < m; ++b) {
    f[b] = at.f[b];
    if (g)
      for (int k = 0; k < 3; ++k) g[3 * b + k] = at.g[3 * b + k];
    if (h)
      for (int p = 0; p < 6; ++p) h[6 * b + p] = at.h[6 * b + p];
    double xb[3];
    // Implicit function theorem: r(X*(w), w) = 0 gives J dX_b + rw_b = 0.
    sphm_mat3_vec(xb, Jinv, at.rw + 3 * b);
    for (int k = 0; k < 3; ++k) xb[k] = -xb[k];
    if (dX)
      for (int k = 0; k < 3; ++k) dX[3 * b + k] = xb[k];
    // Without t2, the arrays f2, rwA, dJ and dJinv stay unwritten too.
    if (!t2) continue;
    double tb[3];
    sphm_mat3_vec(tb, Jinv, at.rww + 3 * b);
    for (int k = 0; k < 3; ++k) {
      t2[3 * b + k] = -tb[k];
      if (rwA) rwA[3 * b + k] = at.rw[3 * b + k];
    }
    if (f2) f2[b] = at.f2[b];
    // J_w = dJ/dw_b + 0.5 K dX_b, (K v)_kl = sum_j d^2 r_k/dX_l dX_j v_j.
    double Jw[9];
    // The factor 0.5 shares the symmetric term K dX_b dX_c between J_w of atom b and J_w of atom c
    // when a second derivative of the centre is put together.
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) {
        double s = 0.0;
        for (int j = 0; j < 3; ++j) s += K[6 * k + sphm_pk(l, j)] * xb[j];
        Jw[3 * k + l] = at.dJ[9 * b + 3 * k + l] + 0.5 * s;
      }
    double E[9], D[9];
    sphm_mat3_mult(E, Jinv, Jw); // J^-1 J_w
    sphm_mat3_mult(D, E, Jinv);  // J^-1 J_w J^-1 = -(d/dw) J^-1
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) {
        // Both are stored transposed: index l pairs with the vector to be contracted and k with
        // the result. D_b rw_c and -E_b dX_c are the same vector, since dX_c = -J^-1 rw_c, so a
        // sum using both forms has to take each by half.
        if (dJ) dJ[9 * b + 3 * l + k] = D[3 * k + l];
        if (dJinv) dJinv[9 * b + 3 * l + k] = -E[3 * k + l];
      }
  }
  return result;
}

int mbfx_orbital_sphere_mask(double* mask, double* G, double* dXs, double* G2, double* dXs2,
                             double* H, double a, double d, double* T2, double* F2, double* A2,
                             double* DJ, double* U2, double* flags, const double* s, double* X,
                             const double* xyz, const int* offs, int m, int start) {
  if (m < 1) return X ? -1 : 0;
  const int n = offs[m];
  const std::int64_t nn = n;
  // Per atom: w 1, f 1, g 3, h 6, dX 3, t2 3, f2 1, rwA 3, dJ 9 and dJinv 9. The slices below must
  // keep adding up to 39.
  MemDoubles work(39 * std::int64_t{m});
  double* w = work.data();
  double* f = w + m;
  double* g = f + m;
  double* h = g + 3 * m;
  double* dX = h + 6 * m;
  double* t2 = dX + 3 * m;
  double* f2 = t2 + 3 * m;
  double* rwA = f2 + m;
  double* dJ = rwA + 3 * m;
  double* dJinv = dJ + 9 * m;
  for (int b = 0; b < m; ++b) {
    double sum = 0.0;
    for (int u = offs[b]; u < offs[b + 1]; ++u) sum += s[u] * s[u];
    w[b] = sum;
  }
  // H alone switches on the second-order set, so T2, F2, A2, DJ and U2 must be given with it. In
  // the same way G requires dXs, and G2 requires dXs2.
  const bool second = H != nullptr;
  int result = 0;
  if (!X) {
    mbfx_centroid_masks(f, g, h, dX, t2, f2, a, d, xyz, w, m);
    // The centroid's second derivative needs just t2 and f2, which is 1 here. Clearing the
    // Jacobian terms lets a caller use one formula for both centres.
    for (int p = 0; p < 3 * m; ++p) rwA[p] = 0.0;
    for (int p = 0; p < 9 * m; ++p) dJ[p] = dJinv[p] = 0.0;
  } else {
    result = mbfx_self_consistent_centre(f, g, h, dX, second ? t2 : nullptr, f2, a, d, rwA, dJ,
                                         dJinv, X, xyz, w, m, start);
  }
  for (int b = 0; b < m; ++b)
    for (int u = offs[b]; u < offs[b + 1]; ++u) {
      const double su = s[u];
      mask[u] = f[b];
      if (flags) flags[u] = f[b] > 0.0 ? 1.0 : 0.0;
      for (int k = 0; k < 3; ++k) {
        if (G) {
          G[k * nn + u] = su * g[3 * b + k];
          dXs[k * nn + u] = 2.0 * su * dX[3 * b + k];
        }
        if (G2) {
          G2[k * nn + u] = g[3 * b + k];
          dXs2[k * nn + u] = 2.0 * dX[3 * b + k];
        }
      }
      if (!second) continue;
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) {
          const std::int64_t row = (3 * k + l) * nn + u;
          H[row] = su * h[6 * b + sphm_pk(k, l)];
          DJ[row] = 2.0 * su * dJ[9 * b + 3 * k + l];
          U2[row] = 2.0 * su * dJinv[9 * b + 3 * k + l];
        }
        T2[k * nn + u] = 2.0 * su * t2[3 * b + k];
        A2[k * nn + u] = 2.0 * su * rwA[3 * b + k];
      }
      F2[u] = 2.0 * su * f2[b];
    }
  return result;
}

int mbfx_orbital_sphere_mask_first(double* mask, double* G, double* dXs, const double* s,
                                   double* X, const double* xyz, double a, double d,
                                   const int* offs, int m) {
  return mbfx_orbital_sphere_mask(mask, G, dXs, nullptr, nullptr, nullptr, a, d, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, s, X, xyz, offs, m, 0);
}

} // namespace talvero
