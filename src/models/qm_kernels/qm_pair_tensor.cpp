// Field term of the one-centre two-electron tensor.
#include "models/qm_kernels/qm_pair_tensor.hpp"

#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_rotation_jet.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

// Builds the change that a neighbour causes in one atom's two-electron tensor, as values or
// derivatives by the vector between the atoms. The kernel prepares the rotation tables once, then
// visits each distinct shell quadruple, turns its run of radial records into coefficients and
// assembles a block in the pair frame. Values are turned by rotate4, derivatives by the rotation
// jet, and both end in the same scatter step, which folds them into 8-fold packed storage. Records
// are consumed strictly in loop order, so the loops and the record list must change together.
constexpr int MAXL_pair_tensor = 3;
constexpr int SHELL_pair_tensor = 2 * MAXL_pair_tensor + 1;
constexpr int TABLE_pair_tensor = 10 * SHELL_pair_tensor * SHELL_pair_tensor;
constexpr int BLOCK_pair_tensor = SHELL_pair_tensor * SHELL_pair_tensor * SHELL_pair_tensor * SHELL_pair_tensor;

// Used on two levels: first for a pair of functions, then for the pair of the two numbers so
// obtained, which gives the 8-fold packing.
long long pair_number_pair_tensor(long long i, long long j) {
  const long long hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

// Y = (D0 x D1 x D2 x D3) X on a block with index 0 fastest (dims n[0..3]);
// each D is row-major, Y(a..) = sum D(a, a') X(a'..).
void rotate4(double* y, const double* const d[4], const double* x, const int n[4]) {
  double t0[BLOCK_pair_tensor], t1[BLOCK_pair_tensor];
  const double* src = x;
  double* bufs[2] = {t0, t1};
  const int total = n[0] * n[1] * n[2] * n[3];
  for (int idx = 0; idx < 4; ++idx) {
    // The passes write to t0, t1, t0 and finally y, so source and target always differ and x is
    // left unchanged.
    double* dst = idx == 3 ? y : bufs[idx % 2];
    int stride = 1;
    for (int k = 0; k < idx; ++k) stride *= n[k];
    const int m = n[idx];
    for (int e = 0; e < total; ++e) {
      const int a = (e / stride) % m, base = e - a * stride;
      double s = 0.0;
      for (int b = 0; b < m; ++b) s += d[idx][m * a + b] * src[base + b * stride];
      dst[e] = s;
    }
    src = dst;
  }
}

} // namespace

