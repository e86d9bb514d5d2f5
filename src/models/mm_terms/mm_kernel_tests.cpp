/*
 * Writes tables of the site-pair kernel, checks a three-body function against finite differences,
 * prints the lookup tables of Cartesian powers and evaluates a polynomial switching form. These
 * are four independent groups that share no state. The finite-difference check calls the
 * plane-normal function once for its analytic derivatives, then twice per displaced coordinate,
 * and reports the largest mismatch. That function multiplies a radial factor by a quadratic form
 * in the cross product and builds its derivatives by the product rule.
 */
#include "models/mm_terms/mm_kernel_tests.hpp"

#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "runtime/output_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Packed position q of a symmetric 3 x 3 block stands for the pair (a, b) with a <= b: q = 3 gives
// (0, 2), the xz entry.
constexpr int pack_a_kernel_tests[6] = {0, 0, 1, 0, 1, 2};
constexpr int pack_b_kernel_tests[6] = {0, 1, 1, 2, 2, 2};

// Quadratic forms Y_m(n) = n^T Q_m n of the five rank-2 harmonics.
void harmonic_forms(double Q[5][3][3]) {
  // The matrices are symmetric and traceless. An off-diagonal coefficient is halved because the
  // form meets it twice: entries 0.5 s15 at (0, 2) and (2, 0) add up to s15 x z.
  const double s45 = 1.0 / std::sqrt(45.0), s15 = 1.0 / std::sqrt(15.0);
  for (int m = 0; m < 5; ++m)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Q[m][i][j] = 0.0;
  Q[0][0][0] = Q[0][1][1] = -0.5 * s45;
  Q[0][2][2] = s45;
  Q[1][0][2] = Q[1][2][0] = 0.5 * s15;
  Q[2][1][2] = Q[2][2][1] = 0.5 * s15;
  Q[3][0][0] = 0.5 * s15;
  Q[3][1][1] = -0.5 * s15;
  Q[4][0][1] = Q[4][1][0] = 0.5 * s15;
}

// (1 + b t) e^(-b t) with its first two derivatives in t.
void radial_side(double* r, double b, double t) {
  const double x = std::exp(-b * t);
  r[0] = (1.0 + b * t) * x;
  // The terms linear in b cancel in the first derivative, so the function is flat at t = 0, with
  // value 1 and curvature -b^2.
  r[1] = -b * b * t * x;
  r[2] = b * b * (b * t - 1.0) * x;
}

double levi_civita(int i, int j, int k) {
  if (i == j || j == k || i == k) return 0.0;
  // With three distinct indices, j following i cyclically means an even permutation: (0, 1, 2)
  // gives 1, (1, 0, 2) gives -1.
  return ((j - i + 3) % 3 == 1) ? 1.0 : -1.0;
}

} // namespace

void mm_write_pair_block_table(const char* format, int kind, int n, double a, double o, double r0,
                               double x_max) {
  // Room for the largest value block, 7 x 7 at l1 = l2 = 3; derivatives are not requested below.
  std::vector<double> block(49);
  const double A[3] = {0.0, 0.0, 0.0};
  for (int l2 = 0; l2 <= 3; ++l2)
    for (int l1 = 0; l1 <= 3; ++l1) {
      char name[512];
      std::snprintf(name, sizeof name, format, l1, l2, kind);
      OutputFile file(name, " table file '%s'?");
      std::FILE* f = file.stream();
      std::fprintf(f, "# na=%d a=%8.6lf o=%8.6lf r0=%8.6lf\n", kind, a, o, r0);
      // Starting at j = 1 keeps the two sites apart. With n = 4 and x_max = 8 the distances are 2,
      // 4, 6 and 8.
      for (int j = 1; j <= n; ++j) {
        const double r = j * x_max / n;
        const double B[3] = {0.0, 0.0, r};
        mm_site_pair_block(block.data(), A, B, kind, l1, l2, a, o, r0, 0);
        std::fprintf(f, "%12.8lf", r);
        // The block has 2 l1 + 1 rows and is stored by columns, so index 4 (l1 + 1) m is row 2m,
        // column 2m. For l1 = 1 and m = 1 this is 8 = 2 + 3 * 2. The bound on m keeps both indices
        // inside the block.
        for (int m = 0; m <= std::min(l1, l2); ++m)
          std::fprintf(f, " %12.8lf", block[4 * (l1 + 1) * m]);
        std::fprintf(f, "\n");
      }
      file.close();
    }
}

