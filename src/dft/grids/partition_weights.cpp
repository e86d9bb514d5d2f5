// Cell-step partition weights and their nuclear derivatives.
#include "dft/grids/partition_weights.hpp"

#include "numeric/kernels/damping_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

// Divides space among atoms: each atom's product of pairwise cell values s = 0.5 - 0.5 f(mu), with
// mu = (r_A - r_B)/R, is divided by the sum Z of these products to give its weight at a point.
// Nuclear derivatives come from the chain rule through mu, s, the products and Z, with the point
// held fixed. The check functions at the end print the differences between these derivatives and
// central differences. Larger work arrays are taken from the memory stack and released before
// return. Atoms of a pair must not coincide, because R is a divisor.
constexpr double kFloor = 1e-15; // clamp of pair values divided by

// The smooth step tanh(sqrt(3) x / (1 - x^2)) and its first two derivatives.
void smooth_step(double* f, double* f1, double* f2, double x) {
  double d[3];
  spf_smooth_step2(d, x);
  *f = d[0];
  *f1 = d[1];
  *f2 = d[2];
}

// Step f(mu) with df/dmu and d2f/dmu2.
void step(double* f, double* f1, double* f2, double mu, int k) {
  // A negative k selects the tanh step; otherwise the cubic 1.5x - 0.5x^3 is applied k times, so k
  // = 0 leaves f = mu.
  if (k < 0) {
    smooth_step(f, f1, f2, mu);
    return;
  }
  double x = mu, d1 = 1.0, d2 = 0.0;
  for (int j = 0; j < k; ++j) {
    // Chain rule for one more cubic: d2 needs the old d1, and both need the old x, so the update
    // order matters. For mu = 0.5 and k = 1 this gives f2 = -1.5, f1 = 1.125 and f = 0.6875.
    const double p1 = 1.5 - 1.5 * x * x, p2 = -3.0 * x;
    d2 = p2 * d1 * d1 + p1 * d2;
    d1 = p1 * d1;
    x = 1.5 * x - 0.5 * x * x * x;
  }
  *f = x;
  *f1 = d1;
  *f2 = d2;
}

// Must follow the same recursion as step, since the gradient code combines values from here with
// derivatives from there.
inline double step_value(double mu, int k) {
  if (k < 0) {
    double f, f1, f2;
    smooth_step(&f, &f1, &f2, mu);
    return f;
  }
  double x = mu;
  for (int j = 0; j < k; ++j) x = 1.5 * x - 0.5 * x * x * x;
  return x;
}

