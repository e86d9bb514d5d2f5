// Nonlocal C6 form 3: the VV10 kernel itself. Every point carries (N = w n,
// w0, kappa); a pair interacts through Phi = c/(g_i g_j (g_i + g_j)), g = w0
// R^2 + kappa, c = -1.5 (-0.75 for the self pair), e = N_i N_j Phi.
#include "dft/c6_forms.hpp"

#include <algorithm>

namespace talvero {

namespace {

// Squared length of the density gradient, the second variable of w0.
inline double sigma_of(const c6_point_rec& p) { return (p.gx * p.gx + p.gy * p.gy) + p.gz * p.gz; }

// Geometry and the g of one pair: d = r_j - r_i.
struct Pair3 {
  // Points from i to j, so a derivative along +d is one with respect to r_j; the one for r_i has
  // the opposite sign.
  double d[3];
  double R2, gj, gi, S;
};

inline Pair3 pair_geometry(const double* Qj, const double* Qi, const double* rj,
                           const double* ri) {
  Pair3 p;
  p.d[0] = rj[0] - ri[0];
  p.d[1] = rj[1] - ri[1];
  p.d[2] = rj[2] - ri[2];
  p.R2 = (p.d[0] * p.d[0] + p.d[1] * p.d[1]) + p.d[2] * p.d[2];
  // Q holds (N, w0, kappa) per point, so dg/dw0 = R^2 and dg/dkappa = 1. Every derivative with
  // respect to w0 below therefore equals the kappa one times R^2.
  p.gj = Qj[1] * p.R2 + Qj[2];
  p.gi = Qi[1] * p.R2 + Qi[2];
  p.S = p.gj + p.gi;
  return p;
}

// Phi and its first and second derivatives with respect to g_j, g_i.
struct Phi3 {
  double Phi, Pj, Pi, Pjj, Pii, Pij;
};

// Differentiates the logarithm of Phi: each factor 1/g in Phi brings down -1/g, and 1/S brings
// down -1/S for both arguments. Both g must be positive. With c = -1.5, g_j = 1, g_i = 2: S = 3,
// Phi = -0.25, Phi_j = 0.25 (1 + 1/3) = 1/3 and Phi_jj = -0.5 (1 + 1/3 + 1/9) = -0.722.
inline Phi3 phi_second(const Pair3& p, double c) {
  const double ij = 1.0 / p.gj, ii = 1.0 / p.gi, is = 1.0 / p.S;
  Phi3 f;
  f.Phi = c * ij * ii * is;
  f.Pj = -f.Phi * (ij + is);
  f.Pi = -f.Phi * (ii + is);
  const double is2 = is * is;
  f.Pjj = 2.0 * f.Phi * (ij * ij + ij * is + is2);
  f.Pii = 2.0 * f.Phi * (ii * ii + ii * is + is2);
  f.Pij = f.Phi * (ij * ii + (ii + ij) * is + 2.0 * is2);
  return f;
}

// Adds the potential terms of the pair from Phi, Phi_j, Phi_i.
inline void add_potential(double* Aj, double* Ai, const double* Qj, const double* Qi, double R2,
                          double Phi, double Pj, double Pi) {
  // Derivatives of e = N_i N_j Phi with respect to (N, w0, kappa) of each point. For a self pair
  // Aj and Ai are the same memory and both halves add up there, which is why that pair carries
  // half the coefficient.
  const double NN = Qi[0] * Qj[0];
  Aj[0] += Qi[0] * Phi;
  Aj[1] += NN * R2 * Pj;
  Aj[2] += NN * Pj;
  Ai[0] += Qj[0] * Phi;
  Ai[1] += NN * R2 * Pi;
  Ai[2] += NN * Pi;
}

// Phi, Phi_j, Phi_i from the one reciprocal 1/(g_i g_j S).
inline void phi_first(const Pair3& p, double c, double* Phi, double* Pj, double* Pi) {
  // Needs one division where phi_second takes three. It uses 1/g_j + 1/S = (2 g_j + g_i)/(g_j S) =
  // (2 g_j + g_i) g_i r. For g_j = 1, g_i = 2, c = -1.5: r = 1/6, Phi = -0.25 and Phi_j = 4 * 2 *
  // 0.25 / 6 = 1/3, the same as there.
  const double r = 1.0 / (p.gi * p.gj * p.S);
  *Phi = c * r;
  *Pj = -(2.0 * p.gj + p.gi) * p.gi * *Phi * r;
  *Pi = -(2.0 * p.gi + p.gj) * p.gj * *Phi * r;
}

// Sums of a[j] b[j] over one full block in four independent chains.
inline double dot_block(const double* a, const double* b) {
  // Separate partial sums keep one addition from waiting on the previous one. The loop reads
  // exactly kC6Block entries and relies on that being a multiple of 4.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int j = 0; j < kC6Block; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

// Off-diagonal block pair of the potential with a full J block, staged as
// contiguous columns; the pair loop has a fixed trip count and no branches.
void block_potential_full(double* A, const double* Q, const double* R, int J, int I, int nI) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block];
  alignas(64) double nj[kC6Block], wj[kC6Block], kj[kC6Block], m[kC6Block];
  alignas(64) double a0[kC6Block], a1[kC6Block], a2[kC6Block];
  alignas(64) double t0[kC6Block], tj[kC6Block], ti[kC6Block], tr[kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    const bool on = Q[3 * p] > 0.0;
    // The mask makes Phi zero, and with it both derivatives, which are multiples of Phi. It is
    // needed besides nj = 0 because the sum a0 does not contain nj.
    m[j] = on ? 1.0 : 0.0;
    nj[j] = on ? Q[3 * p] : 0.0;
    // A point that takes no part gets harmless positive g.
    wj[j] = on ? Q[3 * p + 1] : 0.0;
    kj[j] = on ? Q[3 * p + 2] : 1.0;
    // Contributions to the J points are collected here over all i and written to A once at the
    // end.
    a0[j] = a1[j] = a2[j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double Ni = Q[3 * i];
    // Skips the whole row, matching the N > 0 test that visit_active makes for the general path.
    if (Ni <= 0.0) continue;
    const double wi = Q[3 * i + 1], ki = Q[3 * i + 2];
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double R2 = (dx * dx + dy * dy) + dz * dz;
      const double gj = wj[j] * R2 + kj[j];
      const double gi = wi * R2 + ki;
      const double S = gj + gi;
      const double r = 1.0 / (gi * gj * S);
      // The self-pair coefficient is not needed, since the caller comes here only for blocks
      // without common points.
      const double Phi = -1.5 * r * m[j];
      t0[j] = Phi;
      tj[j] = -(2.0 * gj + gi) * gi * Phi * r;
      ti[j] = -(2.0 * gi + gj) * gj * Phi * r;
      tr[j] = R2;
    }
    for (int j = 0; j < kC6Block; ++j) {
      const double nn = Ni * nj[j];
      a0[j] += Ni * t0[j];
      a1[j] += nn * tr[j] * tj[j];
      a2[j] += nn * tj[j];
      // Overwrites the R^2 column, so it must come after the a1 update that still reads plain R^2.
      tr[j] *= ti[j]; // R^2 Phi_i for the sum below
    }
    // Sums over j for point i. N_i is constant along the row and is taken out of the w0 and kappa
    // sums; the N component has no factor N_i at all.
    A[3 * i] += dot_block(nj, t0);
    A[3 * i + 1] += Ni * dot_block(nj, tr);
    A[3 * i + 2] += Ni * dot_block(nj, ti);
  }
  // Points of block J that take no part receive zeros here, so their entries of A keep their
  // value.
  for (int j = 0; j < kC6Block; ++j) {
    A[3 * (J + j)] += a0[j];
    A[3 * (J + j) + 1] += a1[j];
    A[3 * (J + j) + 2] += a2[j];
  }
}

// Visits the pairs with both N > 0 and the pair coefficient c.
template <class Pair>
inline void visit_active(const double* Q, int J, int I, int nJ, int nI, Pair&& pair) {
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    if (Q[3 * i] <= 0.0 || Q[3 * j] <= 0.0) return;
    // The self pair has R^2 = 0 and g = kappa on both sides. Its energy is N^2 (-0.75)/(2
    // kappa^3), half of what the pair formula would give, as the pair is visited once but feeds
    // the same point from both places.
    pair(j, i, j == i ? -0.75 : -1.5);
  });
}

