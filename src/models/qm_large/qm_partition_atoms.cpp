/*
 * Splits atoms into groups of nearly balanced weight, or places centres that lower the summed
 * squared distance of the atoms to their nearest centre. The bisection starts from one segment
 * holding all atoms and repeats passes that sort a segment along its principal axis and cut it by
 * weight, until a pass splits nothing; the offset array is its whole state besides the atom order.
 * The annealing moves all centres at once and keeps the best set apart from the current one. The
 * parallel form runs one walk per process and hands the winner's centres to all.
 */
#include "models/qm_large/qm_partition_atoms.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

// A request of zero bytes is raised to 8, so an empty atom list still asks for a nonempty block.
void* take(std::int64_t bytes) { return mem(nullptr, bytes > 0 ? bytes : 8, 1); }
void give(void* p) { mem(p, 0, -1); }

// Size of the first part of a segment of G groups split at mid - s: the
// cumulative weight that best meets the share (mid - s)/G of the total; at
// least one atom.
int first_part_size(const int* atoms, const int* weights, int len, int groups, int share) {
  std::int64_t W = 0;
  for (int k = 0; k < len; ++k) W += weights[atoms[k]];
  // Both sides of the tests are scaled by G, which keeps them in integers. Weights 3, 1, 2, 2 cut
  // at share 1 of 2 groups give W = 8 and T = 8: S goes from 3 to 4, and taking 6 would miss by 12
  // - 8 = 4 against 0 now, so k = 2.
  const std::int64_t G = groups, T = share * W;
  std::int64_t S = weights[atoms[0]];
  if (S * G - T > T) return 1;  // a heavy first atom: it alone forms the first part
  int k = 1;
  while (k < len) {
    const std::int64_t next = S + weights[atoms[k]];
    // Stops once the overshoot with the next atom would exceed the present shortfall; on a tie the
    // atom is still taken.
    if (next * G - T > T - S * G) break;
    S = next;
    ++k;
  }
  return k;
}

// One pass over the split state; returns the number of segments split.
int bisect_pass(int* order, int* offsets, const int* weights, const double* coordinates, int count) {
  int splits = 0;
  int s = 0;
  while (s < count) {
    // Groups not yet separated share a start offset, so a run of equal offsets is a segment still
    // to be divided among e - s groups. With 8 atoms of equal weight and 4 groups the offsets go 0
    // 0 0 0 8, then 0 0 4 4 8, then 0 2 4 6 8, and the next pass returns 0.
    int e = s + 1;
    while (e < count && offsets[e] <= offsets[s]) ++e;
    const int len = offsets[e] - offsets[s];
    if (e > s + 1 && len > 0) {
      const int mid = (s + e) / 2;
      int* atoms = order + offsets[s];
      qm_sort_along_principal_axis(atoms, coordinates, len);
      const int k = first_part_size(atoms, weights, len, e - s, mid - s);
      // The whole upper half starts at the cut and so forms a run of equal offsets for the next
      // pass. A segment of one atom gives k = 1 = len, which leaves nothing of it for the upper
      // half.
      for (int g = mid; g < e; ++g) offsets[g] = offsets[s] + k;
      ++splits;
    }
    s = e;
  }
  return splits;
}

double nearest_cost(int* nearest, const double* centres, const double* coordinates, int n, int count) {
  double E = 0;
  for (int a = 0; a < n; ++a) {
    const double* r = coordinates + 3 * a;
    double best = 0;
    int which = 0;
    for (int c = 0; c < count; ++c) {
      const double dx = r[0] - centres[3 * c], dy = r[1] - centres[3 * c + 1], dz = r[2] - centres[3 * c + 2];
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (c == 0 || d2 <= best) {
        best = d2;
        which = c;
      }
    }
    if (nearest) nearest[a] = which;
    E += best;
  }
  return E;
}

} // namespace

void qm_sort_along_principal_axis(int* atoms, const double* coordinates, int m) {
  if (m < 2) return;
  double* points = static_cast<double*>(take(8 * 3 * std::int64_t{m}));
  double* keys = static_cast<double*>(take(8 * std::int64_t{m}));
  int* idx = static_cast<int*>(take(4 * 3 * std::int64_t{m}));
  int *work = idx + m, *copy = idx + 2 * m;
  for (int k = 0; k < m; ++k)
    for (int d = 0; d < 3; ++d) points[3 * k + d] = coordinates[3 * atoms[k] + d];
  double c[3], tensor[6], V[9], w[3];
  mol_centroid(c, points, m);
  mol_inertia_unit(tensor, c, points, m);
  eig_jacobi(tensor, V, w, 3, 0);
  // The centroid is not subtracted here: it would shift every key by the same amount and leave the
  // order unchanged.
  for (int k = 0; k < m; ++k) keys[k] = points[3 * k] * V[0] + points[3 * k + 1] * V[1] + points[3 * k + 2] * V[2];
  vec_sort_index_double(keys, idx, work, m);
  // The permutation goes through a copy because atoms is still being read at idx[k] while the new
  // order is built.
  for (int k = 0; k < m; ++k) copy[k] = atoms[idx[k]];
  std::memcpy(atoms, copy, sizeof(int) * static_cast<std::size_t>(m));
  give(points);
}

