// Point potentials of the QM model's one-centre charge distributions.
#include "models/qm_large/qm_point_potentials.hpp"

#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/qm_kernels/qm_pair_blocks.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_large/qm_terms_entry.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

// Fixes the size of the local arrays below: a shell block has at most 7 x 7 elements and an atom's
// set at most 16 functions. Raising it means enlarging X, density and block, and extending the
// pointer list tp.
constexpr int kPotentialLMax = 3;
constexpr int TABLE = 7 * 7 * 10;

// Index into a packed lower triangle for either order of the arguments: pk(1, 3) and pk(3, 1) both
// give 3 * 4 / 2 + 1 = 7.
std::size_t pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Must run before shell data is written to the fixed-size arrays, which a larger l would overrun.
void check_l(int l) {
  if (l > kPotentialLMax) {
    std::printf("\n QM model: point potentials take shells up to l = 3, not %d\n", l);
    std::fflush(stdout);
    run_abort();
  }
}

} // namespace

// Shell pair by shell pair, the radial terms are coupled into a block in the local frame of the
// atom-point axis, which the harmonic tables of that frame then rotate into the molecular axes.
void qm_point_potential_block(double* out, const double* point, const double* atom, const double* amplitudes, int a,
                              int b, int two_set) {
  if (a < 0 || b < 0) return;
  check_l(a);
  check_l(b);
  const double v[3] = {point[0] - atom[0], point[1] - atom[1], point[2] - atom[2]};
  double r = 0.0, u[3];
  qm_distance_derivs(&r, u, nullptr, v, 1);
  double frame[90];
  mol_unit_vector_derivs(frame, v, 0);
  double tab[kPotentialLMax + 1][TABLE];
  double* tp[kPotentialLMax + 1] = {tab[0], tab[1], tab[2], tab[3]};
  spf_harmonic_tables(tp, frame, std::max(a, b), 0);
  const int rows = (a + 1) * (a + 1);
  double coupled[kPotentialLMax + 1], X[7 * 7];
  int j = 0;
  for (int g = 0; g <= b; ++g)
    for (int n = 0; n <= (two_set ? a : g); ++n) {
      const int kmin = std::abs(g - n), count = std::min(g, n) + 1;
      for (int c = 0; c < count; ++c) {
        const int k = kmin + 2 * c;
        // The amplitude slot of this term is passed over, yet it is included in count, so j stays
        // aligned. The one-set form with a = b = 1 takes 1 + 1 + 2 = 4 slots, for the pairs (0,
        // 0), (0, 1) and (1, 1).
        if (n == g && k == 0) {
          coupled[c] = 0.0;
          if (!two_set) qm_coulomb_bare_term(&coupled[c], nullptr, nullptr, r);
        } else {
          qm_inverse_power_term(&coupled[c], nullptr, nullptr, k, r, amplitudes[j + c]);
        }
      }
      nddo_two_centre_4index_block(X, coupled, 0, 0, n, g, n + g, 1);
      qm_rotate_4index_block(X, tab[0], tab[0], tab[n], tab[g], 0, 0, n, g);
      const int nn = 2 * n + 1, ng = 2 * g + 1;
      for (int q = 0; q < ng; ++q)
        for (int p = 0; p < nn; ++p) {
          const double x = X[p + nn * q];
          // Shell n starts at row n * n and shell g at column g * g; the one-set loop visits only
          // n <= g, so the mirrored element is filled in as well.
          out[(n * n + p) + rows * (g * g + q)] = x;
          if (!two_set) out[(g * g + q) + rows * (n * n + p)] = x;
        }
      j += count;
    }
}

double qm_point_potential_block_check(const double* point, const double* atom, const double* amplitudes, int a,
                                      int b, int two_set) {
  if ((!two_set && a != b) || a < 0 || b < 0) {
    std::printf("\n QM model: the one-set point potential check needs a = b >= 0 (a=%d b=%d)\n", a, b);
    std::fflush(stdout);
    run_abort();
  }
  check_l(std::max(a, b));
  const int c = (a + 1) * (a + 1), d = (b + 1) * (b + 1);
  // Enough records for either form (at most one per block element).
  std::vector<qm_radial_rec> records(static_cast<std::size_t>(c) * d);
  for (qm_radial_rec& r : records) {
    r = qm_radial_rec{};
    r.d[0] = 100.0;
  }
  // The one-set reference is packed over its pair, the two-set one a c x d
  // block (row fastest).
  std::vector<double> ref(two_set ? static_cast<std::size_t>(c) * d : static_cast<std::size_t>(c) * (c + 1) / 2),
      test(static_cast<std::size_t>(c) * d);
  // The point takes part as a single l = 0 function with amplitude 1; p keeps the address of this
  // variable, which has to live until the call returns.
  const double one = 1.0;
  qm_pair_block_args p;
  p.out = ref.data();
  p.pos_a = atom;
  p.pos_b = point;
  p.records = records.data();
  p.amp_a = amplitudes;
  p.amp_b = &one;
  p.la = two_set ? b : a;
  p.lb = 0;
  p.rect_a = two_set ? 1 : 0;
  p.la1 = two_set ? a : -1;
  p.orient = 0;
  p.tail = 1;
  p.order = 0;
  qm_pair_2e_block(p);
  qm_point_potential_block(test.data(), point, atom, amplitudes, a, b, two_set);
  double worst = 0.0;
  for (int col = 0; col < d; ++col)
    for (int row = 0; row < c; ++row) {
      const double r = two_set ? ref[static_cast<std::size_t>(row + c * col)] : ref[pk(row, col)];
      worst = std::max(worst, std::fabs(test[static_cast<std::size_t>(row + c * col)] - r));
    }
  std::printf("V0:\n");
  out_print_matrix(test.data(), c, d, 0);
  std::printf("max=%7.1e\n", worst);
  std::fflush(stdout);
  return worst;
}