void mm_write_pair_block_tables(int n, double x_max) {
  struct set {
    const char* format;
    int kind;
    double a, o;
  };
  // The name suffixes hold ten times a and o, so that sets of the same kind go to different files.
  // A set produces 16 files, one per (l1, l2).
  static const set sets[17] = {
      {"test_v%d%d_n%d", 0, 2, 2},          {"test_v%d%d_n%d_a15", 1, 1.5, 2},
      {"test_v%d%d_n%d_a20", 1, 2, 2},      {"test_v%d%d_n%d_a30", 1, 3, 2},
      {"test_v%d%d_n%d_a15", 2, 1.5, 2},    {"test_v%d%d_n%d_a20", 2, 2, 2},
      {"test_v%d%d_n%d_a30", 2, 3, 2},      {"test_v%d%d_n%d_a15o15", 3, 1.5, 1.5},
      {"test_v%d%d_n%d_a20o15", 3, 2, 1.5}, {"test_v%d%d_n%d_a30o15", 3, 3, 1.5},
      {"test_v%d%d_n%d_a15o20", 3, 1.5, 2}, {"test_v%d%d_n%d_a20o20", 3, 2, 2},
      {"test_v%d%d_n%d_a30o20", 3, 3, 2},   {"test_v%d%d_n%d_a15o30", 3, 1.5, 3},
      {"test_v%d%d_n%d_a20o30", 3, 2, 3},   {"test_v%d%d_n%d_a30o30", 3, 3, 3},
      {"test_v%d%d_n%d", 4, 2, 2},
  };
  for (const set& s : sets) mm_write_pair_block_table(s.format, s.kind, n, s.a, s.o, 8.0, x_max);
}