// dA(p, atom t) += sign * block (nine values).
inline void add_derivative_block(double* dA, int natoms, int p, int t, const double* block,
                                 double sign) {
  // Nine values per point and atom, with the atom index running faster: natoms = 5, p = 2, t = 3
  // starts at (2 * 5 + 3) * 9 = 117. Within a block, entry 3 k + q is direction k of quantity q.
  // The product is formed in 64 bits because points times atoms can exceed an int.
  double* out = dA + (static_cast<std::int64_t>(p) * natoms + t) * 9;
  for (int k = 0; k < 9; ++k) out[k] += sign * block[k];
}

} // namespace

// ---------------------------------------------------------------- local

void xc_c6_form3_local(double* out, const c6_point_rec& point, const c6_params& params,
                       double w) {
  // The cut applies to the weighted density w n, not to n alone. The zero N written here makes
  // visit_active and the full-block kernel skip the point.
  if (point.n * w <= kC6DensityCut) {
    std::fill(out, out + 3, 0.0);
    return;
  }
  double w0[6], k[3];
  disp_vv10_omega0(w0, 0, point.n, sigma_of(point), params.C);
  disp_vv10_kappa(k, 0, point.n, params.b);
  out[0] = w * point.n;
  out[1] = w0[0];
  out[2] = k[0];
}

