// Diagnostics of the tree Coulomb sum.
#include "models/mm0/mm0_tree_diagnostics.hpp"

#include "dft/grids/lebedev.hpp"
#include "models/mm0/mm0_tensors.hpp"
#include "models/mm0/mm0_tree.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Evaluates multipole energies of point clusters by contracting explicit derivative tensors and
// sets them beside direct sums, timings, truncation bounds and a near/far split of the box tree.
// The energy routines build the tensor of 1/|d| in a cube addressed by exponent codes; the
// translation check and the sphere table feed them moments from mm0_cartesian_moments. The dual
// walk writes near pairs as offset-table indices and far pairs as heap numbers, the same forms the
// two listed-energy routines read. Those routines and the expansion energies add to the caller's
// value, so it must be initialised first.
struct order_codes {
  std::vector<int> triples, codes;
  order_codes(int p, int stride) : triples(3 * mm0_cart_count(p)), codes(mm0_cart_count(p)) {
    spf_cart_powers_list(triples.data(), p);
    spf_cart_powers_encode(codes.data(), triples.data(), stride, p);
  }
};

// Tensor of 1/|d| up to order L in the strided layout of stride s.
void tensor_at(std::vector<double>& T, const double* d, int s, int L) {
  std::vector<double> series(L + 1);
  mm0_coulomb_radial_series(series.data(), L, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The whole cube is cleared on each call because callers reuse T from point to point; any entry
  // the tensor routine does not write then reads as zero.
  T.assign(static_cast<std::size_t>(s) * s * s, 0.0);
  mm0_coulomb_tensor_strided(T.data(), series.data(), d, s, L);
}

void centroid_of(double* c, const double* x, int n) {
  // mol_centroid works on a private copy, so the caller's const coordinates stay as they are.
  std::vector<double> copy(x, x + 3 * static_cast<std::size_t>(n));
  mol_centroid(c, copy.data(), n);
}

double sum_squares(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return s;
}

} // namespace

void mm0_tree_multipole_point_energy(double* energy, const double* q, const double* MB,
                                     const double* pos, const double* cB, int m, int p) {
  // No exponent exceeds p here, so a cube of side p + 1 is enough; the pair energy needs a wider
  // one.
  const order_codes oc(p, p + 1);
  const int nc = mm0_cart_count(p);
  std::vector<double> T;
  for (int i = 0; i < m; ++i) {
    // The vector runs from the point to the centre: a source at cB + t lies at distance |d + t|,
    // so the Taylor series in t takes the moments as they are, without alternating signs.
    const double d[3] = {cB[0] - pos[3 * i], cB[1] - pos[3 * i + 1], cB[2] - pos[3 * i + 2]};
    tensor_at(T, d, p + 1, p);
    double phi = 0.0;
    for (int k = 0; k < nc; ++k) phi += T[oc.codes[k]] * MB[k];
    *energy += q[i] * phi;
  }
}

void mm0_tree_multipole_pair_energy(double* energy, const double* MA, const double* MB,
                                    const double* cA, const double* cB, int p) {
  // Exponents of the two sides add up to at most 2p on an axis, hence the stride 2p + 1. Adding
  // two codes then gives the code of the summed exponents without a carry into the next axis: for
  // p = 2 the side is 5 and 2 + 2 = 4 still fits.
  const int s = 2 * p + 1, nc = mm0_cart_count(p);
  const order_codes oc(p, s);
  const double d[3] = {cA[0] - cB[0], cA[1] - cB[1], cA[2] - cB[2]};
  std::vector<double> T;
  tensor_at(T, d, s, 2 * p);
  std::vector<double> M(MB, MB + nc);
  // The separation of two points is d + tA - tB, so every power of B's offset brings a factor -1.
  // Flipping the odd moments in a copy supplies it and leaves MB untouched.
  mm0_moments_negate_odd(M.data(), p);
  double e = 0.0;
  for (int i = 0; i < nc; ++i) {
    double u = 0.0;
    for (int k = 0; k < nc; ++k) u += T[oc.codes[i] + oc.codes[k]] * M[k];
    e += u * MA[i];
  }
  *energy += e;
}