void mm_plane_normal_harmonics(double* value, double* dA, double* dB, double* dAA, double* dAB,
                               double* dBB, double b, double c, double d, double e, const double* A,
                               const double* B, const double* M) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) u[k] = A[k] - M[k], v[k] = B[k] - M[k];
  const double f = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double g = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The normal is not scaled to unit length, so the values also grow with the square of |u x v|.
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  // Nu[i][j] = dn_i/du_j, Nv[i][k] = dn_i/dv_k.
  double Nu[3][3], Nv[3][3];
  // The normal is linear in u and in v, so these Jacobians are just the other vector contracted
  // with the permutation symbol.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Nu[i][j] = Nv[i][j] = 0.0;
      for (int k = 0; k < 3; ++k) {
        Nu[i][j] += levi_civita(i, j, k) * v[k];
        Nv[i][j] += levi_civita(i, k, j) * u[k];
      }
    }
  double rf[3], rg[3];
  // The radial factor is a product of one function of f and one of g, so its mixed derivatives are
  // products of one-sided ones.
  radial_side(rf, b, f - d);
  radial_side(rg, c, g - e);
  const double R = rf[0] * rg[0];
  double eu[3], ev[3], RA[3], RB[3];
  for (int k = 0; k < 3; ++k) {
    // Both A and B must differ from M, or the division by the length fails.
    eu[k] = u[k] / f, ev[k] = v[k] / g;
    RA[k] = rf[1] * rg[0] * eu[k];
    RB[k] = rf[0] * rg[1] * ev[k];
  }
  double Q[5][3][3];
  harmonic_forms(Q);
  for (int m = 0; m < 5; ++m) {
    double Qn[3];
    double W = 0.0;
    for (int i = 0; i < 3; ++i) {
      // Q is symmetric, so the derivative of W = n . Q n is 2 Qn . dn; Qn is kept for the first
      // derivatives and the mixed second ones.
      Qn[i] = Q[m][i][0] * n[0] + Q[m][i][1] * n[1] + Q[m][i][2] * n[2];
      W += n[i] * Qn[i];
    }
    if (value) value[m] = R * W;
    double WA[3], WB[3];
    for (int j = 0; j < 3; ++j) {
      WA[j] = WB[j] = 0.0;
      for (int i = 0; i < 3; ++i) WA[j] += 2.0 * Qn[i] * Nu[i][j], WB[j] += 2.0 * Qn[i] * Nv[i][j];
    }
    if (dA)
      for (int j = 0; j < 3; ++j) dA[3 * m + j] = RA[j] * W + R * WA[j];
    if (dB)
      for (int j = 0; j < 3; ++j) dB[3 * m + j] = RB[j] * W + R * WB[j];
    // Second derivatives of W = n^T Q n: 2 N^T Q N, plus the bilinear
    // cross part 2 Qn_i eps_ijk for (A_j, B_k).
    auto quad = [&](const double(*X)[3], const double(*Y)[3], int j, int l) {
      double s = 0.0;
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) s += X[i][j] * Q[m][i][k] * Y[k][l];
      return 2.0 * s;
    };
    // Two derivatives on the same side need no term in the second derivative of n, which vanishes
    // because n is linear in u and in v.
    if (dAA || dBB)
      for (int q = 0; q < 6; ++q) {
        const int i = pack_a_kernel_tests[q], j = pack_b_kernel_tests[q];
        const double dij = i == j ? 1.0 : 0.0;
        if (dAA) {
          // Second derivative of a function of a length: the curvature acts along the unit vector,
          // slope / f across it.
          const double Rij = rg[0] * (rf[2] * eu[i] * eu[j] + rf[1] * (dij - eu[i] * eu[j]) / f);
          dAA[6 * m + q] = Rij * W + RA[i] * WA[j] + WA[i] * RA[j] + R * quad(Nu, Nu, i, j);
        }
        if (dBB) {
          const double Rij = rf[0] * (rg[2] * ev[i] * ev[j] + rg[1] * (dij - ev[i] * ev[j]) / g);
          dBB[6 * m + q] = Rij * W + RB[i] * WB[j] + WB[i] * RB[j] + R * quad(Nv, Nv, i, j);
        }
      }
    if (dAB)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          double Wij = quad(Nu, Nv, i, j);
          // The mixed derivative of n_k by u_i and v_j is the permutation symbol itself, which
          // adds this term to the quadratic part.
          for (int k = 0; k < 3; ++k) Wij += 2.0 * Qn[k] * levi_civita(k, i, j);
          const double Rij = rf[1] * rg[1] * eu[i] * ev[j];
          // A mixed block is not symmetric in i and j, so its nine elements are stored in full.
          dAB[9 * m + i + 3 * j] = Rij * W + RA[i] * WB[j] + WA[i] * RB[j] + R * Wij;
        }
  }
}