// With pot, returns the four derivatives with respect to (n, grad n) contracted with pot; with a
// null pot, the 3 x 4 matrix of derivatives itself, twelve values. The output size thus depends on
// pot, in the cut-off branch too.
void xc_c6_form3_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, double w) {
  if (point.n * w <= kC6DensityCut) {
    std::fill(out, out + (pot ? 4 : 12), 0.0);
    return;
  }
  double w0[6], k[3];
  disp_vv10_omega0(w0, 1, point.n, sigma_of(point), params.C);
  disp_vv10_kappa(k, 1, point.n, params.b);
  // Results are per unit weight. N = w n carries w, so its derivative divided by w is 1, while w0
  // and kappa do not carry it and keep a factor 1/w. The cut above has already excluded w = 0.
  const double iw = 1.0 / w;
  if (pot) {
    out[0] = pot[0] + (pot[1] * w0[1] + pot[2] * k[1]) * iw;
    // Chain rule through sigma, d sigma/d gx = 2 gx. With pot[1] = 3, w0[2] = 0.5, w = 0.25 and gx
    // = 2, F = 12 and out[1] = 24.
    const double F = 2.0 * pot[1] * w0[2] * iw;
    out[1] = F * point.gx;
    out[2] = F * point.gy;
    out[3] = F * point.gz;
    return;
  }
  const double F = 2.0 * w0[2] * iw;
  // One row each for N, w0 and kappa, with columns n, gx, gy, gz. The kappa row has no gradient
  // part because kappa depends on n alone.
  const double rows[12] = {1.0, 0.0, 0.0, 0.0,
                           w0[1] * iw, F * point.gx, F * point.gy, F * point.gz,
                           k[1] * iw, 0.0, 0.0, 0.0};
  std::copy(rows, rows + 12, out);
}