void qm_bisect_atoms(int* group_of_atom, int* order, int* group_offsets, const int* weights,
                     const double* coordinates, int m, int count, int order_given, int first_group,
                     int offset_shift) {
  if (count < 1) return;
  if (!order_given)
    for (int t = 0; t < m; ++t) order[t] = t;
  for (int g = 0; g < count; ++g) group_offsets[g] = 0;
  group_offsets[count] = m;
  // Every split raises at least one offset and none falls, so passes end.
  while (bisect_pass(order, group_offsets, weights, coordinates, count) > 0) {
  }
  int* work = static_cast<int*>(take(4 * std::int64_t{m}));
  for (int g = 0; g < count; ++g) {
    const int start = group_offsets[g], len = group_offsets[g + 1] - start;
    // Sorting by atom number drops the order along the axis, which only the splitting needed.
    vec_sort_int(order + start, work, len);
    for (int t = start; t < start + len; ++t) group_of_atom[order[t]] = first_group + g;
  }
  give(work);
  // The shift has to come last, since the offsets index order directly up to this point.
  for (int g = 0; g <= count; ++g) group_offsets[g] += offset_shift;
}

double qm_anneal_centres(int* nearest, double* centres, const double* coordinates, int n, int count, int steps,
                         double step_length, int start_given) {
  if (count < 1) return 0.0;
  double c[3], R = 0;
  mol_centroid(c, const_cast<double*>(coordinates), n);
  mol_farthest_point(&R, c, coordinates, n);
  const int len = 3 * count;
  double* best = static_cast<double*>(take(8 * 2 * std::int64_t{len}));
  double* saved = best + len;
  if (!start_given)
    for (int k = 0; k < count; ++k) {
      double u[3];
      vec_random_in_unit_ball(u, 3);
      for (int d = 0; d < 3; ++d) centres[3 * k + d] = c[d] + R * u[d];
    }
  double E_prev = nearest_cost(nullptr, centres, coordinates, n, count);
  double E_best = E_prev;
  std::memcpy(best, centres, sizeof(double) * len);
  double change_sum = 0;
  int counted = 0;
  // Counting from 1 gives steps - 1 moves; with steps at 1 or below the start centres are
  // evaluated and returned.
  for (int step = 1; step < steps; ++step) {
    std::memcpy(saved, centres, sizeof(double) * len);
    for (int k = 0; k < count; ++k) {
      double u[3];
      vec_random_in_unit_ball(u, 3);
      double* x = centres + 3 * k;
      for (int d = 0; d < 3; ++d) x[d] += step_length * u[d];
      const double dx = x[0] - c[0], dy = x[1] - c[1], dz = x[2] - c[2];
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      // A centre that leaves the bounding sphere is pulled back to its surface along the ray from
      // the centroid.
      if (r > R) {
        x[0] = c[0] + R * dx / r;
        x[1] = c[1] + R * dy / r;
        x[2] = c[2] + R * dz / r;
      }
    }
    const double E = nearest_cost(nullptr, centres, coordinates, n, count);
    if (E < E_best) {
      E_best = E;
      std::memcpy(best, centres, sizeof(double) * len);
    }
    ++counted;
    // The temperature is half the mean absolute change so far, this step included, so it adapts to
    // the scale of E. If the very first step goes uphill by d, tau is d / 2 and the move is kept
    // with probability exp(-2), about 0.14, whatever the size of d.
    change_sum += std::fabs(E - E_prev);
    bool keep = true;
    if (E > E_prev) {
      // change_sum > 0 here, so the temperature is positive.
      const double tau = 0.5 * (change_sum / counted);
      keep = !(std::exp((E_prev - E) / tau) < spf_random_uniform48(0));
    }
    if (keep) E_prev = E;
    else std::memcpy(centres, saved, sizeof(double) * len);
  }
  std::memcpy(centres, best, sizeof(double) * len);
  // The walk may have ended away from the best centres, so the assignment is computed only after
  // they are restored.
  nearest_cost(nearest, centres, coordinates, n, count);
  give(best);
  return E_best;
}

double qm_anneal_centres_parallel(int* nearest, double* centres, const double* coordinates, int n, int count,
                                  int steps, double step_length, int start_given) {
  const int P = run_state.nproc;
  // Seeding must precede the annealing, or the walks would not differ by process. The + 1 keeps
  // rank 0 from passing 0, the argument with which the annealer draws numbers.
  spf_random_uniform48(run_state.rank + 1);
  if (start_given) message(centres, 3 * count, MSG_DOUBLE, 0, 'b');
  const double mine = qm_anneal_centres(nearest, centres, coordinates, n, count, steps, step_length, start_given);
  double* all = static_cast<double*>(take(8 * std::int64_t{P}));
  for (int p = 0; p < P; ++p) all[p] = 0;
  // Each process fills only its own slot of a zeroed array, so the sum over processes acts as a
  // gather.
  all[run_state.rank] = mine;
  message(all, P, MSG_DOUBLE, 0, '+');
  message(all, P, MSG_DOUBLE, 0, 'b');
  int winner = 0;
  if (run_state.master) winner = vec_index_min(all, P);
  // All processes need the same winner before the last two broadcasts, which use it as their root.
  message(&winner, 1, MSG_INT, 0, 'b');
  const double result = all[winner];
  give(all);
  message(nearest, n, MSG_INT, winner, 'b');
  message(centres, 3 * count, MSG_DOUBLE, winner, 'b');
  return result;
}

void qm_print_partition(const double* coordinates, const int* atomic_numbers, const int* order,
                        const int* group_offsets, int count) {
  if (!run_state.master) return;
  std::printf("$molecule\n unit=b\n cartesian\n");
  for (int g = 0; g < count; ++g) {
    // The offsets index order directly, so they must come from a partition made with offset_shift
    // 0.
    for (int t = group_offsets[g]; t < group_offsets[g + 1]; ++t) {
      const int a = order[t];
      std::printf("%3d %12.8lf %12.8lf %12.8lf\n", atomic_numbers[a], coordinates[3 * a], coordinates[3 * a + 1],
                  coordinates[3 * a + 2]);
    }
    if (g + 1 < count) std::printf("/\n");
  }
  std::printf("$end\n");
  std::fflush(stdout);
}

} // namespace talvero
