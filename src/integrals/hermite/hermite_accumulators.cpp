/*
 * Sums products of one-dimensional x, y and z tables into arrays whose position for (t, u, v)
 * comes from a lookup cube. Each routine clears its output first, then fills one block of ncomp
 * doubles per component, so nothing carries over between calls. The plain product runs over a
 * simple box; the others share for_each_triple, whose r widens the range by 1 to 3 orders. Their
 * components replace axis factors of E by those of U, W and the further tables, giving products,
 * cross products or a 3 x 3 tensor.
 */
#include "integrals/hermite/hermite_accumulators.hpp"

#include "numeric/kernels/vector_kernels.hpp"

namespace talvero {

namespace {

// The lookup is a cube of edge 23 (529 = 23 * 23) with (t, u, v) at t + 23 u + 529 v, so no index
// may exceed 22.
constexpr int kStrideUAccumulators = 23;
constexpr int kStrideVAccumulators = 529;

// Visits the triples t <= nx + r, u <= ny + r, v <= nz + r with
// t + u + v <= nx + ny + nz + r, t outer, v inner; f(t, u, v, position).
template <class F>
inline void for_each_triple(const int* lookup, int nx, int ny, int nz, int r, F&& f) {
  // Each axis may grow by r, but the total grows by r only once. For nx = 1, ny = nz = 0 and r = 1
  // the limit is 2: (2, 0, 0) and (0, 1, 1) are visited, (2, 1, 0) is not. Every table used by f
  // is read up to its axis bound plus r, so entries past its own expansion must exist and be zero.
  const int limit = nx + ny + nz + r;
  for (int t = 0; t <= nx + r; ++t) {
    for (int u = 0; u <= ny + r && t + u <= limit; ++u) {
      const int vmax = nz + r < limit - t - u ? nz + r : limit - t - u;
      const int* row = lookup + t + kStrideUAccumulators * u;
      for (int v = 0; v <= vmax; ++v) f(t, u, v, row[kStrideVAccumulators * v]);
    }
  }
}

} // namespace

void irec_accum_prod(double* out, const xyz_tables& E, const int* lookup, int nx, int ny, int nz,
                     int ncomp) {
  const double *X = E.x, *Y = E.y, *Z = E.z;
  vec_fill(out, ncomp, 0.0);
  // The box t <= nx, u <= ny, v <= nz holds only orders up to N.
  for (int t = 0; t <= nx; ++t) {
    for (int u = 0; u <= ny; ++u) {
      const double xy = X[t] * Y[u];
      const int* row = lookup + t + kStrideUAccumulators * u;
      for (int v = 0; v <= nz; ++v) out[row[kStrideVAccumulators * v]] += xy * Z[v];
    }
  }
}

void irec_accum_prod_grad(double* out, const xyz_tables& E, const xyz_tables& U,
                          const xyz_tables& W, const int* lookup, int nx, int ny, int nz,
                          int ncomp) {
  const double *X = E.x, *Y = E.y, *Z = E.z;
  const double *Ux = U.x, *Uy = U.y, *Uz = U.z;
  const double *Wx = W.x, *Wy = W.y, *Wz = W.z;
  // Six blocks: the x, y, z components with U in place of E on that axis, then the same three with
  // W.
  vec_fill(out, 6 * static_cast<i64>(ncomp), 0.0);
  double* o0 = out;
  double* o1 = o0 + ncomp;
  double* o2 = o1 + ncomp;
  double* o3 = o2 + ncomp;
  double* o4 = o3 + ncomp;
  double* o5 = o4 + ncomp;
  for_each_triple(lookup, nx, ny, nz, 1, [&](int t, int u, int v, int k) {
    const double x = X[t], y = Y[u], z = Z[v];
    o0[k] += Ux[t] * y * z;
    o1[k] += x * Uy[u] * z;
    o2[k] += x * y * Uz[v];
    o3[k] += Wx[t] * y * z;
    o4[k] += x * Wy[u] * z;
    o5[k] += x * y * Wz[v];
  });
}

void irec_accum_prod_hess(double* out, const xyz_tables& E, const xyz_tables& U,
                          const xyz_tables& W, const xyz_tables& UU, const xyz_tables& WW,
                          const xyz_tables& UW, const int* lookup, int nx, int ny, int nz,
                          int ncomp) {
  const double *X = E.x, *Y = E.y, *Z = E.z;
  const double *Ux = U.x, *Uy = U.y, *Uz = U.z;
  const double *Wx = W.x, *Wy = W.y, *Wz = W.z;
  const double *UUx = UU.x, *UUy = UU.y, *UUz = UU.z;
  const double *WWx = WW.x, *WWy = WW.y, *WWz = WW.z;
  const double *UWx = UW.x, *UWy = UW.y, *UWz = UW.z;
  // 21 blocks: 6 for U with U, 6 for W with W, 9 for U with W.
  vec_fill(out, 21 * static_cast<i64>(ncomp), 0.0);
  const i64 n = ncomp;
  for_each_triple(lookup, nx, ny, nz, 2, [&](int t, int u, int v, int k) {
    const double x = X[t], y = Y[u], z = Z[v];
    const double ux = Ux[t], uy = Uy[u], uz = Uz[v];
    const double wx = Wx[t], wy = Wy[u], wz = Wz[v];
    double* o = out + k;
    // Packed triangle xx, xy, yy, xz, yz, zz: axes i <= j at i + j(j+1)/2, so yz is 1 + 3 = 4. Two
    // replacements on different axes are a product of single tables; on the same axis they need
    // the table UU.
    o[0 * n] += UUx[t] * y * z;
    o[1 * n] += ux * uy * z;
    o[2 * n] += x * UUy[u] * z;
    o[3 * n] += ux * y * uz;
    o[4 * n] += x * uy * uz;
    o[5 * n] += x * y * UUz[v];
    // Same packed order as the U blocks, shifted by 6.
    o[6 * n] += WWx[t] * y * z;
    o[7 * n] += wx * wy * z;
    o[8 * n] += x * WWy[u] * z;
    o[9 * n] += wx * y * wz;
    o[10 * n] += x * wy * wz;
    o[11 * n] += x * y * WWz[v];
    // Full 3 x 3 set, since U and W are distinct: U on axis i and W on axis j at 12 + i + 3j.
    // Block 17 is therefore U on z with W on y.
    o[12 * n] += UWx[t] * y * z;
    o[13 * n] += wx * uy * z;
    o[14 * n] += wx * y * uz;
    o[15 * n] += ux * wy * z;
    o[16 * n] += x * UWy[u] * z;
    o[17 * n] += x * wy * uz;
    o[18 * n] += ux * y * wz;
    o[19 * n] += x * uy * wz;
    o[20 * n] += x * y * UWz[v];
  });
}

void irec_accum_cross_pos(double* out, const xyz_tables& E, const xyz_tables& Er, const double* s,
                          const double* w, const int* lookup, int nx, int ny, int nz, int ncomp) {
  const double *X = E.x, *Y = E.y, *Z = E.z;
  const double *Xr = Er.x, *Yr = Er.y, *Zr = Er.z;
  vec_fill(out, 3 * static_cast<i64>(ncomp), 0.0);
  double* o0 = out;
  double* o1 = o0 + ncomp;
  double* o2 = o1 + ncomp;
  // Every term carries a component of w - s, so the result is zero when the two points coincide.
  const double vx = w[0] - s[0], vy = w[1] - s[1], vz = w[2] - s[2];
  const double sx = s[0], sy = s[1], sz = s[2];
  for_each_triple(lookup, nx, ny, nz, 1, [&](int t, int u, int v, int k) {
    const double x = X[t], y = Y[u], z = Z[v];
    // Adds s times the plain table to the Er table, which moves the factor's origin by s.
    const double xs = sx * x + Xr[t], ys = sy * y + Yr[u], zs = sz * z + Zr[v];
    // Component x of the cross product of w - s with the shifted factors; the next two lines
    // follow by cyclic exchange of the axes.
    o0[k] += x * (vy * y * zs - vz * z * ys);
    o1[k] += y * (vz * z * xs - vx * x * zs);
    o2[k] += z * (vx * x * ys - vy * y * xs);
  });
}

void irec_accum_cross_grad(double* out, const xyz_tables& E, const xyz_tables& U,
                           const xyz_tables& W, const int* lookup, int nx, int ny, int nz,
                           int ncomp) {
  const double *X = E.x, *Y = E.y, *Z = E.z;
  const double *Ux = U.x, *Uy = U.y, *Uz = U.z;
  const double *Wx = W.x, *Wy = W.y, *Wz = W.z;
  vec_fill(out, 3 * static_cast<i64>(ncomp), 0.0);
  double* o0 = out;
  double* o1 = o0 + ncomp;
  double* o2 = o1 + ncomp;
  for_each_triple(lookup, nx, ny, nz, 2, [&](int t, int u, int v, int k) {
    const double ux = Ux[t], uy = Uy[u], uz = Uz[v];
    const double wx = Wx[t], wy = Wy[u], wz = Wz[v];
    // Cross product of the U and W factors, with E left on the remaining axis. Exchanging U and W
    // flips the sign of all three blocks.
    o0[k] += X[t] * (uy * wz - wy * uz);
    o1[k] += Y[u] * (uz * wx - wz * ux);
    o2[k] += Z[v] * (ux * wy - wx * uy);
  });
}

void irec_accum_tensor9(double* out, const xyz_tables& E, const xyz_tables& U, const xyz_tables& W,
                        const xyz_tables& Er, const xyz_tables& Ep, const xyz_tables& Ur,
                        const xyz_tables& Up, const xyz_tables& Wr, const xyz_tables& Wp,
                        const double* s, const double* w, const int* lookup, int nx, int ny, int nz,
                        int ncomp) {
  const double *X = E.x, *Y = E.y, *Z = E.z;
  const double *Ux = U.x, *Uy = U.y, *Uz = U.z;
  const double *Wx = W.x, *Wy = W.y, *Wz = W.z;
  const double *Xr = Er.x, *Yr = Er.y, *Zr = Er.z;
  const double *Xp = Ep.x, *Yp = Ep.y, *Zp = Ep.z;
  const double *Uxr = Ur.x, *Uyr = Ur.y, *Uzr = Ur.z;
  const double *Uxp = Up.x, *Uyp = Up.y, *Uzp = Up.z;
  const double *Wxr = Wr.x, *Wyr = Wr.y, *Wzr = Wr.z;
  const double *Wxp = Wp.x, *Wyp = Wp.y, *Wzp = Wp.z;
  const i64 n = ncomp;
  vec_fill(out, 9 * n, 0.0);
  const double Dx = w[0] - s[0], Dy = w[1] - s[1], Dz = w[2] - s[2];
  // Three extra orders, because some terms combine three raised factors, such as xT with uy and wz
  // in C3.
  for_each_triple(lookup, nx, ny, nz, 3, [&](int t, int u, int v, int k) {
    const double x = X[t], y = Y[u], z = Z[v];
    const double ux = Ux[t], uy = Uy[u], uz = Uz[v];
    const double wx = Wx[t], wy = Wy[u], wz = Wz[v];
    // Sums of the tables that carry both changes on one axis. They serve the diagonal blocks,
    // where Px Gx could not stand in for a combined table.
    const double Sx = Uxr[t] + Uxp[t] + Wxr[t] + Wxp[t];
    const double Sy = Uyr[u] + Uyp[u] + Wyr[u] + Wyp[u];
    const double Sz = Uzr[v] + Uzp[v] + Wzr[v] + Wzp[v];
    const double Px = Xr[t] + Xp[t], Py = Yr[u] + Yp[u], Pz = Zr[v] + Zp[v];
    const double Gx = ux + wx, Gy = uy + wy, Gz = uz + wz;
    // The r tables are shifted by s and the p tables by w; mixing the two would change the origin
    // of the factor.
    const double xT = s[0] * x + Xr[t], yT = s[1] * y + Yr[u], zT = s[2] * z + Zr[v];
    const double xU = w[0] * ux + Uxp[t], yU = w[1] * uy + Uyp[u], zU = w[2] * uz + Uzp[v];
    const double xW = s[0] * wx + Wxr[t], yW = s[1] * wy + Wyr[u], zW = s[2] * wz + Wzr[v];
    // Each 2 Q + R bracket enters twice, with a minus on the diagonal and a plus off it: 2 Q1 + R1
    // multiplies Dy in block 0 and Dx in block 3. A change to one use must be made in the other.
    const double Q1 = x * (wy * zU - uy * zW), Q2 = x * (yU * wz - yW * uz);
    const double Q3 = y * (zU * wx - zW * ux), Q4 = y * (wz * xU - uz * xW);
    const double Q5 = z * (xU * wy - xW * uy), Q6 = z * (wx * yU - ux * yW);
    const double R1 = (uy - wy) * z * x, R2 = (uz - wz) * x * y, R3 = (ux - wx) * y * z;
    // C1, C2 and C3 are the y, z and x components of the U, W cross product times the shifted
    // factor of that axis. Each enters two off-diagonal blocks with opposite signs.
    const double C1 = yT * (uz * wx - wz * ux), C2 = zT * (ux * wy - wx * uy);
    const double C3 = xT * (uy * wz - wy * uz);
    const double zx = z * x, xy = x * y, yz = y * z;
    double* o = out + k;
    // With w = s all the D terms drop out, and this block is just Sy zx + Sz xy.
    o[0 * n] += Sy * zx + Sz * xy - (2.0 * Q1 + R1) * Dy - (2.0 * Q2 + R2) * Dz;
    o[4 * n] += Sz * xy + Sx * yz - (2.0 * Q3 + R3) * Dx - (2.0 * Q4 + R2) * Dz;
    o[8 * n] += Sx * yz + Sy * zx - (2.0 * Q5 + R1) * Dy - (2.0 * Q6 + R3) * Dx;
    // Off the diagonal, the block number is the axis of P plus 3 times the axis of G: Py with Gx
    // is block 1, Px with Gy block 3.
    o[1 * n] += -Py * Gx * z - 2.0 * C1 * Dz + (2.0 * Q3 + R3) * Dy;
    o[2 * n] += -Gx * Pz * y + 2.0 * C2 * Dy + (2.0 * Q6 + R3) * Dz;
    o[3 * n] += -Px * Gy * z + 2.0 * C3 * Dz + (2.0 * Q1 + R1) * Dx;
    o[5 * n] += -Pz * Gy * x - 2.0 * C2 * Dx + (2.0 * Q5 + R1) * Dz;
    o[6 * n] += -Px * Gz * y - 2.0 * C3 * Dy + (2.0 * Q2 + R2) * Dx;
    o[7 * n] += -Py * Gz * x + 2.0 * C1 * Dx + (2.0 * Q4 + R2) * Dy;
  });
  // The common factor is applied once to the finished sums, which works because the output held
  // only zeros at the start.
  vec_scale(out, 9 * n, 0.25);
}

} // namespace talvero