// o1 repeats the contracted first derivatives, o2 holds second derivatives at fixed pot in the
// order nn, nx, ny, nz, xx, xy, yy, xz, yz, zz, and o3 is the derivative of o1 with respect to w.
// Unlike in the first-order routine, pot may not be null.
void xc_c6_form3_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w) {
  if (point.n * w <= kC6DensityCut) {
    std::fill(o1, o1 + 4, 0.0);
    std::fill(o2, o2 + 10, 0.0);
    std::fill(o3, o3 + 4, 0.0);
    return;
  }
  double w0[6], k[3];
  disp_vv10_omega0(w0, 2, point.n, sigma_of(point), params.C);
  disp_vv10_kappa(k, 2, point.n, params.b);
  const double iw = 1.0 / w;
  const double gx = point.gx, gy = point.gy, gz = point.gz;
  const double T = (pot[1] * w0[1] + pot[2] * k[1]) * iw;
  const double F = 2.0 * pot[1] * w0[2] * iw;
  const double V = 2.0 * pot[1] * w0[4] * iw;
  // Differentiating twice through sigma gives 4 gx gy times the second sigma derivative, plus F on
  // the xx, yy and zz entries only.
  const double X = 4.0 * pot[1] * w0[5] * iw;
  o1[0] = pot[0] + T;
  o1[1] = F * gx;
  o1[2] = F * gy;
  o1[3] = F * gz;
  o2[0] = (pot[1] * w0[3] + pot[2] * k[2]) * iw;
  o2[1] = V * gx;
  o2[2] = V * gy;
  o2[3] = V * gz;
  o2[4] = X * gx * gx + F;
  o2[5] = X * gx * gy;
  o2[6] = X * gy * gy + F;
  o2[7] = X * gx * gz;
  o2[8] = X * gy * gz;
  o2[9] = X * gz * gz + F;
  // T and F are proportional to 1/w, so their derivative in w is minus themselves over w; pot[0]
  // does not depend on w and drops out.
  const double Fw = F * iw;
  o3[0] = -T * iw;
  o3[1] = -Fw * gx;
  o3[2] = -Fw * gy;
  o3[3] = -Fw * gz;
}

// ---------------------------------------------------------------- pair primitives

void xc_c6_form3_pair_potential(double* Aj, double* Ai, const double* Qj, const double* Qi,
                                const double* rj, const double* ri, double c) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  double Phi, Pj, Pi;
  phi_first(p, c, &Phi, &Pj, &Pi);
  add_potential(Aj, Ai, Qj, Qi, p.R2, Phi, Pj, Pi);
}

void xc_c6_form3_pair_diagonal(double* Aj, double* Ai, double* Bj, double* Bi, const double* Qj,
                               const double* Qi, double c, const double* rj, const double* ri) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  const Phi3 f = phi_second(p, c);
  add_potential(Aj, Ai, Qj, Qi, p.R2, f.Phi, f.Pj, f.Pi);
  const double NN = Qi[0] * Qj[0], R2 = p.R2;
  // Same-point second derivatives, packed as NN, N w0, w0 w0, N kappa, w0 kappa, kappa kappa.
  // Entry 0 is left alone because e is linear in each N.
  Bj[1] += Qi[0] * R2 * f.Pj;
  Bj[2] += NN * R2 * R2 * f.Pjj;
  Bj[3] += Qi[0] * f.Pj;
  Bj[4] += NN * R2 * f.Pjj;
  Bj[5] += NN * f.Pjj;
  Bi[1] += Qj[0] * R2 * f.Pi;
  Bi[2] += NN * R2 * R2 * f.Pii;
  Bi[3] += Qj[0] * f.Pi;
  Bi[4] += NN * R2 * f.Pii;
  Bi[5] += NN * f.Pii;
}