void qm_pair_coulomb_cart_derivs(double* out, const double* Ra, const double* Rb, const qm_radial_rec& record,
                                 int order) {
  const double v[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double p[4] = {record.d[0], record.d[1], record.d[2], record.d[3]};
  const int k = std::clamp(order, 0, 2);
  double f = 0.0, f1 = 0.0, f2 = 0.0;
  qm_coulomb_radial_term(1.0, r, 0.0, &f, k >= 1 ? &f1 : nullptr, k >= 2 ? &f2 : nullptr, p, 1, k);
  if (k == 0) {
    out[0] = f;
    return;
  }
  // Needs r > 0, so orders 1 and 2 cannot take coincident centres.
  const double s = f1 / r;
  if (k == 1) {
    for (int c = 0; c < 3; ++c) out[c] = s * v[c];
    return;
  }
  // The Hessian is v_i v_j t plus s on the diagonal. For f = 1/r and v = (0, 0, 2), f1 = -1/4 and
  // f2 = 1/4 give s = -1/8 and t = 3/32, hence xx = -1/8 and zz = 1/4.
  const double t = (f2 - s) / (r * r);
  out[0] = v[0] * v[0] * t + s;
  out[1] = v[0] * v[1] * t;
  out[2] = v[1] * v[1] * t + s;
  out[3] = v[0] * v[2] * t;
  out[4] = v[2] * v[1] * t;
  out[5] = v[2] * v[2] * t + s;
}

void qm_point_potential_onecentre(double* values, const double* P1, const double* points, const double* positions,
                                  const int* elements, const qmdata_rec* qmdata, int q, int n) {
  double density[16 * 16], block[16 * 16];
  for (int A = 0, f = 0; A < n; ++A) {
    const int e = qm_terms_atom_entry(qmdata, elements[A], A);
    const int L = qmdata->l1[e], m = (L + 1) * (L + 1);
    check_l(L);
    const double* amp = qm_entry_doubles(qmdata, QS_QA)[e];
    // Expands the atom's packed diagonal block into both triangles, so the plain sum over m * m
    // elements counts each off-diagonal pair twice.
    for (int c = 0; c < m; ++c)
      for (int r = 0; r < m; ++r) density[r + m * c] = P1[pk(f + r, f + c)];
    for (int j = 0; j < q; ++j) {
      qm_point_potential_block(block, points + 3 * j, positions + 3 * A, amp, L, L, 0);
      double s = 0.0;
      for (int x = 0; x < m * m; ++x) s += density[x] * block[x];
      values[j] += s;
    }
    f += m;
  }
}

void qm_point_potential_mixed(double* values, const double* D, const double* points, const double* positions,
                              const int* elements, const qmdata_rec* qmdata, int q, int n, int cross) {
  std::vector<int> entry(static_cast<std::size_t>(std::max(n, 0)));
  // The totals are needed before the main loop: N2 is the column stride of the cross matrix and N1
  // the first second-set row of the packed one. For two atoms with 4 and 1 first-set and 9 and 4
  // second-set functions, N1 = 5, and the second atom's second set starts at row 5 + 9 = 14.
  int N1 = 0, N2 = 0;
  for (int A = 0; A < n; ++A) {
    const int e = qm_terms_atom_entry(qmdata, elements[A], A);
    entry[static_cast<std::size_t>(A)] = e;
    N1 += (qmdata->l1[e] + 1) * (qmdata->l1[e] + 1);
    if (qmdata->l2[e] >= 0) N2 += (qmdata->l2[e] + 1) * (qmdata->l2[e] + 1);
  }
  double density[16 * 16], block[16 * 16];
  for (int A = 0, f = 0, s = 0; A < n; ++A) {
    const int e = entry[static_cast<std::size_t>(A)];
    const int L1 = qmdata->l1[e], L2 = qmdata->l2[e], m = (L1 + 1) * (L1 + 1);
    const int o = L2 >= 0 ? (L2 + 1) * (L2 + 1) : 0;
    if (o > 0) {
      check_l(L1);
      check_l(L2);
      const double* amp = qm_entry_doubles(qmdata, QS_Q1A)[e];
      for (int c = 0; c < m; ++c)
        for (int r = 0; r < o; ++r)
          density[r + o * c] = cross ? D[static_cast<std::size_t>(s + r) + static_cast<std::size_t>(N2) * (f + c)]
                                     : D[pk(N1 + s + r, f + c)];
      for (int j = 0; j < q; ++j) {
        qm_point_potential_block(block, points + 3 * j, positions + 3 * A, amp, L2, L1, 1);
        double t = 0.0;
        for (int x = 0; x < o * m; ++x) t += density[x] * block[x];
        // Only the second-by-first rectangle was summed; the factor 2 stands for its transpose.
        values[j] += 2.0 * t;
      }
    }
    // Advances even for an atom without a second set, whose first-set functions still take up
    // columns.
    f += m;
    s += o;
  }
}

void qm_stop() { run_abort(); }

} // namespace talvero