inline double dist(const double* u, const double* v) {
  const double dx = u[0] - v[0], dy = u[1] - v[1], dz = u[2] - v[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline double cell_value(const double* p, const double* A, const double* B, int k) {
  // The triangle inequality keeps mu within -1 and 1. With the cubic steps the cell value is 1 at
  // A, 0.5 on the midplane and 0 at B.
  const double mu = (dist(p, A) - dist(p, B)) / dist(A, B);
  return 0.5 - 0.5 * step_value(mu, k);
}

// Geometry of a pair: unit vectors a = (A - p)/r_A, b = (B - p)/r_B,
// e = (A - B)/R (a or b zero at a nucleus), mu and 1/R.
struct PairGeometry {
  double a[3], b[3], e[3];
  double ira, irb, iR, mu;
};

PairGeometry pair_geometry(const double* p, const double* A, const double* B) {
  PairGeometry g;
  const double rA = dist(p, A), rB = dist(p, B), R = dist(A, B);
  // A point on a nucleus has no direction to it; the zero inverse makes the unit vector zero
  // instead of 0/0. R has no such guard, so A and B must be distinct.
  g.ira = rA > 0.0 ? 1.0 / rA : 0.0;
  g.irb = rB > 0.0 ? 1.0 / rB : 0.0;
  g.iR = 1.0 / R;
  g.mu = (rA - rB) / R;
  for (int c = 0; c < 3; ++c) {
    // Here a is the gradient of r_A with respect to A, b that of r_B with respect to B, and e that
    // of R with respect to A (-e for B). The derivative formulas rest on these signs.
    g.a[c] = (A[c] - p[c]) * g.ira;
    g.b[c] = (B[c] - p[c]) * g.irb;
    g.e[c] = (A[c] - B[c]) * g.iR;
  }
  return g;
}

// Position in a packed lower triangle stored by rows; the arguments may come in either order, so
// tri(2, 1) and tri(1, 2) are both 4.
inline std::int64_t tri(std::int64_t i, std::int64_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Products P_i of the pair values over j != i by the shared pair loop.
void pair_products(double* P, const double* p, const double* atoms, int k, int n) {
  // The step is odd in mu, so s(mu_ij) = 1 - s(mu_ji) and one evaluation serves both atoms of a
  // pair. A lone atom keeps the empty product 1.
  for (int i = 0; i < n; ++i) P[i] = 1.0;
  for (int i = 1; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const double s = cell_value(p, atoms + 3 * j, atoms + 3 * i, k);
      P[j] *= s;
      P[i] *= 1.0 - s;
    }
  }
}

// Unclamped products evaluated atom by atom, their sum Z, and w = P_A / Z.
double direct_weight(double* Z, const double* p, const double* atoms, int k, int A, int n) {
  // Visits each ordered pair, twice the evaluations of pair_products, but needs no array. Z is
  // handed back because the gradient divides by it.
  double sum = 0.0, PA = 0.0;
  for (int i = 0; i < n; ++i) {
    double P = 1.0;
    for (int j = 0; j < n; ++j)
      if (j != i) P *= cell_value(p, atoms + 3 * i, atoms + 3 * j, k);
    sum += P;
    if (i == A) PA = P;
  }
  *Z = sum;
  return PA / sum;
}

// The size is given in doubles and turned into bytes in 64 bits. Callers release the block with
// mem(pointer, 0, -1).
void* take(std::int64_t doubles) {
  return mem(nullptr, doubles * static_cast<std::int64_t>(sizeof(double)), 1);
}

} // namespace

void grid_cell_function(double* s, const double* p, const double* A, const double* B, int k) {
  *s = cell_value(p, A, B, k);
}

void grid_cell_function_d1(double* s, double* dA, double* dB, const double* p, const double* A,
                           const double* B, int k) {
  const PairGeometry g = pair_geometry(p, A, B);
  double f, f1, f2;
  step(&f, &f1, &f2, g.mu, k);
  *s = 0.5 - 0.5 * f;
  const double s1 = -0.5 * f1;
  for (int c = 0; c < 3; ++c) {
    // The derivative of mu by A is (a - mu e)/R and by B is (mu e - b)/R; s1 = ds/dmu turns them
    // into derivatives of s. The two do not cancel: their sum is minus the derivative by the
    // point.
    dA[c] = s1 * (g.a[c] - g.mu * g.e[c]) * g.iR;
    dB[c] = s1 * (g.mu * g.e[c] - g.b[c]) * g.iR;
  }
}

void grid_cell_function_d2(double* s, double* dA, double* dB, double* dAA, double* dAB, double* dBB,
                           const double* p, const double* A, const double* B, int k) {
  const PairGeometry g = pair_geometry(p, A, B);
  double f, f1, f2;
  step(&f, &f1, &f2, g.mu, k);
  *s = 0.5 - 0.5 * f;
  const double s1 = -0.5 * f1, s2 = -0.5 * f2;
  double mA[3], mB[3];
  for (int c = 0; c < 3; ++c) {
    // The first derivatives of mu are kept apart from s1, because the second derivatives need
    // their outer products scaled by s2.
    mA[c] = (g.a[c] - g.mu * g.e[c]) * g.iR;
    mB[c] = (g.mu * g.e[c] - g.b[c]) * g.iR;
    dA[c] = s1 * mA[c];
    dB[c] = s1 * mB[c];
  }
  // Second derivatives of mu (p fixed).
  const double iR2 = g.iR * g.iR, mu = g.mu;
  // q counts the packed lower triangle in the order 00, 10, 11, 20, 21, 22, which the symmetric AA
  // and BB blocks use.
  int q = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j, ++q) {
      const double d = i == j ? 1.0 : 0.0;
      // This part comes from differentiating 1/R twice and is the same for AA and BB; the mixed
      // block takes it with the opposite sign.
      const double common = -mu * d * iR2 + 3.0 * mu * g.e[i] * g.e[j] * iR2;
      const double hAA =
          (d - g.a[i] * g.a[j]) * g.ira * g.iR - (g.a[i] * g.e[j] + g.a[j] * g.e[i]) * iR2 + common;
      const double hBB = -(d - g.b[i] * g.b[j]) * g.irb * g.iR -
                         (g.b[i] * g.e[j] + g.b[j] * g.e[i]) * iR2 + common;
      dAA[q] = s2 * mA[i] * mA[j] + s1 * hAA;
      dBB[q] = s2 * mB[i] * mB[j] + s1 * hBB;
    }
  }
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const double d = i == j ? 1.0 : 0.0;
      const double hAB = (g.a[i] * g.e[j] + g.b[j] * g.e[i]) * iR2 + mu * d * iR2 -
                         3.0 * mu * g.e[i] * g.e[j] * iR2;
      // The mixed block is not symmetric, so all nine elements are stored, with the component of A
      // running fastest.
      dAB[i + 3 * j] = s2 * mA[i] * mB[j] + s1 * hAB;
    }
  }
}