void xc_c6_form3_pair_matrix(double* M, const double* Qj, const double* Qi, const double* rj,
                             const double* ri, double c) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  const Phi3 f = phi_second(p, c);
  const double NN = Qi[0] * Qj[0], R2 = p.R2;
  // Mixed second derivatives, entry r + 3 s for quantity r of point j and quantity s of point i.
  // M[1] thus pairs w0 of j with N of i, and M[3] the reverse. The matrix is overwritten, not
  // added to.
  M[0] = f.Phi;
  M[1] = Qj[0] * R2 * f.Pj;
  M[2] = Qj[0] * f.Pj;
  M[3] = Qi[0] * R2 * f.Pi;
  M[4] = NN * R2 * R2 * f.Pij;
  M[5] = NN * R2 * f.Pij;
  M[6] = Qi[0] * f.Pi;
  M[7] = NN * R2 * f.Pij;
  M[8] = NN * f.Pij;
}

void xc_c6_form3_pair_gradient(double* Aj, double* Ai, double* grad, const double* Qj,
                               const double* Qi, const double* rj, double c, const double* ri) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  double Phi, Pj, Pi;
  phi_first(p, c, &Phi, &Pj, &Pi);
  add_potential(Aj, Ai, Qj, Qi, p.R2, Phi, Pj, Pi);
  // de/dR^2 is N_i N_j (w0_j Phi_j + w0_i Phi_i), and dR^2/dr_j = 2 d. grad is set, not
  // accumulated, and refers to point j; point i takes the negative.
  const double s = 2.0 * Qi[0] * Qj[0] * (Qj[1] * Pj + Qi[1] * Pi);
  for (int k = 0; k < 3; ++k) grad[k] = s * p.d[k];
}

void xc_c6_form3_pair_hessian(double* Dj, double* Di, double* h, const double* Qj,
                              const double* Qi, const double* rj, double c, const double* ri) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  const Phi3 f = phi_second(p, c);
  const double wi = Qi[1], wj = Qj[1], NN = Qi[0] * Qj[0], R2 = p.R2;
  // Derivatives along R^2, where each g changes at the rate of its w0: P1 of Phi, Pj1 and Pi1 of
  // Phi_j and Phi_i, P2 the second derivative of Phi.
  const double P1 = wi * f.Pi + wj * f.Pj;
  const double Pj1 = wi * f.Pij + wj * f.Pjj;
  const double Pi1 = wi * f.Pii + wj * f.Pij;
  const double P2 = wi * wi * f.Pii + 2.0 * wi * wj * f.Pij + wj * wj * f.Pjj;
  for (int k = 0; k < 3; ++k) {
    const double dk = 2.0 * p.d[k];
    Dj[3 * k] = Qi[0] * P1 * dk;
    // The w0 component of the potential contains R^2 itself, so the product rule adds the bare
    // Phi_j to R^2 Pj1; the kappa component has no such term.
    Dj[3 * k + 1] = NN * (f.Pj + R2 * Pj1) * dk;
    Dj[3 * k + 2] = NN * Pj1 * dk;
    Di[3 * k] = Qj[0] * P1 * dk;
    Di[3 * k + 1] = NN * (f.Pi + R2 * Pi1) * dk;
    Di[3 * k + 2] = NN * Pi1 * dk;
  }
  // T2 comes from differentiating 2 d twice through R^2, T1 from d itself, hence only on the
  // diagonal entries xx, yy, zz.
  const double T2 = 4.0 * NN * P2, T1 = 2.0 * NN * P1;
  const double* d = p.d;
  h[0] = T2 * d[0] * d[0] + T1;
  h[1] = T2 * d[0] * d[1];
  h[2] = T2 * d[1] * d[1] + T1;
  h[3] = T2 * d[0] * d[2];
  h[4] = T2 * d[1] * d[2];
  h[5] = T2 * d[2] * d[2] + T1;
}

// ---------------------------------------------------------------- block kernels

void xc_c6_form3_block_potential(double* A, const double* Q, const double* R, int J, int I,
                                 int nJ, int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    block_potential_full(A, Q, R, J, I, nI);
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    xc_c6_form3_pair_potential(A + 3 * j, A + 3 * i, Q + 3 * j, Q + 3 * i, R + 3 * j, R + 3 * i,
                               c);
  });
}

