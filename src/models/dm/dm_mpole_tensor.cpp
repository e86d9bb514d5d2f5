// Multipole interaction blocks from the Cartesian derivatives of 1/r.
#include "models/dm/dm_mpole_tensor.hpp"

#include <cmath>

namespace talvero {

namespace {

// Table offsets of the Cartesian monomials of each rank, in the order
// 1; x y z; xx yy zz xy xz yz; xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz.
constexpr int kOffsets0[1] = {0};
constexpr int kOffsets1[3] = {1, 9, 81};
constexpr int kOffsets2[6] = {2, 18, 162, 10, 82, 90};
constexpr int kOffsets3[10] = {3, 27, 243, 11, 83, 19, 99, 163, 171, 91};
constexpr const int* kOffsets[4] = {kOffsets0, kOffsets1, kOffsets2, kOffsets3};
// The ten derivative components: value, x y z, xx yy zz xy xz yz.
constexpr int kComponent[10] = {0, 1, 9, 81, 2, 18, 162, 10, 82, 90};

constexpr int ncart(int l) { return (l + 1) * (l + 2) / 2; }

void sph0(double* out, const double* c, int) { out[0] = c[0]; }

void sph1(double* out, const double* c, int s) {
  const double k = std::sqrt(3.0);
  out[0] = k * c[2];
  out[s] = k * c[0];
  out[2 * s] = k * c[1];
}

// c: xx yy zz xy xz yz.
void sph2(double* out, const double* c, int s) {
  const double r5 = std::sqrt(5.0), r15 = std::sqrt(15.0);
  out[0] = r5 * (c[2] - 0.5 * (c[0] + c[1]));
  out[s] = r15 * c[4];
  out[2 * s] = r15 * c[5];
  out[3 * s] = 0.5 * r15 * (c[0] - c[1]);
  out[4 * s] = r15 * c[3];
}

// c: xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz.
void sph3(double* out, const double* c, int s) {
  const double r7 = std::sqrt(7.0), r42 = std::sqrt(42.0), r105 = std::sqrt(105.0),
               r70 = std::sqrt(70.0);
  out[0] = r7 * c[2] - 1.5 * r7 * (c[4] + c[6]);
  out[s] = 0.25 * r42 * (4 * c[7] - c[0] - c[5]);
  out[2 * s] = 0.25 * r42 * (4 * c[8] - c[3] - c[1]);
  out[3 * s] = 0.5 * r105 * (c[4] - c[6]);
  out[4 * s] = r105 * c[9];
  out[5 * s] = 0.25 * r70 * (c[0] - 3 * c[5]);
  out[6 * s] = 0.25 * r70 * (3 * c[3] - c[1]);
}

using sph_fn = void (*)(double*, const double*, int);
constexpr sph_fn kSph[4] = {sph0, sph1, sph2, sph3};

} // namespace

void dm_inverse_r_powers(double* q, int n, double r2) {
  q[0] = 1 / std::sqrt(r2);
  for (int k = 0; k < n; ++k) q[k + 1] = q[k] * -(2.0 * k + 1) / r2;
}

// Builds R^(n)(t, u, v) in place from the highest auxiliary order down:
// step k turns the entries of total order below k (auxiliary order
// L - k + 1) into those of order up to k (auxiliary order L - k), visiting
// high orders first so that every source is still unchanged when read.
void dm_cart_deriv_table(double* tab, const double* q, const double* R, int L) {
  tab[0] = q[L];
  for (int k = 1; k <= L; ++k) {
    for (int s = k; s >= 1; --s)
      for (int v = 0; v <= s; ++v)
        for (int u = 0; u + v <= s; ++u) {
          const int t = s - u - v;
          const int at = t + 9 * u + 81 * v;
          double x;
          if (t > 0)
            x = (t > 1 ? (t - 1) * tab[at - 2] : 0.0) + R[0] * tab[at - 1];
          else if (u > 0)
            x = (u > 1 ? (u - 1) * tab[at - 18] : 0.0) + R[1] * tab[at - 9];
          else
            x = (v > 1 ? (v - 1) * tab[at - 162] : 0.0) + R[2] * tab[at - 81];
          tab[at] = x;
        }
    tab[0] = q[L - k];
  }
}

void dm_sph_from_table(int l, double* out, const double* src, const int* offsets, int stride) {
  double c[10];
  for (int i = 0; i < ncart(l); ++i) c[i] = src[offsets[i]];
  kSph[l](out, c, stride);
}

void dm_sph_from_row(int l, double* out, const double* src, int stride) {
  kSph[l](out, src, stride);
}

void dm_tensor_block(double* out, const double* tab, int la, int lb, int c) {
  const int na = 2 * la + 1, nb = 2 * lb + 1, ncb = ncart(lb);
  double mid[7 * 10];
  const double* base = tab + kComponent[c];
  for (int i = 0; i < ncb; ++i)
    dm_sph_from_table(la, mid + i, base + kOffsets[lb][i], kOffsets[la], ncb);
  for (int m = 0; m < na; ++m) dm_sph_from_row(lb, out + m, mid + m * ncb, na);
  if (lb % 2 == 1)
    for (int e = 0; e < na * nb; ++e) out[e] = -out[e];
}

void dm_mpole_tensor(double* out, const double* R, int la, int lb, int nderiv) {
  const int L = la + lb + nderiv;
  const double f = 1 / (R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  double q[9];
  q[0] = std::sqrt(f);
  for (int k = 1; k <= L; ++k) q[k] = q[k - 1] * -(2.0 * k - 1) * f;
  double tab[DM_CART_TABLE];
  dm_cart_deriv_table(tab, q, R, L);
  const int S = (2 * la + 1) * (2 * lb + 1);
  dm_tensor_block(out, tab, la, lb, 0);
  if (nderiv < 1) return;
  for (int c = 1; c <= 3; ++c) dm_tensor_block(out + c * S, tab, la, lb, c);
  if (nderiv < 2) return;
  constexpr int kSecond[6] = {4, 7, 5, 8, 9, 6};
  for (int b = 0; b < 6; ++b) dm_tensor_block(out + (4 + b) * S, tab, la, lb, kSecond[b]);
}

} // namespace talvero
