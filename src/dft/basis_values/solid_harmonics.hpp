// Real solid harmonics S(l, i) = sqrt(4 pi) r^l Y(l, i) of orders 0 to 9 at
// one point, with Cartesian derivatives up to third order.
//
// Component (l, i) sits at position l^2 + i (i = 0: m = 0; 2m-1: cos m phi;
// 2m: sin m phi; no Condon-Shortley phase) and occupies B consecutive
// entries: value; d/dx, d/dy, d/dz (B >= 4); xx, yy, zz, xy, xz, yz
// (B >= 10); xxx, yyy, zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz (B = 20).
//
// Workspace: Cartesian monomials by slot. Slots 1, 2, 3 hold x, y, z (the
// caller's input); a call writes the monomials of degrees 2 to L = min(lmax, 9)
// into slots 4 ... (L+1)(L+2)(L+3)/6 - 1 in the system's Cartesian component
// order. The output receives exactly B (L+1)^2 entries.
#pragma once

namespace talvero {

void bfg_solid_harmonics(double* out, double* work, int lmax);    // B = 1
void bfg_solid_harmonics_d1(double* out, double* work, int lmax); // B = 4
void bfg_solid_harmonics_d2(double* out, double* work, int lmax); // B = 10
void bfg_solid_harmonics_d3(double* out, double* work, int lmax); // B = 20

// The same at the BFG_BLOCK points (x[p], y[p], z[p]) of a block, with
// derivatives to `order` (0 to 3, B = 1, 4, 10, 20): entry e of the
// harmonics of point p at out[e BFG_BLOCK + p], B (L+1)^2 entries; the
// values of every point equal those of the single-point routines. work
// holds 220 BFG_BLOCK doubles (the monomials of the points).
void bfg_solid_harmonics_block(double* out, double* work, const double* x, const double* y,
                               const double* z, int lmax, int order);

} // namespace talvero