void grid_atom_partition_weights(double* w, const double* p, const double* atoms, int k, int n) {
  // Without atoms w is left untouched; a single atom owns the whole point.
  if (n < 1) return;
  if (n == 1) {
    w[0] = 1.0;
    return;
  }
  pair_products(w, p, atoms, k, n);
  double Z = 0.0;
  for (int i = 0; i < n; ++i) Z += w[i];
  const double iZ = 1.0 / Z;
  for (int i = 0; i < n; ++i) w[i] *= iZ;
}

double grid_partition_weight(double* w, const double* p, const double* atoms, int k, int A, int n) {
  double Z;
  *w = direct_weight(&Z, p, atoms, k, A, n);
  return *w;
}

// Computes the weights of all n atoms with three cubic steps and returns the one of A, so calling
// it for each atom in turn repeats the pair work.
double grid_partition_weight_k3(const double* atoms, const double* p, int A, int n) {
  auto* P = static_cast<double*>(take(n));
  grid_atom_partition_weights(P, p, atoms, 3, n);
  const double w = P[A];
  mem(P, 0, -1);
  return w;
}

void grid_partition_weight_d1(double* w, double* gp, double* g, const double* p,
                              const double* atoms, int k, int A, int n) {
  double Z;
  const double wa = direct_weight(&Z, p, atoms, k, A, n);
  *w = wa;
  for (int c = 0; c < 3 * n; ++c) g[c] = 0.0;
  for (int B = 0; B < n; ++B) {
    // Derivative of w = P_A/Z with respect to P_B. With Z = 1 and w = 0.75 it is 0.25 for A itself
    // and -0.75 for another atom.
    const double cB = ((B == A ? 1.0 : 0.0) - wa) / Z;
    const double* RB = atoms + 3 * B;
    double Pc = 1.0; // product of the clamped pair values
    for (int j = 0; j < n; ++j)
      if (j != B) Pc *= std::max(cell_value(p, RB, atoms + 3 * j, k), kFloor);
    for (int j = 0; j < n; ++j) {
      if (j == B) continue;
      double s, dB[3], dj[3];
      grid_cell_function_d1(&s, dB, dj, p, RB, atoms + 3 * j, k);
      // Dividing the clamped product by one clamped factor leaves the product of the others. Even
      // for s = 0 the floor cancels, so the term survives without a division by zero.
      const double f = cB * (Pc / std::max(s, kFloor));
      for (int c = 0; c < 3; ++c) {
        g[3 * B + c] += f * dB[c];
        g[3 * j + c] += f * dj[c];
      }
    }
  }
  if (gp != nullptr) {
    // Moving the point and all atoms together leaves w unchanged, so the point gradient is minus
    // the sum of the atom gradients.
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int a = 0; a < n; ++a) sum += g[3 * a + c];
      gp[c] = -sum;
    }
  }
}

void grid_partition_weight_d1_atoms(double* w, double* g, const double* p, const double* atoms,
                                    int k, int A, int n) {
  grid_partition_weight_d1(w, nullptr, g, p, atoms, k, A, n);
}