void xc_c6_form3_block_diagonal(double* A, double* B, const double* Q, const double* R, int J,
                                int I, int nJ, int nI) {
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    xc_c6_form3_pair_diagonal(A + 3 * j, A + 3 * i, B + 6 * j, B + 6 * i, Q + 3 * j, Q + 3 * i, c,
                              R + 3 * j, R + 3 * i);
  });
}

void xc_c6_form3_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int E, int J, int I, int nJ, int nI) {
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double M[9];
    // Built once per pair and applied to all E vectors: the matrix carries x_i to point j, its
    // transpose carries x_j to point i. Second derivatives within one point are not part of this
    // product; block_diagonal supplies them.
    xc_c6_form3_pair_matrix(M, Q + 3 * j, Q + 3 * i, R + 3 * j, R + 3 * i, c);
    for (int e = 0; e < E; ++e) {
      const double* xi = X + (static_cast<std::int64_t>(i) * E + e) * 3;
      const double* xj = X + (static_cast<std::int64_t>(j) * E + e) * 3;
      double* yj = Y + (static_cast<std::int64_t>(j) * E + e) * 3;
      double* yi = Y + (static_cast<std::int64_t>(i) * E + e) * 3;
      for (int r = 0; r < 3; ++r) yj[r] += (M[r] * xi[0] + M[r + 3] * xi[1]) + M[r + 6] * xi[2];
      for (int s = 0; s < 3; ++s)
        yi[s] += (M[3 * s] * xj[0] + M[3 * s + 1] * xj[1]) + M[3 * s + 2] * xj[2];
    }
  });
}

void xc_c6_form3_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int J, int I, int nJ, int nI) {
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double g[3];
    xc_c6_form3_pair_gradient(A + 3 * j, A + 3 * i, g, Q + 3 * j, Q + 3 * i, R + 3 * j, c,
                              R + 3 * i);
    // Equal and opposite terms keep the sum of G over atoms unchanged, and a pair on one atom
    // cancels.
    for (int k = 0; k < 3; ++k) {
      G[3 * atom[j] + k] += g[k];
      G[3 * atom[i] + k] -= g[k];
    }
  });
}

void xc_c6_form3_block_potential_nuc_d1(double* dA, const double* Q, const double* R,
                                        const std::int32_t* atom, int natoms, int J, int I,
                                        int nJ, int nI) {
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double Dj[9], Di[9], h[6];
    xc_c6_form3_pair_hessian(Dj, Di, h, Q + 3 * j, Q + 3 * i, R + 3 * j, c, R + 3 * i);
    // Points move with their atoms, so a shift of atom[i] acts as the opposite shift of atom[j].
    // When both are the same atom the two terms cancel, up to rounding, as the distance is fixed.
    add_derivative_block(dA, natoms, j, atom[j], Dj, 1.0);
    add_derivative_block(dA, natoms, j, atom[i], Dj, -1.0);
    add_derivative_block(dA, natoms, i, atom[j], Di, 1.0);
    add_derivative_block(dA, natoms, i, atom[i], Di, -1.0);
  });
}

void xc_c6_form3_block_hessian(double* dA, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int natoms, int J, int I, int nJ,
                               int nI) {
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double Dj[9], Di[9], h[6];
    xc_c6_form3_pair_hessian(Dj, Di, h, Q + 3 * j, Q + 3 * i, R + 3 * j, c, R + 3 * i);
    add_derivative_block(dA, natoms, j, atom[j], Dj, 1.0);
    add_derivative_block(dA, natoms, j, atom[i], Dj, -1.0);
    add_derivative_block(dA, natoms, i, atom[j], Di, 1.0);
    add_derivative_block(dA, natoms, i, atom[i], Di, -1.0);
    // The scatter routine requires two different atoms; a pair on one atom keeps its distance and
    // has no position Hessian to add.
    if (atom[i] != atom[j]) c6_hessian_scatter(H, atom[j], atom[i], h);
  });
}

} // namespace talvero
