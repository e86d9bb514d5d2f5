// Point-multipole interactions between atoms.
#include "models/qm_large/qm_multipole_potentials.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "models/mm0/mm0_damped_blocks.hpp"
#include "models/mm0/mm0_tensors.hpp"
#include "models/qm_kernels/qm_block_movers.hpp"
#include "models/qm_large/qm_point_potentials.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int LMAX = 3;
// The sum 1 + 3 + 6 + 10 over the orders 0..3; it bounds the Cartesian work vectors and, squared,
// one interaction tensor.
constexpr int NC = 20;         // Cartesian components of orders 0..3
constexpr int NS = 16;         // spherical components of orders 0..3
constexpr int BLOCK = NC * NC;

int cart_count(int l) { return mm0_cart_count(l); }
int sph_count(int l) { return (l + 1) * (l + 1); }
// Offset of degree j in a Cartesian vector, equal to the number of components below it: 0, 1, 4,
// 10 for j = 0..3.
int cart_start(int j) { return j * (j + 1) * (j + 2) / 6; }

[[noreturn]] void stop(const char* text) {
  std::printf("\n QM model: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// Orders index fixed buffers, so a bad one must stop the run before any tensor is built. A
// negative order is refused too; an atom in a partner list therefore needs at least a charge slot.
void check_order(int l, int atom) {
  if (l < 0 || l > LMAX) {
    char text[120];
    std::snprintf(text, sizeof text, "multipole order %d of atom %d is outside 0..3", l, atom + 1);
    stop(text);
  }
}

// Partners are zero-based in the list and printed from 1. The test has to come before e is used to
// index the positions and orders.
void check_entry(int e, int i, int N) {
  if (e < 0 || e >= N) {
    char text[120];
    std::snprintf(text, sizeof text, "partner %d of atom %d is not an atom", e + 1, i + 1);
    stop(text);
  }
}

// y[p] += sum_q T(p, q) x[q] (T with nr rows, column-major).
void mat_vec_add(double* y, const double* T, const double* x, int nr, int nc) {
  // Running over columns outside follows the storage of T. The result is added, so callers that
  // need the plain product zero y first.
  for (int q = 0; q < nc; ++q) {
    const double xq = x[q];
    for (int p = 0; p < nr; ++p) y[p] += T[p + nr * q] * xq;
  }
}

// y[q] += sum_p T(p, q) x[p].
void mat_t_vec_add(double* y, const double* T, const double* x, int nr, int nc) {
  for (int q = 0; q < nc; ++q) {
    double s = 0.0;
    for (int p = 0; p < nr; ++p) s += T[p + nr * q] * x[p];
    y[q] += s;
  }
}

// S(l; m, a): the spherical component m of order l as a combination of the
// Cartesian components a of degree l, read from the force field's
// spherical block builder applied to unit tensors. Row-major per l:
// (2l+1) rows of (l+1)(l+2)/2.
struct sph_cart_tables {
  std::array<std::array<double, 7 * 10>, LMAX + 1> S{};
  sph_cart_tables() {
    // The tensor buffer is cleared for each component so that exactly one element is 1; the output
    // is then column a of S.
    double T[729], out[7];
    for (int l = 0; l <= LMAX; ++l) {
      const int nd = (l + 1) * (l + 2) / 2;
      for (int a = 0; a < nd; ++a) {
        for (double& t : T) t = 0.0;
        T[mm0_cart_index[cart_start(l) + a]] = 1.0;
        mm0_spherical_block_from_tensor(out, T, l, 0, 0);
        for (int m = 0; m < 2 * l + 1; ++m) S[static_cast<std::size_t>(l)][static_cast<std::size_t>(m * nd + a)] = out[m];
      }
    }
  }
};

const sph_cart_tables& tables() {
  // Built at the first call and kept for the rest of the run; the language guarantees one
  // initialization even when threads arrive together.
  static const sph_cart_tables t;
  return t;
}

// Cartesian form c (degrees 0..l) of the spherical vector s.
void sph_to_cart(double* c, const double* s, int l) {
  const sph_cart_tables& t = tables();
  for (int j = 0; j <= l; ++j) {
    const int nd = (j + 1) * (j + 2) / 2;
    const double* S = t.S[static_cast<std::size_t>(j)].data();
    for (int a = 0; a < nd; ++a) {
      double v = 0.0;
      // Spherical degree j starts at j^2, Cartesian degree j at cart_start(j), so the two vectors
      // need separate offsets.
      for (int m = 0; m < 2 * j + 1; ++m) v += S[m * nd + a] * s[j * j + m];
      c[cart_start(j) + a] = v;
    }
  }
}

// s += the spherical form of the Cartesian potential c (degrees 0..l).
void cart_to_sph_add(double* s, const double* c, int l) {
  const sph_cart_tables& t = tables();
  for (int j = 0; j <= l; ++j) {
    const int nd = (j + 1) * (j + 2) / 2;
    const double* S = t.S[static_cast<std::size_t>(j)].data();
    for (int m = 0; m < 2 * j + 1; ++m) {
      double v = 0.0;
      for (int a = 0; a < nd; ++a) v += S[m * nd + a] * c[cart_start(j) + a];
      s[j * j + m] += v;
    }
  }
}

// The spherical loops: the interaction matrix of (R_e, R_i) by kind.
enum class sph_kind { direct, via_cart };

// Each listed pair updates both atoms, V[e] from M[i] and V[i] from M[e]. A pair must therefore
// stand in the list of only one of its atoms, or it is counted twice. The results are added to V,
// which the caller prepares.
void sph_potentials(double* const* V, const double* const* M, const double* positions, const int* lv,
                    const int* lm, const int* partners, const int* starts, int N, sph_kind kind) {
  double T[NC * NC], mc[NC], vc[NC];
  for (int i = 0; i < N; ++i)
    for (int k = starts[i]; k < starts[i + 1]; ++k) {
      const int e = partners[k];
      check_entry(e, i, N);
      // A self entry stops the run here, whereas the Cartesian loops pass over it.
      if (e == i) stop("an atom is listed as its own partner in the multipole potentials");
      check_order(lv[e], e);
      check_order(lm[i], i);
      check_order(lm[e], e);
      check_order(lv[i], i);
      const double* Re = positions + 3 * e;
      const double* Ri = positions + 3 * i;
      if (kind == sph_kind::direct) {
        qm_sph_multipole_matrix(T, Re, Ri, lv[e], lm[i]);
        mat_vec_add(V[e], T, M[i], sph_count(lv[e]), sph_count(lm[i]));
        // The second product needs T with moment order lm[e] by potential order lv[i]. When these
        // equal the first matrix's orders the matrix is reused; with lv[e] = lm[i] = lv[i] = 1 and
        // lm[e] = 0 it is rebuilt as 1 x 4.
        if (!(lm[e] == lv[e] && lv[i] == lm[i])) qm_sph_multipole_matrix(T, Re, Ri, lm[e], lv[i]);
        // Using the transpose keeps the separation R_e - R_i for both directions, so no signs have
        // to be changed for odd orders.
        mat_t_vec_add(V[i], T, M[e], sph_count(lm[e]), sph_count(lv[i]));
        continue;
      }
      qm_cart_multipole_tensor(T, Re, Ri, lv[e], lm[i], 0);
      // The moments are taken to Cartesian form, contracted with the Cartesian tensor, and the
      // potential is taken back. vc is cleared before each product because mat_vec_add and
      // mat_t_vec_add only add.
      sph_to_cart(mc, M[i], lm[i]);
      for (double& x : vc) x = 0.0;
      mat_vec_add(vc, T, mc, cart_count(lv[e]), cart_count(lm[i]));
      cart_to_sph_add(V[e], vc, lv[e]);
      if (!(lm[e] == lv[e] && lv[i] == lm[i])) qm_cart_multipole_tensor(T, Re, Ri, lm[e], lv[i], 0);
      sph_to_cart(mc, M[e], lm[e]);
      for (double& x : vc) x = 0.0;
      mat_t_vec_add(vc, T, mc, cart_count(lm[e]), cart_count(lv[i]));
      cart_to_sph_add(V[i], vc, lv[i]);
    }
}

} // namespace

// With order >= 1 the value block is followed by three derivative blocks of the same size, so T
// must hold four blocks then. Negative la or lb leaves T untouched.
void qm_cart_multipole_tensor(double* T, const double* Ra, const double* Rb, int la, int lb, int order) {
  if (la < 0 || lb < 0) return;
  const double R[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
  mm0_cartesian_interaction_block(T, R, la, lb, order >= 1 ? 1 : 0);
}

// Fills the matrix shell pair by shell pair; the leading dimension is (la + 1)^2. la and lb may be
// at most 3, since the local block holds 7 x 7 values.
void qm_sph_multipole_matrix(double* T, const double* Ra, const double* Rb, int la, int lb) {
  if (la < 0 || lb < 0) return;
  const double R[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
  const int ld = sph_count(la);
  double block[7 * 7];
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= la; ++l1) {
      mm0_multipole_interaction_block(block, R, l1, l2, 0);
      const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1;
      for (int m2 = 0; m2 < n2; ++m2)
        for (int m1 = 0; m1 < n1; ++m1) T[(l1 * l1 + m1) + ld * (l2 * l2 + m2)] = block[m1 + n1 * m2];
    }
}

// Builds the same layout as qm_sph_multipole_matrix, but evaluates each block with the separation
// along z and rotates it back as D1 B D2^T.
void qm_sph_multipole_matrix_axial(double* T, const double* Ra, const double* Rb, int la, int lb) {
  if (la < 0 || lb < 0) return;
  const double v[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The frame of v and the rotation matrices D_l (row-major) to l = 3.
  double frame[90];
  mol_unit_vector_derivs(frame, v, 0);
  // Room for a 7 x 7 matrix with its three first and six second derivatives; only the matrices are
  // asked for here.
  static constexpr int TABLE = 7 * 7 * 10;
  double tab[LMAX + 1][TABLE];
  double* tp[LMAX + 1] = {tab[0], tab[1], tab[2], tab[3]};
  spf_harmonic_tables(tp, frame, std::max(la, lb), 0);
  const double axis[3] = {0.0, 0.0, r};
  const int ld = sph_count(la);
  double B[49], W[49];
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= la; ++l1) {
      // In the pair frame the block is diagonal in the azimuthal index.
      mm0_multipole_interaction_block(B, axis, l1, l2, 0);
      const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1;
      const double* D1 = tab[l1];
      const double* D2 = tab[l2];
      // W = D1 B, then T block = W D2^T.
      for (int q = 0; q < n2; ++q)
        for (int p = 0; p < n1; ++p) {
          double s = 0.0;
          // D1 is row-major while B and W are column-major, hence the two index forms. The sum
          // runs over the full shell and does not rely on B being diagonal.
          for (int k = 0; k < n1; ++k) s += D1[p * n1 + k] * B[k + n1 * q];
          W[p + n1 * q] = s;
        }
      for (int q = 0; q < n2; ++q)
        for (int p = 0; p < n1; ++p) {
          double s = 0.0;
          for (int k = 0; k < n2; ++k) s += W[p + n1 * k] * D2[q * n2 + k];
          T[(l1 * l1 + p) + ld * (l2 * l2 + q)] = s;
        }
    }
}

void qm_multipole_potentials_cart(double* const* V, const double* const* M, const double* positions,
                                  const int* lv, const int* lm, const int* partners, const int* starts, int N) {
  double T[BLOCK];
  for (int i = 0; i < N; ++i)
    for (int k = starts[i]; k < starts[i + 1]; ++k) {
      const int e = partners[k];
      check_entry(e, i, N);
      if (e == i) continue;
      check_order(lv[e], e);
      check_order(lm[i], i);
      check_order(lm[e], e);
      check_order(lv[i], i);
      const double* Re = positions + 3 * e;
      const double* Ri = positions + 3 * i;
      // The orders have been checked as non-negative, so their bitwise OR is zero only when all
      // four are zero.
      if ((lv[e] | lm[i] | lm[e] | lv[i]) == 0) {
        // Two charges: T = 1/r, without the general tensor.
        const double d[3] = {Re[0] - Ri[0], Re[1] - Ri[1], Re[2] - Ri[2]};
        const double inv = 1.0 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        V[e][0] += inv * M[i][0];
        V[i][0] += inv * M[e][0];
        continue;
      }
      qm_cart_multipole_tensor(T, Re, Ri, lv[e], lm[i], 0);
      mat_vec_add(V[e], T, M[i], cart_count(lv[e]), cart_count(lm[i]));
      if (!(lm[e] == lv[e] && lv[i] == lm[i])) qm_cart_multipole_tensor(T, Re, Ri, lm[e], lv[i], 0);
      mat_t_vec_add(V[i], T, M[e], cart_count(lm[e]), cart_count(lv[i]));
    }
}

void qm_multipole_potentials_sph(double* const* V, const double* const* M, const double* positions,
                                 const int* lv, const int* lm, const int* partners, const int* starts, int N) {
  sph_potentials(V, M, positions, lv, lm, partners, starts, N, sph_kind::direct);
}

void qm_multipole_potentials_sph_via_cart(double* const* V, const double* const* M, const double* positions,
                                          const int* lv, const int* lm, const int* partners, const int* starts,
                                          int N) {
  sph_potentials(V, M, positions, lv, lm, partners, starts, N, sph_kind::via_cart);
}

// Differentiates x times the sum over listed pairs of Q_e T P_i + P_e T Q_i, with P and Q held
// fixed. The factor x enters only at the end, and the result is added to gradient.
void qm_multipole_gradient_cart(double* gradient, const double* const* P, const double* const* Q,
                                const double* positions, const int* lp, const int* lq, double x, const int* partners,
                                const int* starts, int N) {
  double T[4 * BLOCK], t[NC];
  for (int i = 0; i < N; ++i)
    for (int k = starts[i]; k < starts[i + 1]; ++k) {
      const int e = partners[k];
      check_entry(e, i, N);
      if (e == i) continue;
      check_order(lq[e], e);
      check_order(lp[i], i);
      check_order(lp[e], e);
      check_order(lq[i], i);
      const double* Re = positions + 3 * e;
      const double* Ri = positions + 3 * i;
      double g[3] = {0, 0, 0};
      if ((lq[e] | lp[i] | lp[e] | lq[i]) == 0) {
        // Two charges: dT/dR_e = -(R_e - R_i)/r^3.
        const double d[3] = {Re[0] - Ri[0], Re[1] - Ri[1], Re[2] - Ri[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // For d = (0, 0, 2), Q_e = P_i = 1 and the other product zero, s = -1/8, so atom e gets
        // -x/4 along z and atom i gets +x/4.
        const double s = -(Q[e][0] * P[i][0] + Q[i][0] * P[e][0]) / (r2 * std::sqrt(r2));
        for (int c = 0; c < 3; ++c) {
          gradient[3 * e + c] += x * s * d[c];
          gradient[3 * i + c] -= x * s * d[c];
        }
        continue;
      }
      int nr = cart_count(lq[e]), nc = cart_count(lp[i]);
      qm_cart_multipole_tensor(T, Re, Ri, lq[e], lp[i], 1);
      for (int c = 0; c < 3; ++c) {
        for (int p = 0; p < nr; ++p) t[p] = 0.0;
        // Block 0 holds the values, so the derivative along c sits at c + 1. The stride is the
        // actual nr * nc, not the full buffer size.
        mat_vec_add(t, T + (c + 1) * nr * nc, P[i], nr, nc);
        for (int p = 0; p < nr; ++p) g[c] += Q[e][p] * t[p];
      }
      const bool reuse = lp[e] == lq[e] && lp[i] == lq[i];
      // The dimensions are set anew even when T is kept, since this half reads T with P_e as rows
      // and Q_i as columns.
      nr = cart_count(lp[e]);
      nc = cart_count(lq[i]);
      if (!reuse) qm_cart_multipole_tensor(T, Re, Ri, lp[e], lq[i], 1);
      for (int c = 0; c < 3; ++c) {
        for (int q = 0; q < nc; ++q) t[q] = 0.0;
        mat_t_vec_add(t, T + (c + 1) * nr * nc, P[e], nr, nc);
        for (int q = 0; q < nc; ++q) g[c] += Q[i][q] * t[q];
      }
      for (int c = 0; c < 3; ++c) {
        gradient[3 * e + c] += x * g[c];
        // T depends only on R_e - R_i, so the derivative by R_i is the negative of that by R_e and
        // the pair exerts no net force.
        gradient[3 * i + c] -= x * g[c];
      }
    }
}

} // namespace talvero

namespace talvero {

namespace {

// Position of the weight of the triple (j, k, l) in a table of the order
// j = 0.., k = 0..j, l = |j - k|, |j - k| + 2, .., j + k (a pair (a, b)
// has min(a, b) + 1 orders).
int pair_block_triple(int j, int k, int l) {
  int w = 0;
  // Row a holds sum (k + 1) over k = 0..a entries. For (2, 1, 3) the rows 0 and 1 give 1 + 3 = 4,
  // k adds 1 and l adds (3 - 1)/2 = 1, so the position is 6. The formula needs k <= j.
  for (int a = 0; a < j; ++a) w += (a + 1) * (a + 2) / 2;
  w += k * (k + 1) / 2;
  return w + (l - (j - k)) / 2;
}

} // namespace

// For each shell quadruple the two charge distributions are expanded in multipoles X and Y, their
// interactions are contracted with Gaunt blocks and weights into work, and the finished block is
// moved to out. Earlier contents of out are cleared; for negative L1 or L2 it is left as it was.
void qm_multipole_pair_block(double* out, const double* P1, const double* P2, const qm_radial_rec* records,
                             const double* w1, const double* w2, int L1, int L2, int layout, int d) {
  if (L1 < 0 || L2 < 0) return;
  if (L1 > LMAX || L2 > LMAX || d < 0 || d > 2) stop("multipole pair block: shells above 3 or a derivative order outside 0..2");
  const int nc = d == 0 ? 1 : d == 1 ? 3 : 6;
  const int n1 = (L1 + 1) * (L1 + 1), n2 = (L2 + 1) * (L2 + 1);
  // Size of one component over packed function pairs: L1 = 1, L2 = 0 gives 4*5/2 * 1 = 10, so out
  // needs 30 values for d = 1.
  const std::size_t size = static_cast<std::size_t>(n1) * (n1 + 1) / 2 * (static_cast<std::size_t>(n2) * (n2 + 1) / 2);
  std::fill(out, out + nc * size, 0.0);
  const int inner = layout < 0 ? n2 : n1;
  constexpr int SHELL = 2 * LMAX + 1;
  // The largest quadruple has 7^4 = 2401 elements per component, up to 14406 values for d = 2, so
  // the buffer lives on the heap and is reused.
  std::vector<double> work(static_cast<std::size_t>(nc) * SHELL * SHELL * SHELL * SHELL);
  double g1[SHELL * SHELL * SHELL], g2[SHELL * SHELL * SHELL], T[10 * SHELL * SHELL], tmp[SHELL * SHELL * SHELL];
  const int first = d == 0 ? 0 : d == 1 ? 1 : 4;  // the blocks of order d among the value and derivatives
  int r = 0;
  for (int l1 = 0; l1 <= L2; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int l3 = 0; l3 <= L1; ++l3)
        for (int l4 = 0; l4 <= l3; ++l4) {
          const int a3 = 2 * l3 + 1, a4 = 2 * l4 + 1, b1 = 2 * l1 + 1, b2 = 2 * l2 + 1;
          const int rows = a3 * a4, cols = b1 * b2;
          std::fill(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(nc) * rows * cols, 0.0);
          for (int X = l3 - l4; X <= l3 + l4; X += 2)
            for (int Y = l1 - l2; Y <= l1 + l2; Y += 2) {
              const qm_radial_rec& rec = records[r];
              // One record per axial index 0..min(X, Y) is passed over, but only the first is
              // read. The step comes before the skip below so that an unused entry does not shift
              // the later ones; (X, Y) = (2, 1) moves r by 2.
              r += std::min(X, Y) + 1;
              if (!(rec.d[0] > 0.0)) continue;
              // Shells up to 3 could couple up to order 6, beyond the Gaunt and interaction
              // buffers. The test follows the skip, so high orders are allowed in the record list
              // as long as their first value is not positive.
              if (X > LMAX || Y > LMAX) stop("multipole pair block: a multipole order above 3");
              const int nx = 2 * X + 1, ny = 2 * Y + 1;
              gint_gaunt_block(g1, X, l4, l3);
              gint_gaunt_block(g2, Y, l2, l1);
              if (X == 0 && Y == 0) {
                qm_pair_coulomb_cart_derivs(T, P1, P2, rec, d);
              } else {
                double full[10 * SHELL * SHELL];
                mm0_damped_multipole_block(full, P1, P2, rec.d, 2, X, Y, 0.0, d);
                // full holds the value, three first and six second derivatives in turn, so d = 2
                // copies blocks 4..9. T then has the same nc blocks that the charge branch fills.
                std::copy(full + first * nx * ny, full + (first + nc) * nx * ny, T);
              }
              const double a = w1[pair_block_triple(l3, l4, X)], b = w2[pair_block_triple(l1, l2, Y)];
              for (int c = 0; c < nc; ++c) {
                const double* Tc = T + c * nx * ny;
                // tmp(row, mY) = a sum_mX G1(row, mX) T(mX, mY), row = (m3, m4).
                for (int m4 = 0; m4 < a4; ++m4)
                  for (int m3 = 0; m3 < a3; ++m3) {
                    // The Gaunt block is stored with m4 faster than m3, while the rows of tmp run
                    // with m3 faster. Contracting X first and Y afterwards avoids a loop over both
                    // multipole indices for each element.
                    const double* g = g1 + nx * (m4 + a4 * m3);
                    for (int my = 0; my < ny; ++my) {
                      double t = 0.0;
                      for (int mx = 0; mx < nx; ++mx) t += g[mx] * Tc[mx + nx * my];
                      tmp[(m3 + a3 * m4) + rows * my] = a * t;
                    }
                  }
                // work(row, col) += b sum_mY tmp(row, mY) G2(col, mY), col = (m1, m2).
                double* W = work.data() + static_cast<std::size_t>(c) * rows * cols;
                for (int m2 = 0; m2 < b2; ++m2)
                  for (int m1 = 0; m1 < b1; ++m1) {
                    const double* g = g2 + ny * (m2 + b2 * m1);
                    double* w = W + rows * (m1 + b1 * m2);
                    for (int my = 0; my < ny; ++my) {
                      // Many Gaunt coefficients vanish, so a zero factor skips a whole column
                      // update.
                      const double f = b * g[my];
                      if (f == 0.0) continue;
                      for (int row = 0; row < rows; ++row) w[row] += f * tmp[row + rows * my];
                    }
                  }
              }
            }
          // The move waits until all (X, Y) terms have been summed, and each derivative component
          // goes to its own stretch of length size.
          for (int c = 0; c < nc; ++c)
            qm_move_block_pair_pair(out + c * size, work.data() + static_cast<std::size_t>(c) * rows * cols, inner,
                                    layout, l3 * l3, l4 * l4, l1 * l1, l2 * l2, a3, a4, b1, b2, 0);
        }
}

} // namespace talvero