mm_fd_deviation mm_check_plane_normal_harmonics(const double* A, const double* B, const double* M,
                                                double b, double c, double d, double e) {
  double dA[15], dB[15], dAA[30], dAB[45], dBB[30];
  mm_plane_normal_harmonics(nullptr, dA, dB, dAA, dAB, dBB, b, c, d, e, A, B, M);
  const double h = 1e-5;
  double max1 = 0.0, max2 = 0.0;
  for (int side = 0; side < 2; ++side)
    for (int k = 0; k < 3; ++k) {
      double vp[5], vm[5], ap[15], am[15], bp[15], bm[15];
      // Fresh copies per coordinate keep rounding from an earlier displacement out of the next
      // one.
      double a2[3] = {A[0], A[1], A[2]}, b2[3] = {B[0], B[1], B[2]};
      double* x = side == 0 ? a2 : b2;
      x[k] += h;
      mm_plane_normal_harmonics(vp, ap, bp, nullptr, nullptr, nullptr, b, c, d, e, a2, b2, M);
      // From x + h to x - h, hence a step of 2h.
      x[k] -= 2.0 * h;
      mm_plane_normal_harmonics(vm, am, bm, nullptr, nullptr, nullptr, b, c, d, e, a2, b2, M);
      // The factor 1 / (2h) of the central difference, about 50000 for h = 1e-5.
      const double s = 49999.99999999999;
      for (int m = 0; m < 5; ++m) {
        const double an = side == 0 ? dA[3 * m + k] : dB[3 * m + k];
        max1 = std::max(max1, std::fabs((vp[m] - vm[m]) * s - an));
        for (int j = 0; j < 3; ++j) {
          // Packed index of an unordered pair: j = 2, k = 0 gives 0 + 2 * 3 / 2 = 3, the xz entry.
          const int lo = std::min(j, k), hi = std::max(j, k), q = lo + hi * (hi + 1) / 2;
          // d/dx_k of dV/dA_j and of dV/dB_j.
          const double hA = side == 0 ? dAA[6 * m + q] : dAB[9 * m + j + 3 * k];
          // In dAB the A index runs fastest, so the displaced coordinate k comes first when A
          // moves and is multiplied by 3 when B moves.
          const double hB = side == 0 ? dAB[9 * m + k + 3 * j] : dBB[6 * m + q];
          max2 = std::max(max2, std::fabs((ap[3 * m + j] - am[3 * m + j]) * s - hA));
          max2 = std::max(max2, std::fabs((bp[3 * m + j] - bm[3 * m + j]) * s - hB));
        }
      }
    }
  std::printf("max1=%5.0e\n", max1);
  std::printf("max2=%5.0e\n", max2);
  return {max1, max2};
}

void mm_print_cart_power_tables(int L) {
  if (L < 0) return;
  // Counts the exponent triples of total degree 0 to top: L = 1 gives top = 2 and 3 * 4 * 5 / 6 =
  // 10, that is 1 + 3 + 6.
  const int top = L + 1, n = (top + 1) * (top + 2) * (top + 3) / 6;
  const int base = 2 * L + 3, ibase = L + 2;
  std::vector<int> list(3 * n), code(n), table(ibase * ibase * ibase);
  spf_cart_powers_list(list.data(), top);
  spf_cart_powers_encode(code.data(), list.data(), base, top);
  spf_cart_powers_index(table.data(), list.data(), ibase, top);
  auto raised = [&](int i, int axis) {
    // Valid for triples up to rank L, whose raised exponents stay below ibase. For L = 1, ibase is
    // 3, and raising (0, 0, 1) in x reads table entry 1 + 9 = 10.
    int p[3] = {list[3 * i], list[3 * i + 1], list[3 * i + 2]};
    ++p[axis];
    return table[p[0] + ibase * p[1] + ibase * ibase * p[2]];
  };
  for (int i = 0; i < n; ++i) {
    const int l = list[3 * i] + list[3 * i + 1] + list[3 * i + 2];
    std::printf("l=%d i=%2d lx=%d,%d,%d kx=%3d", l, i, list[3 * i], list[3 * i + 1],
                list[3 * i + 2], code[i]);
    if (l <= L)
      std::printf(" i1=%2d,%2d,%2d\n", raised(i, 0), raised(i, 1), raised(i, 2));
    else
      std::printf("\n");
  }
}

void mm_poly_switch(double* out, int kind, double x, double c, double d, double e) {
  if (kind == 0) {
    out[0] = c, out[1] = 0.0, out[2] = 0.0;
  } else if (kind == 1) {
    out[0] = c * (1.0 - x / d), out[1] = -c / d, out[2] = 0.0;
  } else {
    // d must not be 0, and for a non-integer e, x must not exceed d, as the power of a negative
    // base is undefined. With c = 2, d = 4, e = 2 and x = 1, h is 0.75 and the results are 1.125,
    // -0.75 and 0.25.
    const double h = 1.0 - x / d;
    out[0] = c * std::pow(h, e);
    out[1] = -e * c * std::pow(h, e - 1.0) / d;
    out[2] = e * (e - 1.0) * c * std::pow(h, e - 2.0) / (d * d);
  }
}

} // namespace talvero
