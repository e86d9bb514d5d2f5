// Coulomb interaction tensors (Hermite recursion of McMurchie-Davidson type)
// and the spherical and Cartesian interaction blocks built on them.
#include "models/mm0/mm0_tensors.hpp"

#include <array>
#include <cmath>

namespace talvero {

const int mm0_cart_index[35] = {
    0,                                                                   // 1
    1,   9,   81,                                                        // x y z
    2,   18,  162, 10,  82,  90,                                         // order 2
    3,   27,  243, 11,  83,  19,  99,  163, 171, 91,                     // order 3
    4,   36,  324, 12,  84,  28,  108, 244, 252, 20, 164, 180, 92, 100, 172}; // order 4
const int mm0_cart_odd[35] = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr int kMaxOrder = 8;
constexpr int kStride = 9;
constexpr int kStride2 = 81;

// One step of the recursion into the standard layout:
// T[idx] = R[axis] T[s1] + coef T[s2], where s1 and s2 lower the power along
// the axis by one and two (coef = power - 1; s2 = 0 where coef is 0).
struct TensorStep {
  int idx, axis, s1, s2;
  double coef;
};

constexpr int kSteps = [] {
  int n = 0;
  for (int t = 1; t <= kMaxOrder; ++t) n += (t + 1) * (t + 2) / 2;
  return n;
}();

struct StepTable {
  std::array<TensorStep, kSteps> step{};
  std::array<int, kMaxOrder + 2> start{}; // first step of order t; start[t] for t = 1..8
};

// All components of orders 1..8 with the highest orders first, so that a
// level of the recursion can be written in place: a target of order t reads
// orders t-1 and t-2 of the previous level, which are overwritten later.
constexpr StepTable make_steps() {
  StepTable table{};
  int e = 0;
  for (int t = kMaxOrder; t >= 1; --t) {
    table.start[t] = e;
    for (int c = 0; c <= t; ++c)
      for (int b = 0; b <= t - c; ++b) {
        const int a = t - b - c;
        TensorStep& s = table.step[e++];
        s.idx = a + kStride * b + kStride2 * c;
        int axis = 0, power = a, stride = 1;
        if (c > 0) {
          axis = 2, power = c, stride = kStride2;
        } else if (b > 0) {
          axis = 1, power = b, stride = kStride;
        }
        s.axis = axis;
        s.s1 = s.idx - stride;
        s.s2 = power > 1 ? s.idx - 2 * stride : 0;
        s.coef = power > 1 ? power - 1 : 0;
      }
  }
  table.start[kMaxOrder + 1] = 0;
  return table;
}

constexpr StepTable kTable = make_steps();

// Sparse real solid-harmonic combinations: per (l, m) up to three terms of
// (position in the order-l component list, coefficient).
struct Combination {
  int n;
  int comp[3];
  double coef[3];
};

constexpr double kS3 = 1.732050807568877;
constexpr double kS5h = 1.118033988749895;
constexpr double kS5 = 2.23606797749979;
constexpr double kS15 = 3.872983346207417;
constexpr double kS15h = 1.936491673103709;
constexpr double kS7 = 2.64575131106459;
constexpr double kS7x3h = 3.968626966596886;
constexpr double kS42q = 1.620185174601965;
constexpr double kS42 = 6.480740698407861;
constexpr double kS105h = 5.1234753829798;
constexpr double kS105 = 10.2469507659596;
constexpr double kS70q = 2.091650066335189;
constexpr double kS70x3q = 6.274950199005566;

// Component positions: order 2 xx0 yy1 zz2 xy3 xz4 yz5; order 3 xxx0 yyy1
// zzz2 xxy3 xxz4 xyy5 yyz6 xzz7 yzz8 xyz9.
constexpr Combination kSpherical[4][7] = {
    {{1, {0, 0, 0}, {1.0, 0, 0}}},
    {{1, {2, 0, 0}, {kS3, 0, 0}}, {1, {0, 0, 0}, {kS3, 0, 0}}, {1, {1, 0, 0}, {kS3, 0, 0}}},
    {{3, {2, 0, 1}, {kS5, -kS5h, -kS5h}},
     {1, {4, 0, 0}, {kS15, 0, 0}},
     {1, {5, 0, 0}, {kS15, 0, 0}},
     {2, {0, 1, 0}, {kS15h, -kS15h, 0}},
     {1, {3, 0, 0}, {kS15, 0, 0}}},
    {{3, {2, 4, 6}, {kS7, -kS7x3h, -kS7x3h}},
     {3, {7, 0, 5}, {kS42, -kS42q, -kS42q}},
     {3, {8, 1, 3}, {kS42, -kS42q, -kS42q}},
     {2, {4, 6, 0}, {kS105h, -kS105h, 0}},
     {1, {9, 0, 0}, {kS105, 0, 0}},
     {2, {0, 5, 0}, {kS70q, -kS70x3q, 0}},
     {2, {3, 1, 0}, {kS70x3q, -kS70q, 0}}},
};

// Standard-layout offset of derivative component k (0 value, 1..3 x y z,
// 4..9 xx yy zz xy xz yz) and its order.
constexpr int kDerivOffset[10] = {0, 1, 9, 81, 2, 18, 162, 10, 82, 90};
constexpr int kDerivOrder[10] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 2};
// Component k of each derivative block slot (value, x, y, z, xx, xy, yy, xz, yz, zz).
constexpr int kSlotComponent[10] = {0, 1, 2, 3, 4, 7, 5, 8, 9, 6};