// Times the direct sum first to get a pair rate, then each translation order, and expresses the
// translation time as the number of point pairs handled in the same time.
void mm0_tree_bench_costs(const double* qA, const double* qB, const double* xA, const double* xB,
                          int L, int nA, int nB) {
  const int nc = mm0_cart_count(L);
  std::vector<int> triples(3 * nc);
  spf_cart_powers_list(triples.data(), L);
  double cA[3], cB[3];
  centroid_of(cA, xA, nA);
  centroid_of(cB, xB, nB);
  std::vector<double> MA(nc), MB(nc), LA(nc, 0.0), LB(nc, 0.0);
  mm0_cartesian_moments(MA.data(), triples.data(), qA, xA, cA, L, nA);
  mm0_cartesian_moments(MB.data(), triples.data(), qB, xB, cB, L, nB);
  const double pairs = static_cast<double>(nA) * nB;
  // Repetitions keep the total near 5e7 pairs: two clusters of 100 points make 10000 pairs and
  // 5000 rounds. Large clusters still run once.
  const long reps = std::max(1L, static_cast<long>(5e7 / pairs));
  std::vector<double> gA(3 * static_cast<std::size_t>(nA), 0.0), gB(3 * static_cast<std::size_t>(nB), 0.0);
  double e = 0.0;
  double t0 = run_cpu_seconds();
  for (long r = 0; r < reps; ++r)
    mm0_coulomb_direct_between(&e, gA.data(), gB.data(), xA, xB, qA, qB, nA, nB);
  // The floor on t keeps the rate finite when the clock has not advanced.
  const double t = (run_cpu_seconds() - t0) / reps, rate = pairs / std::max(t, 1e-300);
  std::printf(" nn=%d*%d t=%9.6lf n/t=%10.1lf\n", nA, nB, t, rate);
  std::fflush(stdout);
  // Components are ordered by degree, so the leading mm0_cart_count(p) entries of the order-L
  // moments are a complete order-p set and need no recomputation. For L < 3 no row is printed.
  for (int p = 3; p <= L; ++p) {
    const double n2 = static_cast<double>(mm0_cart_count(p)) * mm0_cart_count(p);
    const long nrep = std::max(1L, static_cast<long>(1e9 / n2));
    t0 = run_cpu_seconds();
    for (long r = 0; r < nrep; ++r)
      mm0_tree_m2l_pair(LA.data(), LB.data(), MA.data(), MB.data(), cA, cB, p);
    // nn is the break-even number of pairs, and its square root the size of two equal boxes at
    // which translation and direct sum cost the same.
    const double tp = (run_cpu_seconds() - t0) / nrep, nn = rate * tp;
    std::printf(" L=%2d t=%9.6lf nn=%10.1lf n=%5.1lf n/m=%5.3lf\n", p, tp, nn, std::sqrt(nn),
                std::sqrt(nn) / mm0_cart_count(p));
    std::fflush(stdout);
  }
}

void mm0_tree_check_translations(const double* qA, const double* qB, const double* xA,
                                 const double* xB, int L, int nA, int nB) {
  const int nc = mm0_cart_count(L);
  std::vector<double> gA0(3 * static_cast<std::size_t>(nA), 0.0), gB0(3 * static_cast<std::size_t>(nB), 0.0);
  double e = 0.0;
  mm0_coulomb_direct_between(&e, gA0.data(), gB0.data(), xA, xB, qA, qB, nA, nB);
  std::vector<int> triples(3 * nc);
  spf_cart_powers_list(triples.data(), L);
  double cA[3], cB[3];
  centroid_of(cA, xA, nA);
  centroid_of(cB, xB, nB);
  std::vector<double> MA(nc), MB(nc);
  mm0_cartesian_moments(MA.data(), triples.data(), qA, xA, cA, L, nA);
  mm0_cartesian_moments(MB.data(), triples.data(), qB, xB, cB, L, nB);
  double eMM = 0.0, eA = 0.0, eB = 0.0;
  mm0_tree_multipole_pair_energy(&eMM, MA.data(), MB.data(), cA, cB, L);
  mm0_tree_multipole_point_energy(&eA, qA, MB.data(), xA, cB, nA, L);
  mm0_tree_multipole_point_energy(&eB, qB, MA.data(), xB, cA, nB, L);
  // eA cuts only B's series at L, eB only A's, and eMM both. By inclusion and exclusion eA + eB -
  // eMM holds every term with at least one side within L, so de2 shows just the terms where both
  // degrees exceed L.
  std::printf(" e=%16.12lf de=%16.12lf de1=%16.12lf,%16.12lf de2=%16.12lf\n", e, eMM - e, eA - e,
              eB - e, eA + eB - eMM - e);
  std::vector<double> LA(nc, 0.0), LB(nc, 0.0);
  mm0_tree_m2l_pair(LA.data(), LB.data(), MA.data(), MB.data(), cA, cB, L);
  std::vector<double> gA(gA0.size(), 0.0), gB(gB0.size(), 0.0);
  mm0_local_expansion_gradient(gA.data(), LA.data(), triples.data(), qA, xA, cA, L, nA);
  mm0_local_expansion_gradient(gB.data(), LB.data(), triples.data(), qB, xB, cB, L, nB);
  // The translated gradients become differences in place, so dg is the norm of the error over both
  // clusters, to be read against g, the norm of the direct gradient.
  for (std::size_t k = 0; k < gA.size(); ++k) gA[k] -= gA0[k];
  for (std::size_t k = 0; k < gB.size(); ++k) gB[k] -= gB0[k];
  std::printf(" g=%16.12lf dg=%16.12lf\n", std::sqrt(sum_squares(gA0) + sum_squares(gB0)),
              std::sqrt(sum_squares(gA) + sum_squares(gB)));
}