void grid_partition_weight_d2(double* w, double* g, double* H, const double* p, const double* atoms,
                              int k, int A, int n) {
  const std::int64_t m = 3 * static_cast<std::int64_t>(n);
  const std::int64_t nn = static_cast<std::int64_t>(n) * n;
  // One block holds P (n), dP and T (3n^2 each), S (n^2) and G (3n^2), together n + 10n^2 doubles,
  // or 42 for two atoms.
  auto* P = static_cast<double*>(take(n + 10 * nn));
  double* dP = P + n;      // n x 3n: gradient of every P_B
  double* T = dP + 3 * nn; // n x 3n: sum over j of d_ij dP_j
  double* S = T + 3 * nn;  // n x n: clamped s(mu_Bj)
  double* G = S + nn;      // n x n x 3: d s(mu_Bj) / dB

  pair_products(P, p, atoms, k, n);
  double Z = 0.0;
  for (int i = 0; i < n; ++i) Z += P[i];
  const double wa = P[A] / Z;
  *w = wa;
  for (std::int64_t c = 0; c < m; ++c) g[c] = 0.0;
  for (std::int64_t c = 0; c < m * (m + 1) / 2; ++c) H[c] = 0.0;
  for (std::int64_t c = 0; c < 3 * nn; ++c) dP[c] = 0.0;
  // The same derivative of w by P_B as in the gradient routine; it needs the final wa and Z, so
  // the products must be complete first.
  auto coef = [&](int B) { return ((B == A ? 1.0 : 0.0) - wa) / Z; };

  // Single-factor terms, pair by pair.
  for (int l = 1; l < n; ++l) {
    for (int mm = 0; mm < l; ++mm) {
      double s, dA[3], dB[3], dAA[6], dAB[9], dBB[6];
      // One call serves both directions of the pair: s belongs to the product of mm and 1 - s to
      // that of l, which is why the gradient stored for l changes sign.
      grid_cell_function_d2(&s, dA, dB, dAA, dAB, dBB, p, atoms + 3 * mm, atoms + 3 * l, k);
      const double sml = std::max(s, kFloor), slm = std::max(1.0 - s, kFloor);
      S[mm * n + l] = sml;
      S[l * n + mm] = slm;
      for (int c = 0; c < 3; ++c) {
        G[3 * (mm * n + l) + c] = dA[c];
        G[3 * (l * n + mm) + c] = -dB[c];
      }
      // u and v are the derivatives of P_mm and P_l by the shared s: each product with this factor
      // taken out, negative for l because its factor is 1 - s.
      const double u = P[mm] / sml, v = -P[l] / slm;
      const double cc = coef(mm) * u + coef(l) * v;
      for (int c = 0; c < 3; ++c) {
        g[3 * mm + c] += cc * dA[c];
        g[3 * l + c] += cc * dB[c];
        dP[mm * m + 3 * mm + c] += u * dA[c];
        dP[mm * m + 3 * l + c] += u * dB[c];
        dP[l * m + 3 * mm + c] += v * dA[c];
        dP[l * m + 3 * l + c] += v * dB[c];
      }
      int q = 0;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j, ++q) {
          H[tri(3 * mm + i, 3 * mm + j)] += cc * dAA[q];
          H[tri(3 * l + i, 3 * l + j)] += cc * dBB[q];
        }
      }
      // Since l > mm, each mixed element lies below the diagonal and is added once, with B's
      // component as the row.
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) H[tri(3 * l + j, 3 * mm + i)] += cc * dAB[i + 3 * j];
    }
  }

  // Cross-factor terms: c_B P_B / (s'_Bj s'_Bk) (g_Bj g_Bk^T + g_Bk g_Bj^T)
  // over the unordered pairs j < k of the other atoms, where g_Bj holds
  // d s(mu_Bj)/dB at B and -d s(mu_jB)/dj at j.
  for (int B = 0; B < n; ++B) {
    // These terms need two different partners of B, so two atoms give none. The loops grow as n^3,
    // the steepest cost here beside the normalisation sum.
    const double cP = coef(B) * P[B];
    for (int j = 0; j < n; ++j) {
      if (j == B) continue;
      for (int kk = j + 1; kk < n; ++kk) {
        if (kk == B) continue;
        const double f = cP / (S[B * n + j] * S[B * n + kk]);
        const int ua[2] = {B, j}, va[2] = {B, kk};
        const double* uv[2] = {G + 3 * (B * n + j), G + 3 * (j * n + B)};
        const double* vv[2] = {G + 3 * (B * n + kk), G + 3 * (kk * n + B)};
        // Moving j changes s(mu_Bj) by minus the stored gradient of s(mu_jB), hence the sign -1
        // for the second entry.
        const double us[2] = {1.0, -1.0};
        for (int x = 0; x < 2; ++x) {
          for (int y = 0; y < 2; ++y) {
            const double fxy = f * us[x] * us[y];
            for (int c = 0; c < 3; ++c) {
              for (int d = 0; d < 3; ++d) {
                const std::int64_t r = 3 * ua[x] + c, t = 3 * va[y] + d;
                const double val = fxy * uv[x][c] * vv[y][d];
                // Off the diagonal, (r, t) and (t, r) are visited separately and fold onto one
                // packed element, giving both halves of the symmetric sum. A diagonal element is
                // visited once and must be doubled.
                H[tri(r, t)] += r == t ? 2.0 * val : val;
              }
            }
          }
        }
      }
    }
  }

  // Normalisation terms: sum over i, j of d_ij dP_i dP_j^T.
  const double iZ2 = 1.0 / (Z * Z);
  for (int i = 0; i < n; ++i) {
    double* Ti = T + i * m;
    for (std::int64_t c = 0; c < m; ++c) Ti[c] = 0.0;
    for (int j = 0; j < n; ++j) {
      // Second derivative of P_A/Z by P_i and P_j. With A = 0, w = 0.75 and Z = 1 it is -0.5 for
      // (0,0), 0.5 for (0,1) and 1.5 for (1,1).
      const double dij = (2.0 * wa - (i == A ? 1.0 : 0.0) - (j == A ? 1.0 : 0.0)) * iZ2;
      const double* dPj = dP + j * m;
      // Summing over j first leaves a single sum over i for each Hessian element below, instead of
      // a double one.
      for (std::int64_t c = 0; c < m; ++c) Ti[c] += dij * dPj[c];
    }
  }
  for (std::int64_t r = 0; r < m; ++r) {
    for (std::int64_t c = 0; c <= r; ++c) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += dP[i * m + r] * T[i * m + c];
      H[r * (r + 1) / 2 + c] += sum;
    }
  }
  // P is the start of the whole block, so this also releases dP, T, S and G.
  mem(P, 0, -1);
}