constexpr int block_count(int d) { return d <= 0 ? 1 : (d == 1 ? 4 : 10); }

// T[729]: the Coulomb tensor at R up to order lA + lB + d (d < 0: no
// derivatives).
void interaction_tensor(double* T, const double* R, int lA, int lB, int d) {
  const int L = lA + lB + (d < 0 ? 0 : d);
  double series[kMaxOrder + 1];
  mm0_coulomb_radial_series(series, L, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  mm0_coulomb_tensor(T, series, R, L);
}

} // namespace

void mm0_coulomb_radial_series(double* out, int N, double r2) {
  const double inv = 1.0 / r2;
  out[0] = std::sqrt(inv);
  for (int n = 1; n <= N; ++n) out[n] = out[n - 1] * (-(2 * n - 1)) * inv;
}

void mm0_coulomb_tensor(double* T, const double* series, const double* R, int L) {
  T[0] = series[L];
  const int end = kSteps;
  for (int k = 0; k < L; ++k) {
    for (int e = kTable.start[k + 1]; e < end; ++e) {
      const TensorStep& s = kTable.step[e];
      T[s.idx] = R[s.axis] * T[s.s1] + s.coef * T[s.s2];
    }
    T[0] = series[L - k - 1];
  }
}

void mm0_coulomb_tensor_strided(double* T, const double* series, const double* R, int s,
                                int L) {
  const int s2 = s * s;
  T[0] = series[L];
  for (int k = 0; k < L; ++k) {
    for (int t = k + 1; t >= 1; --t)
      for (int c = 0; c <= t; ++c)
        for (int b = 0; b <= t - c; ++b) {
          const int a = t - b - c;
          const int idx = a + s * b + s2 * c;
          double v;
          if (c > 0) {
            v = R[2] * T[idx - s2];
            if (c > 1) v += (c - 1) * T[idx - 2 * s2];
          } else if (b > 0) {
            v = R[1] * T[idx - s];
            if (b > 1) v += (b - 1) * T[idx - 2 * s];
          } else {
            v = R[0] * T[idx - 1];
            if (a > 1) v += (a - 1) * T[idx - 2];
          }
          T[idx] = v;
        }
    T[0] = series[L - k - 1];
  }
}

void mm0_spherical_block_from_tensor(double* out, const double* T, int lA, int lB, int k) {
  const int nA = 2 * lA + 1, nB = 2 * lB + 1;
  const int cB = (lB + 1) * (lB + 2) / 2;
  const int* idxA = mm0_cart_index + mm0_cart_count(lA - 1);
  const int* idxB = mm0_cart_index + mm0_cart_count(lB - 1);
  const double* Tk = T + kDerivOffset[k];
  double work[7][10];
  for (int b = 0; b < cB; ++b) {
    const double* Tb = Tk + idxB[b];
    for (int mA = 0; mA < nA; ++mA) {
      const Combination& s = kSpherical[lA][mA];
      double v = 0.0;
      for (int t = 0; t < s.n; ++t) v += s.coef[t] * Tb[idxA[s.comp[t]]];
      work[mA][b] = v;
    }
  }
  const double sign = (lB & 1) ? -1.0 : 1.0;
  for (int mB = 0; mB < nB; ++mB) {
    const Combination& s = kSpherical[lB][mB];
    for (int mA = 0; mA < nA; ++mA) {
      double v = 0.0;
      for (int t = 0; t < s.n; ++t) v += s.coef[t] * work[mA][s.comp[t]];
      out[mA + nA * mB] = sign * v;
    }
  }
}

void mm0_multipole_interaction_block(double* out, const double* R, int lA, int lB, int d) {
  double T[729];
  interaction_tensor(T, R, lA, lB, d);
  const int size = (2 * lA + 1) * (2 * lB + 1);
  for (int slot = 0; slot < block_count(d); ++slot)
    mm0_spherical_block_from_tensor(out + slot * size, T, lA, lB, kSlotComponent[slot]);
}