double mm0_tree_error_series(int L, double R) {
  if (L < 0) return 0.0;
  // Starts with the k = j = 0 term; the loop therefore adds the j = 0 term only from k = 1 on.
  double sum = 1.0 / R;
  for (int k = 0; k <= L; ++k) {
    double term = std::pow(R, -(k + 1));
    if (k >= 1) sum += term;
    for (int j = 1; j <= L; ++j) {
      // Steps from binom(k+j-1, j-1) to binom(k+j, j) with one more power of 1/R, so no factorials
      // are needed. L = 1, R = 4 gives 1/4 + 1/16 + 1/16 + 1/32 = 0.40625; for R > 2 the sum rises
      // with L towards 1/(R - 2), here 0.5.
      term *= static_cast<double>(k + j) / (j * R);
      sum += term;
    }
  }
  return sum;
}

void mm0_tree_print_error_bounds(int rows, int Lmax, double R0, double dR) {
  std::printf("    r    L =");
  for (int L = 0; L <= Lmax; ++L) std::printf("   %2d     ", L);
  std::printf("\n");
  for (int i = 0; i <= rows; ++i) {
    const double R = i * dR + R0;
    std::printf(" %11.8lf", R);
    for (int L = 0; L <= Lmax; ++L) {
      const double b = 2.0 * std::pow(R - 1.0, -(L + 1));
      // For R > 2 the bound shrinks as L grows, so the rest of the row would be below the
      // threshold too.
      if (b < 1e-12) break;
      // Relative remainder of the series against its limit 1/(R - 2). With R = 4, L = 1 it is 1 -
      // 0.40625 * 2 = 0.1875 against b = 2/9. Rounding can push a tiny remainder to zero or below,
      // where no logarithm exists; a blank of equal width keeps the columns aligned.
      const double h = 1.0 - mm0_tree_error_series(L, R) * (R - 2.0);
      if (h > 0.0)
        std::printf(" %9.5lf", std::log(h / b) / 0.6931471805599453);
      else
        std::printf(" %9s", "");
    }
    std::printf("\n");
  }
  std::printf("#\n");
}

void mm0_tree_sphere_error_table(int Lmax, int order, double R) {
  const int P = grid_lebedev_count(order);
  // At least one element is allocated so that a non-positive count reaches the test below without
  // a negative size.
  std::vector<double> xyz(3 * static_cast<std::size_t>(std::max(P, 1))), w(std::max(P, 1));
  if (P <= 0 || grid_lebedev_points(xyz.data(), w.data(), P) != P) {
    std::printf(" no Lebedev rule of order %d\n", order);
    return;
  }
  const int nc = mm0_cart_count(Lmax);
  std::vector<int> triples(3 * nc);
  spf_cart_powers_list(triples.data(), Lmax);
  // The spheres touch at R = 2, so the bounds printed below need R > 2; the nearest points are R -
  // 2 apart.
  const double cA[3] = {0.0, 0.0, 0.0}, cB[3] = {0.0, 0.0, R}, one = 1.0;
  std::vector<double> worst(Lmax + 1, 0.0), MA(nc), MB(nc);
  for (int u = 0; u < P; ++u) {
    mm0_cartesian_moments(MA.data(), triples.data(), &one, &xyz[3 * u], cA, Lmax, 1);
    for (int v = 0; v < P; ++v) {
      const double b[3] = {xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2] + R};
      const double dx = b[0] - xyz[3 * u], dy = b[1] - xyz[3 * u + 1], dz = b[2] - xyz[3 * u + 2];
      const double inv = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
      mm0_cartesian_moments(MB.data(), triples.data(), &one, b, cB, Lmax, 1);
      for (int L = 0; L <= Lmax; ++L) {
        double e = 0.0;
        // One set of order-Lmax moments serves all lower orders, since the pair energy reads just
        // the leading components.
        mm0_tree_multipole_pair_energy(&e, MA.data(), MB.data(), cA, cB, L);
        worst[L] = std::max(worst[L], std::fabs(e - inv));
      }
    }
  }
  std::printf("  L  e\n");
  for (int L = 0; L <= Lmax; ++L)
    std::printf(" %2d  %14.12lf  %14.12lf  %14.12lf\n", L, worst[L],
                1.0 / (R - 2.0) - mm0_tree_error_series(L, R), 2.0 * std::pow(R - 1.0, -(L + 1)));
}