void grid_check_partition_weight_d1(const double* p, const double* atoms, int k, int A, int n) {
  const int m = 3 * n;
  auto* g = static_cast<double*>(take(2 * m));
  double* x = g + m;
  for (int c = 0; c < m; ++c) x[c] = atoms[c];
  double w, wp, wm;
  grid_partition_weight_d1(&w, nullptr, g, p, x, k, A, n);
  double gmax = 0.0, dmax = 0.0;
  for (int c = 0; c < m; ++c) {
    x[c] = atoms[c] + 0.001;
    grid_partition_weight(&wp, p, x, k, A, n);
    x[c] = atoms[c] - 0.001;
    grid_partition_weight(&wm, p, x, k, A, n);
    // Restores the coordinate from the untouched input, so no rounding error is carried into the
    // next displacement.
    x[c] = atoms[c];
    gmax = std::max(gmax, std::fabs(g[c]));
    dmax = std::max(dmax, std::fabs(g[c] - (wp - wm) / 0.002));
  }
  // Prints the largest gradient component and, in brackets, the largest deviation from the central
  // difference.
  std::printf("g=%10.8lf (%10.8lf)\n", gmax, dmax);
  std::fflush(stdout);
  mem(g, 0, -1);
}

void grid_check_partition_weight_d2(const double* p, const double* atoms, int k, int A, int n) {
  const std::int64_t m = 3 * static_cast<std::int64_t>(n);
  auto* g = static_cast<double*>(take(5 * m + m * (m + 1) / 2));
  double* gp = g + m;
  double* gm = gp + m;
  double* row = gm + m;
  double* x = row + m;
  double* H = x + m;
  for (std::int64_t c = 0; c < m; ++c) x[c] = atoms[c];
  double w, wp, wm;
  grid_partition_weight_d2(&w, g, H, p, x, k, A, n);
  std::printf("f=%12.8lf\n", w);
  std::printf("g:\n");
  out_print_matrix(g, 1, static_cast<int>(m), 0);
  std::printf("H:\n");
  out_print_matrix(H, static_cast<int>(m), 0, 0);
  for (std::int64_t i = 0; i < m; ++i) {
    x[i] = atoms[i] + 1e-4;
    grid_partition_weight_d1_atoms(&wp, gp, p, x, k, A, n);
    x[i] = atoms[i] - 1e-4;
    grid_partition_weight_d1_atoms(&wm, gm, p, x, k, A, n);
    x[i] = atoms[i];
    // The factor 5000 is 1/(2 x 1e-4). The row compares the Hessian with differences of analytic
    // gradients, so an error in the gradient routine shows up here too.
    for (std::int64_t j = 0; j < m; ++j) row[j] = H[tri(j, i)] - (gp[j] - gm[j]) * 5000.0;
    std::printf("g(%2d)=%12.8lf dg=%12.8lf dh=", static_cast<int>(i + 1), g[i],
                g[i] - (wp - wm) * 5000.0);
    out_print_matrix(row, 1, static_cast<int>(m), 0);
  }
  std::fflush(stdout);
  mem(g, 0, -1);
}