void mm0_cartesian_block_from_tensor(double* out, const double* T, int La, int Lb, int k) {
  const int nA = mm0_cart_count(La), nB = mm0_cart_count(Lb);
  const double* Tk = T + kDerivOffset[k];
  for (int j = 0; j < nB; ++j) {
    const double sign = mm0_cart_odd[j] ? -1.0 : 1.0;
    const double* Tj = Tk + mm0_cart_index[j];
    double* col = out + nA * j;
    for (int i = 0; i < nA; ++i) col[i] = sign * Tj[mm0_cart_index[i]];
  }
}

void mm0_cartesian_interaction_block(double* out, const double* R, int La, int Lb, int d) {
  double T[729];
  interaction_tensor(T, R, La, Lb, d);
  const int size = mm0_cart_count(La) * mm0_cart_count(Lb);
  for (int slot = 0; slot < block_count(d); ++slot)
    mm0_cartesian_block_from_tensor(out + slot * size, T, La, Lb, kSlotComponent[slot]);
}

void mm0_inverse_distance_derivs(double* out, const double* rA, const double* rB, int d) {
  const double x = rA[0] - rB[0], y = rA[1] - rB[1], z = rA[2] - rB[2];
  const double r2 = x * x + y * y + z * z;
  const double ri = 1.0 / std::sqrt(r2);
  out[0] = ri;
  if (d < 1) return;
  const double ri3 = ri / r2;
  out[1] = -x * ri3;
  out[2] = -y * ri3;
  out[3] = -z * ri3;
  if (d < 2) return;
  const double ri5 = 3.0 * ri3 / r2;
  out[4] = ri5 * x * x - ri3;
  out[5] = ri5 * x * y;
  out[6] = ri5 * y * y - ri3;
  out[7] = ri5 * x * z;
  out[8] = ri5 * y * z;
  out[9] = ri5 * z * z - ri3;
}

namespace {

// The source sums of one moment order count: NM = n(Lm) terms per output.
template <int NM, bool SourceSign>
void potential_kernel(double* out, const double* T, const double* M, int nOut) {
  for (int k = 0; k < nOut; ++k) {
    const double* Tk = T + mm0_cart_index[k];
    double v = 0.0;
    for (int j = 0; j < NM; ++j) {
      const double t = Tk[mm0_cart_index[j]] * M[j];
      v += (SourceSign && mm0_cart_odd[j]) ? -t : t;
    }
    out[k] += (!SourceSign && mm0_cart_odd[k]) ? -v : v;
  }
}

using PotentialKernel = void (*)(double*, const double*, const double*, int);
constexpr PotentialKernel kSourceSign[4] = {
    potential_kernel<1, true>, potential_kernel<4, true>, potential_kernel<10, true>,
    potential_kernel<20, true>};
constexpr PotentialKernel kOutputSign[4] = {
    potential_kernel<1, false>, potential_kernel<4, false>, potential_kernel<10, false>,
    potential_kernel<20, false>};

} // namespace

void mm0_multipole_potential_derivs(double* out, const double* T, const double* M, int La,
                                    int Lm, int mode) {
  const PotentialKernel* table = mode >= 0 ? kSourceSign : kOutputSign;
  table[Lm](out, T, M, mm0_cart_count(La));
}

void mm0_tensor_contract_pairs(double* out, const double* M, const double* T,
                               const int* offsets, int La, int Lb) {
  const int nA = mm0_cart_count(La), nB = mm0_cart_count(Lb);
  int i = 0;
  if (nA & 1) {
    double s0 = 0.0, s1 = 0.0;
    const double* Ti = T + offsets[0];
    for (int j = 0; j < nB; ++j) {
      const double t = Ti[offsets[j]];
      s0 += t * M[2 * j];
      s1 += t * M[2 * j + 1];
    }
    out[0] = s0;
    out[1] = s1;
    i = 1;
  }
  for (; i < nA; i += 2) {
    double a0 = 0.0, a1 = 0.0, b0 = 0.0, b1 = 0.0;
    const double* Ta = T + offsets[i];
    const double* Tb = T + offsets[i + 1];
    for (int j = 0; j < nB; ++j) {
      const double m0 = M[2 * j], m1 = M[2 * j + 1];
      const double ta = Ta[offsets[j]], tb = Tb[offsets[j]];
      a0 += ta * m0;
      a1 += ta * m1;
      b0 += tb * m0;
      b1 += tb * m1;
    }
    out[2 * i] = a0;
    out[2 * i + 1] = a1;
    out[2 * i + 2] = b0;
    out[2 * i + 3] = b1;
  }
}

} // namespace talvero
