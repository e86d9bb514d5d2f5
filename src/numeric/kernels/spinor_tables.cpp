// Spinor coupling tables (built once per process) and the transformations of
// spinor-pair blocks into spin components over real harmonics.
#include "numeric/kernels/spinor_tables.hpp"

#include "numeric/kernels/complex_vector.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kMaxL = 9;
// This must grow with kMaxL: T_alpha and T_beta together take 2 (2l+1)(4l+2) elements, which for l
// = 9 is 2 * 19 * 38 = 1444 and fills the row exactly.
constexpr int kBlock = 38 * 38; // complex elements per l: (4*9+2)^2

double tables[kMaxL + 1][2 * kBlock];
bool tables_built = false;

// Adds x*P_m (minus = false) or x*M_m (minus = true) into column kappa of the
// (2l+1)-row table T: m = 0 is h_0; m >= 1 is (h_{2m-1} +- i h_{2m})/sqrt(2).
void put_harmonic(double* T, int rows, int kappa, int m, double x, bool minus) {
  double* col = T + 2 * i64{kappa} * rows;
  if (m == 0) {
    col[0] = x;
    return;
  }
  const double y = x / std::sqrt(2.0);
  // Only the real part of row 2m-1 and the imaginary part of row 2m are written, for m = 1 the
  // doubles 2 and 5 of the column. The other parts rely on the table having been cleared.
  col[2 * (2 * m - 1)] = y;
  col[2 * (2 * m) + 1] = minus ? -y : y;
}

void build_tables() {
  tables_built = false;
  for (int l = 0; l <= kMaxL; ++l) {
    double* Ta = tables[l];
    const int rows = 2 * l + 1;
    double* Tb = Ta + 2 * i64{rows} * (4 * l + 2);
    for (int q = 0; q < 2 * kBlock; ++q) Ta[q] = 0.0;
    const double two_n = 2.0 * (2 * l + 1);
    for (int t = 0; t <= l; ++t) {
      const int k = 2 * t + 1;
      // a_k = sqrt((2l+1-k) / (2(2l+1))), c_k = sqrt((2l+1+k) / (2(2l+1))).
      const double a = std::sqrt((2 * l + 1 - k) / two_n);
      // a^2 + c^2 = 1 keeps each column normalised: l = 1 gives a = sqrt(2/6), c = sqrt(4/6) at t
      // = 0 and a = 0, c = 1 at t = 1.
      const double c = std::sqrt((2 * l + 1 + k) / two_n);
      // The columns of both j share the same two harmonics, weighted (-a, c) here and (c, a)
      // below, or (a, c) and (c, -a) for the partner column, so they are orthogonal. At t = l the
      // harmonic m = l + 1 would lie past the last row.
      if (t < l) { // j = l - 1/2, m_j = +-k/2
        put_harmonic(Ta, rows, 2 * t, t, -a, false);
        put_harmonic(Tb, rows, 2 * t, t + 1, c, false);
        put_harmonic(Tb, rows, 2 * t + 1, t, a, true);
        put_harmonic(Ta, rows, 2 * t + 1, t + 1, c, true);
      }
      // j = l + 1/2 (a = 0 for t = l)
      put_harmonic(Ta, rows, 2 * l + 2 * t, t, c, false);
      put_harmonic(Tb, rows, 2 * l + 2 * t + 1, t, c, true);
      if (t < l) {
        put_harmonic(Tb, rows, 2 * l + 2 * t, t + 1, a, false);
        put_harmonic(Ta, rows, 2 * l + 2 * t + 1, t + 1, -a, true);
      }
    }
  }
  tables_built = true;
}

// The two terms of a spin component: factor * Y_{s1 s2}, spins 0 = alpha,
// 1 = beta. Components s, z, x, y:
//   s = Y_aa + Y_bb, z = i(Y_bb - Y_aa), x = i(Y_ab + Y_ba), y = Y_ba - Y_ab.
struct spin_term {
  int s1, s2;
  double fr, fi;
};
// The row order must match the out[4] arrays of both transformations, with s first because it is
// the one formed when out_z is null.
constexpr spin_term kComponents[4][2] = {
    {{0, 0, 1.0, 0.0}, {1, 1, 1.0, 0.0}},
    {{1, 1, 0.0, 1.0}, {0, 0, 0.0, -1.0}},
    {{0, 1, 0.0, 1.0}, {1, 0, 0.0, 1.0}},
    {{1, 0, 1.0, 0.0}, {0, 1, -1.0, 0.0}},
};

struct shell_tables {
  const double* T[2];
};

// Callers keep l within 0..9; beyond that both pointers are null and nothing here stops them from
// being used.
shell_tables tables_of(int l) {
  shell_tables t{};
  spf_spin_orbit_tables(&t.T[0], &t.T[1], l);
  return t;
}

} // namespace

void spf_spin_orbit_tables(const double** out_alpha, const double** out_beta, int l) {
  if (!tables_built) build_tables();
  if (l < 0 || l > kMaxL) {
    *out_alpha = nullptr;
    *out_beta = nullptr;
    return;
  }
  const int rows = 2 * l + 1;
  *out_alpha = tables[l];
  *out_beta = tables[l] + 2 * i64{rows} * (4 * l + 2);
}