void qm_pair_2e_tensor(const qm_pair_tensor_args& a) {
  if (a.L < 0) return;
  const int L = a.L, order = a.order, nf = (L + 1) * (L + 1);
  // For L = 1 there are 4 functions, T = 10 pairs and 55 elements per component. The caller keeps
  // L at 3 or below and order within 0..2, the sizes for which the arrays below are fixed.
  const long long T = static_cast<long long>(nf) * (nf + 1) / 2, size = T * (T + 1) / 2;
  const int ncomp = order == 0 ? 1 : order == 1 ? 3 : 6;
  // The output is overwritten, not added to; summing over several neighbours is left to the
  // caller.
  std::fill(a.out, a.out + ncomp * size, 0.0);
  const double v[3] = {a.pos_a[0] - a.pos_b[0], a.pos_a[1] - a.pos_b[1], a.pos_a[2] - a.pos_b[2]};
  double r, u[3], h[6];
  qm_distance_derivs(&r, u, h, v, std::max(order, 1));
  double frame[90];
  mol_unit_vector_derivs(frame, v, order);
  double tables[MAXL_pair_tensor + 1][TABLE_pair_tensor];
  double* tp[MAXL_pair_tensor + 1] = {tables[0], tables[1], tables[2], tables[3]};
  spf_harmonic_tables(tp, frame, L, order);
  auto D = [&](int l, int which) {  // 0 value, 1..3 first, 4..9 second derivatives
    return tables[l] + (2 * l + 1) * (2 * l + 1) * which;
  };

  const qm_radial_rec* rec = a.records;
  std::vector<double> coef[3];
  double X[3][BLOCK_pair_tensor], Y[BLOCK_pair_tensor];
  // Derivative blocks through the rotation jet, sized for l = L.
  const int cap = (2 * L + 1) * (2 * L + 1) * (2 * L + 1) * (2 * L + 1);
  const double* tables_of_l[MAXL_pair_tensor + 1] = {tables[0], tables[1], tables[2], tables[3]};
  // Room for six components is taken at order 1 too, though only three are used then. At order 0
  // both buffers are empty and the plain rotation serves instead.
  std::vector<double> Yd(static_cast<std::size_t>(order == 0 ? 0 : 6 * cap)),
      jet(static_cast<std::size_t>(order == 0 ? 0 : 2 * (order == 1 ? 4 : 10) * cap));
  for (int l1 = 0; l1 <= L; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int l3 = 0; l3 <= l1; ++l3)
        for (int l4 = 0; l4 <= (l3 == l1 ? l2 : l3); ++l4) {
          // Records: L' of (l1, l2) outer, L'' of (l3, l4), then the field orders.
          int d = 0;
          // d is the number of records of this quadruple, needed in advance to size the
          // coefficient lists. Four p shells have Lp and Lq in {0, 2}, so 1 + 1 + 1 + 3 = 6.
          for (int Lp = l1 - l2; Lp <= l1 + l2; Lp += 2)
            for (int Lq = l3 - l4; Lq <= l3 + l4; Lq += 2) d += std::min(Lp, Lq) + 1;
          double w = 1.0, b = 1.0;
          if (a.scale && d > 0 && rec->marks != 0) {
            // All four functions sit on A, so its scales and prefactors are averaged over four
            // shells before B's single pair enters. The first record's mark decides for the whole
            // quadruple, and values must be set whenever scale is.
            const double s = (a.scale[l1].a + a.scale[l2].a + a.scale[l3].a + a.scale[l4].a) / 4.0;
            w = qm_scale_mean(s, a.values->a, 1);
            b = (a.scale[l1].c + a.scale[l2].c + a.scale[l3].c + a.scale[l4].c) / 4.0 * a.values->c;
          }
          for (auto& c : coef) c.assign(static_cast<std::size_t>(d), 0.0);
          for (int q = 0; q < d; ++q, ++rec) {
            double f[3] = {0, 0, 0};
            qm_pair_radial_term(&f[0], order >= 1 ? &f[1] : nullptr, order >= 2 ? &f[2] : nullptr, *rec, w, b, r,
                                a.rc);
            for (int o = 0; o <= order; ++o) coef[o][static_cast<std::size_t>(q)] = f[o];
          }
          // The shells run in reverse, l4 first, because index 0 is the fastest in the block.
          // dims, ls and the assembly call must agree on this.
          const int dims[4] = {2 * l4 + 1, 2 * l3 + 1, 2 * l2 + 1, 2 * l1 + 1};
          const int ls[4] = {l4, l3, l2, l1};
          const int nb = dims[0] * dims[1] * dims[2] * dims[3];
          // One block per radial order: X[0] from the values, X[1] and X[2] from the first and
          // second derivatives by r. Only those up to order are filled.
          for (int o = 0; o <= order; ++o)
            nddo_two_centre_4index_block_kcoupled(X[o], coef[o].data(), l4, l3, l2, l1, a.kmax);
          // Rotated blocks with chosen derivative tables per index.
          auto rot = [&](double* y, const int sel[4], const double* x) {
            const double* dd[4];
            for (int k = 0; k < 4; ++k) dd[k] = D(ls[k], sel[k]);
            rotate4(y, dd, x, dims);
          };
          // When both pairs have the same shells, the 8-fold element holds
          // (ab|cd) and (cd|ab) at once: it takes their mean, so that
          // records of (L', L'') and (L'', L') that differ give a defined,
          // rotation-covariant tensor instead of whichever was written last.
          const bool same_pairs = l4 == l2 && l3 == l1;
          auto place = [&](int comp, const double* y) {
            double* out = a.out + comp * size;
            auto at = [&](int m4, int m3, int m2, int m1) {
              return y[m4 + dims[0] * (m3 + dims[1] * (m2 + dims[2] * m1))];
            };
            for (int m1 = 0; m1 < dims[3]; ++m1)
              for (int m2 = 0; m2 < dims[2]; ++m2)
                for (int m3 = 0; m3 < dims[1]; ++m3)
                  for (int m4 = 0; m4 < dims[0]; ++m4) {
                    const long long P = pair_number_pair_tensor(l4 * l4 + m4, l3 * l3 + m3);
                    const long long Q = pair_number_pair_tensor(l2 * l2 + m2, l1 * l1 + m1);
                    // Swapping the pairs in the second read stays in range, since same_pairs makes
                    // dims[0] equal dims[2] and dims[1] equal dims[3]. Both visits to the slot
                    // then compute the same mean, so the write order does not matter.
                    out[pair_number_pair_tensor(P, Q)] =
                        same_pairs ? 0.5 * (at(m4, m3, m2, m1) + at(m2, m1, m4, m3)) : at(m4, m3, m2, m1);
                  }
          };
          const int none[4] = {0, 0, 0, 0};
          if (order == 0) {
            rot(Y, none, X[0]);
            place(0, Y);
            continue;
          }
          qm_rotate_block_jet(Yd.data(), X[0], X[1], X[2], tables_of_l, u, h, ls, order, jet.data(), cap);
          // The component blocks lie nb apart in Yd, the true block size, not cap. The mean over
          // swapped pairs is linear, so it applies to derivatives just as to values.
          for (int c = 0; c < (order == 1 ? 3 : 6); ++c) place(c, Yd.data() + c * nb);
        }
}

} // namespace talvero