// Depth-first walk with an explicit stack, one frame per level; state records which child pair
// comes next. A first call with null lists yields the counts for sizing them.
void mm0_tree_interaction_lists(double theta, int* near, int* far, int* nnear, int* nfar,
                                const double* radius, const double* centre, const int* offsets,
                                int nlev) {
  int cn = 0, cf = 0;
  struct frame {
    int state, A, B;
  };
  // The last level never descends, so k stays below nlev; nlev must be at least 1 for the root
  // frame.
  std::vector<frame> stack(nlev);
  int k = 0;
  stack[0] = {0, 0, 0};
  // Level k has 2^k + 1 offsets, hence the extra level in the index: box 1 of level 2 is entry 3 +
  // 2 + 1 = 6, while its heap number is 4.
  auto offset_index = [](int level, int j) { return (1 << level) - 1 + level + j; };
  while (k >= 0) {
    frame& fr = stack[k];
    const int A = fr.A, B = fr.B, first = (1 << k) - 1;
    bool up = false;
    int nA = 0, nB = 0;
    if (A == B) {
      if (k == nlev - 1) {
        if (near) near[2 * cn] = near[2 * cn + 1] = offset_index(k, A);
        ++cn;
        up = true;
      } else {
        switch (fr.state) {
        case 0: nA = 2 * A, nB = 2 * A; break;
        case 1: nA = 2 * A + 1, nB = 2 * A + 1; break;
        // Only the pair (2A, 2A + 1) is opened, not its mirror image. Every later pair therefore
        // has A < B and is met once.
        case 2: nA = 2 * A, nB = 2 * A + 1; break;
        default: up = true;
        }
      }
    } else if (fr.state == 0) {
      const int bA = first + A, bB = first + B;
      const double dx = centre[3 * bA] - centre[3 * bB], dy = centre[3 * bA + 1] - centre[3 * bB + 1],
                   dz = centre[3 * bA + 2] - centre[3 * bB + 2];
      const double D = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Both boxes must pass, so the larger one decides: radii 1 and 2 with theta = 2 need D >= 5,
      // from 2 * 2 + 1.
      if (radius[bA] * theta <= D - radius[bB] && radius[bB] * theta <= D - radius[bA]) {
        if (far) far[2 * cf] = bA, far[2 * cf + 1] = bB;
        ++cf;
        up = true;
      } else if (k == nlev - 1) {
        if (near) near[2 * cn] = offset_index(k, A), near[2 * cn + 1] = offset_index(k, B);
        ++cn;
        up = true;
      } else {
        nA = 2 * A, nB = 2 * B;
      }
    } else {
      switch (fr.state) {
      case 1: nA = 2 * A + 1, nB = 2 * B; break;
      case 2: nA = 2 * A, nB = 2 * B + 1; break;
      case 3: nA = 2 * A + 1, nB = 2 * B + 1; break;
      default: up = true;
      }
    }
    if (up) {
      --k;
      continue;
    }
    // The state advances before the descent, so on return this frame goes on to its next child
    // pair and does not repeat the distance test.
    fr.state += 1;
    ++k;
    stack[k] = {0, nA, nB};
  }
  *nnear = cn;
  *nfar = cf;
}

void mm0_tree_listed_direct_energy(double* energy, const double* q, const double* pos,
                                   const int* offsets, const int* near, int count) {
  for (int c = 0; c < count; ++c) {
    const int a = near[2 * c], b = near[2 * c + 1];
    const int oa = offsets[a], na = offsets[a + 1] - oa, ob = offsets[b], nb = offsets[b + 1] - ob;
    // A self pair must count each point pair once and skip i = i, hence the separate routine.
    if (a == b)
      mm0_coulomb_direct_within(energy, nullptr, pos + 3 * oa, q + oa, na);
    else
      mm0_coulomb_direct_between(energy, nullptr, nullptr, pos + 3 * oa, pos + 3 * ob, q + oa,
                                 q + ob, na, nb);
  }
}

void mm0_tree_listed_multipole_energy(double* energy, const double* moments,
                                      const double* centre, const int* far, int count, int p) {
  // The wide type of nc makes the offsets a * nc and b * nc wide as well, so they do not overflow
  // int in a deep tree.
  const std::size_t nc = mm0_cart_count(p);
  for (int c = 0; c < count; ++c) {
    const int a = far[2 * c], b = far[2 * c + 1];
    mm0_tree_multipole_pair_energy(energy, moments + a * nc, moments + b * nc, centre + 3 * a,
                                   centre + 3 * b, p);
  }
}

} // namespace talvero