void spf_spinor_block_to_pauli(const double* in, double* out_s, double* out_z, double* out_x,
                               double* out_y, int la, int lb, int count) {
  if (count < 1) return;
  const int ga = 2 * la + 1, gb = 2 * lb + 1, na = 4 * la + 2, nb = 4 * lb + 2;
  const shell_tables ta = tables_of(la), tb = tables_of(lb);
  const i64 spinor = i64{na} * nb, result = i64{ga} * gb, inter = i64{ga} * nb;
  // 16 bytes per complex element: P and Q hold a spinor block each, R and T a result each, W the
  // half-transformed ga x nb product. For la = 1, lb = 0 that is 16 * (24 + 6 + 6) = 576 bytes.
  auto* work = static_cast<double*>(mem(nullptr, 16 * (2 * spinor + 2 * result + inter), 1));
  double* P = work;
  double* Q = P + 2 * spinor;
  double* R = Q + 2 * spinor;
  double* T = R + 2 * result;
  double* W = T + 2 * result;
  double* out[4] = {out_s, out_z, out_x, out_y};
  const int ncomp = out_z ? 4 : 1;
  auto* src = const_cast<double*>(in); // read only (dir 1)

  // Y = sum of the component's two terms for the spinor block X.
  auto combine = [&](int comp, const double* X, double* Y) {
    for (int term = 0; term < 2; ++term) {
      const spin_term& s = kComponents[comp][term];
      mat_cmult_small(ta.T[s.s1], X, W, ga, na, nb, 1.0, 0.0, 0.0);
      // The first term overwrites Y and the second adds to it, since R and T are reused for each
      // component.
      mat_cmult_conj_right(W, tb.T[s.s2], Y, ga, nb, gb, s.fr, s.fi, term == 0 ? 0.0 : 1.0);
    }
  };

  for (int i = 0; i < count; ++i) {
    // Gathers one block from its strided layout: element e of P_i is complex value 2i + 2 count e,
    // so count = 3, i = 1, e = 2 reads value 14, and Q_i has 15.
    mat_cblock_copy(src, P, 2 * count, 0, 1, 2 * i, 0, 1, static_cast<int>(spinor), 1);
    mat_cblock_copy(src, Q, 2 * count, 0, 1, 2 * i + 1, 0, 1, static_cast<int>(spinor), 1);
    for (int comp = 0; comp < ncomp; ++comp) {
      combine(comp, P, R);
      combine(comp, Q, T);
      // The conjugate is taken of the finished component; conjugating Q beforehand would differ,
      // as the tables and factors are complex too.
      vec_conj(T, static_cast<int>(result));
      double* o = out[comp];
      for (i64 e = 0; e < result; ++e) {
        o[2 * (i + e * count)] = R[2 * e] + T[2 * e];
        o[2 * (i + e * count) + 1] = R[2 * e + 1] + T[2 * e + 1];
      }
    }
  }
  mem(work, 0, -1);
}

void spf_spinor_bra_to_pauli(const double* in, double* out_s, double* out_z, double* out_x,
                             double* out_y, int lr, int lt, int count) {
  if (in == nullptr || count < 1) return;
  const int gr = 2 * lr + 1, gt = 2 * lt + 1, nr = 4 * lr + 2, nt = 4 * lt + 2;
  const shell_tables tr = tables_of(lr), tt = tables_of(lt);
  const i64 block = i64{nr} * nt, result = i64{gr} * gt;
  auto* W = static_cast<double*>(mem(nullptr, 16 * i64{gr} * nt, 1));
  double* out[4] = {out_s, out_z, out_x, out_y};
  const int ncomp = out_z ? 4 : 1;
  for (i64 i = 0; i < count; ++i) {
    const double* X = in + 2 * i * block;
    for (int comp = 0; comp < ncomp; ++comp) {
      // The output is real, so its offset lacks the factor 2 that the complex input needs.
      double* C = out[comp] + i * result;
      for (int term = 0; term < 2; ++term) {
        const spin_term& s = kComponents[comp][term];
        mat_cmult_small(tr.T[s.s1], X, W, gr, nr, nt, 1.0, 0.0, 0.0);
        mat_cmult_real_part(W, tt.T[s.s2], C, gr, nt, gt, s.fr, s.fi, term == 0 ? 0.0 : 1.0);
      }
    }
  }
  mem(W, 0, -1);
}

void spf_spinor_integrals_to_real(const double* in, double* const* out, int lr, int lt, int la,
                                  int lb) {
  const i64 w = i64{4 * lr + 2} * (4 * lt + 2);
  const i64 gab = i64{2 * la + 1} * (2 * lb + 1);
  const int ncomp = out[4] ? 4 : 1;
  auto* K = static_cast<double*>(mem(nullptr, 16 * ncomp * w * gab, 1));
  double* ket[4] = {K, nullptr, nullptr, nullptr};
  // The entries stay null when only s is wanted, which makes the ket stage skip z, x and y.
  if (ncomp == 4)
    for (int c = 1; c < 4; ++c) ket[c] = K + 2 * c * w * gab;
  // Each bra spinor pair acts as one index i here. As i runs fastest in the output, ket[c] comes
  // out as gab consecutive blocks of w complex values, just the layout the bra stage reads.
  spf_spinor_block_to_pauli(in, ket[0], ket[1], ket[2], ket[3], la, lb, static_cast<int>(w));
  for (int c = 0; c < ncomp; ++c)
    spf_spinor_bra_to_pauli(ket[c], out[4 * c], out[4 * c + 1], out[4 * c + 2], out[4 * c + 3], lr,
                            lt, static_cast<int>(gab));
  mem(K, 0, -1);
}

} // namespace talvero