void grid_check_cell_function_d1(const double* p, const double* A, const double* B, int k) {
  double s, g[6], d[6], X[6] = {A[0], A[1], A[2], B[0], B[1], B[2]};
  grid_cell_function_d1(&s, g, g + 3, p, A, B, k);
  for (int c = 0; c < 6; ++c) {
    double sp, sm;
    X[c] += 1e-4;
    grid_cell_function(&sp, p, X, X + 3, k);
    // Steps from +1e-4 straight to -1e-4 about the starting value.
    X[c] -= 2e-4;
    grid_cell_function(&sm, p, X, X + 3, k);
    X[c] = c < 3 ? A[c] : B[c - 3];
    d[c] = g[c] - (sp - sm) / 2e-4;
  }
  std::printf("g:");
  out_print_matrix(g, 1, 6, 0);
  std::printf("d:");
  out_print_matrix(d, 1, 6, 0);
}

namespace {

// Gradient (6) and packed Hessian (21) of s over (A, B).
void cell_hessian6(double* s, double* g, double* h, const double* p, const double* X, int k) {
  double dAA[6], dAB[9], dBB[6];
  // X holds A in its first three places and B in the last three. Packed rows 0 to 2 are thus the
  // AA block, and later rows hold AB elements followed by BB; for example row 4, column 3 reads
  // dBB[1] and row 4, column 1 reads dAB[4].
  grid_cell_function_d2(s, g, g + 3, dAA, dAB, dBB, p, X, X + 3, k);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j <= i; ++j) {
      double v;
      if (i < 3)
        v = dAA[i * (i + 1) / 2 + j];
      else if (j >= 3)
        v = dBB[(i - 3) * (i - 2) / 2 + j - 3];
      else
        v = dAB[j + 3 * (i - 3)];
      h[i * (i + 1) / 2 + j] = v;
    }
  }
}

} // namespace

void grid_check_cell_function_d2(const double* p, const double* A, const double* B, int k) {
  double s, g[6], h[21], X[6] = {A[0], A[1], A[2], B[0], B[1], B[2]};
  cell_hessian6(&s, g, h, p, X, k);
  std::printf("g:");
  out_print_matrix(g, 1, 6, 0);
  std::printf("h:\n");
  out_print_matrix(h, 6, 0, 0);
  double dg[6], dh[21], gp[6], gm[6], hx[21];
  for (int c = 0; c < 6; ++c) {
    double sp, sm;
    X[c] += 1e-4;
    // The Hessians at the displaced points go to hx and are not used; the values and gradients are
    // what the differences need.
    cell_hessian6(&sp, gp, hx, p, X, k);
    X[c] -= 2e-4;
    cell_hessian6(&sm, gm, hx, p, X, k);
    X[c] = c < 3 ? A[c] : B[c - 3];
    dg[c] = g[c] - (sp - sm) / 2e-4;
    // Displacing coordinate c tests column c from the diagonal down, so the six passes fill each
    // of the 21 packed elements once.
    for (int i = c; i < 6; ++i)
      dh[i * (i + 1) / 2 + c] = h[i * (i + 1) / 2 + c] - (gp[i] - gm[i]) / 2e-4;
  }
  std::printf("dg: max=%5.0e\n", vec_max_abs(dg, 6));
  out_print_matrix(dg, 1, 6, 0);
  std::printf("dh: max=%5.0e\n", vec_max_abs(dh, 21));
  out_print_matrix(dh, 6, 0, 0);
}

} // namespace talvero
