// Neighbour lists, work dealing and slab sizes of the sparse NDDO path.
#include "models/nddo_sparse/pair_lists.hpp"

#include "numeric/kernels/sorting.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <cmath>
#include <numeric>
#include <queue>
#include <utility>

namespace talvero {

namespace {

// Collective, so every process must come here with a vector of the same length. An entry that a
// process does not own has to be zero, or it would enter the sum.
void sum_and_broadcast(std::vector<int>& v) {
  message(v.data(), static_cast<int>(v.size()), MSG_INT, 0, '+');
  message(v.data(), static_cast<int>(v.size()), MSG_INT, 0, 'b');
}

// Squared distance, compared with R * R by the caller so that no square root is needed.
double distance2(std::span<const double> xyz, int i, int j) {
  double r2 = 0;
  for (int c = 0; c < 3; ++c) {
    const double d = xyz[3 * i + c] - xyz[3 * j + c];
    r2 += d * d;
  }
  return r2;
}

// On the master: appends the upper parts from the lower parts (M ends as
// the full counts); then everything is broadcast.
void rebuild_upper_parts(nddo_pair_lists& p) {
  const int N = p.natom();
  if (run_state.master)
    for (int i = 0; i < N; ++i) {
      // M[i] restarts at the lower count, which ends with i itself. Because i ascends, M[j] of
      // each j < i is already reset and the appended atoms come out ascending. With pairs 0-1 and
      // 1-2 the lists become {0, 1}, {0, 1, 2} and {1, 2}.
      p.M[i] = p.L[i];
      const int* li = p.list(i);
      for (int e = 0; e + 1 < p.L[i]; ++e) {
        const int j = li[e];
        p.entries[p.start[j] + p.M[j]++] = i;
      }
    }
  message(p.M.data(), N, MSG_INT, 0, 'b');
  message(p.L.data(), N, MSG_INT, 0, 'b');
  message(p.entries.data(), static_cast<int>(p.entries.size()), MSG_INT, 0, 'b');
}

// F holds N + 1 ascending offsets, so the last atom also has an end to subtract from.
int nf_of(std::span<const int> F, int i) { return F[i + 1] - F[i]; }

// Atoms sorted into cubic cells of edge slightly above R, so that the atoms
// within R of an atom lie in its own and the 26 surrounding cells whatever
// the rounding: the search costs O(N) for a fixed cut-off.
class cell_grid {
public:
  // Keeps a view of xyz, so the coordinates must outlive the grid. A zero cut-off gets edge 1.0,
  // which avoids a division by zero in cell_of and still finds coincident atoms.
  cell_grid(std::span<const double> xyz, double R) : xyz_(xyz), edge_(R > 0 ? R * (1 + 1e-9) : 1.0) {
    const int N = static_cast<int>(xyz.size() / 3);
    for (int c = 0; c < 3; ++c) {
      lo_[c] = 0;
      for (int i = 0; i < N; ++i) lo_[c] = i == 0 ? xyz[c] : std::min(lo_[c], xyz[3 * i + c]);
    }
    for (int i = 0; i < N; ++i) cells_[key(cell_of(i))].push_back(i); // ascending within a cell
  }
  // The atoms j < i with |R_i - R_j|^2 <= R2, ascending.
  void lower(int i, double R2, std::vector<int>& out) const {
    out.clear();
    const std::array<std::int64_t, 3> c = cell_of(i);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find(key({c[0] + dx, c[1] + dy, c[2] + dz}));
          if (it == cells_.end()) continue;
          for (int j : it->second) {
            // Atoms ascend within a cell, so nothing after the first j >= i can qualify.
            if (j >= i) break;
            if (distance2(xyz_, i, j) <= R2) out.push_back(j);
          }
        }
    // The cells are visited in spatial order, so the atoms found must be sorted to give the
    // ascending lists that the rest of the file relies on.
    std::sort(out.begin(), out.end());
  }

private:
  std::array<std::int64_t, 3> cell_of(int i) const {
    std::array<std::int64_t, 3> c{};
    for (int k = 0; k < 3; ++k) c[k] = static_cast<std::int64_t>(std::floor((xyz_[3 * i + k] - lo_[k]) / edge_));
    return c;
  }
  static std::uint64_t key(const std::array<std::int64_t, 3>& c) {
    // 21 bits per axis; cells farther apart than that share keys only when
    // their atoms are far beyond the cut-off, which the distance test rejects.
    std::uint64_t k = 0;
    for (std::int64_t v : c) k = (k << 21) | (static_cast<std::uint64_t>(v) & 0x1FFFFF);
    return k;
  }
  std::span<const double> xyz_;
  double edge_;
  double lo_[3];
  std::unordered_map<std::uint64_t, std::vector<int>> cells_;
};

} // namespace

int nddo_pair_lists::total() const { return std::accumulate(M.begin(), M.end(), 0); }

// Works in two passes over the same search: the first counts, which fixes the offsets, and the
// second fills the lower parts. The master then adds the upper parts. Atoms are dealt i mod P in
// both passes.
nddo_pair_lists nddo_pair_list_build(std::span<const double> xyz, double R) {
  message(&R, 1, MSG_DOUBLE, 0, 'b');
  const int N = static_cast<int>(xyz.size() / 3), P = run_state.nproc, me = run_state.rank;
  // The negated comparison also catches NaN. R was broadcast first, so all processes take the same
  // branch and stop together.
  if (!(R >= 0) || !std::isfinite(R)) {
    if (run_state.master) std::printf(" neighbour lists: cut-off %g bohr?\n", R);
    run_stop_all();
  }
  const double R2 = R * R;
  const cell_grid grid(xyz, R);
  std::vector<int> near;
  nddo_pair_lists p;
  p.M.assign(N, 0);
  p.L.assign(N, 0);
  // Atom 0 has no lower neighbours and is skipped by both loops. Its one lower entry is itself,
  // index 0, which the zero fill of entries already supplies.
  if (me == 0 && N > 0) p.M[0] = p.L[0] = 1;
  for (int i = 1; i < N; ++i) {
    if (i % P != me) continue;
    grid.lower(i, R2, near);
    for (int j : near) {
      ++p.L[i];
      ++p.M[i];
      // The pair also takes a place in the list of j, so M counts the full list and reserves room
      // for the upper part filled in later.
      ++p.M[j];
    }
    ++p.L[i];
    ++p.M[i];
  }
  sum_and_broadcast(p.M);
  sum_and_broadcast(p.L);
  p.start.assign(static_cast<std::size_t>(N) + 1, 0);
  // Every process needs all the offsets, hence the broadcast counts above. M = {2, 3, 2} gives
  // start = {0, 2, 5, 7}.
  for (int i = 0; i < N; ++i) p.start[i + 1] = p.start[i] + p.M[i];
  p.entries.assign(static_cast<std::size_t>(p.start[N]), 0);
  for (int i = 1; i < N; ++i) {
    if (i % P != me) continue;
    int* li = p.entries.data() + p.start[i];
    grid.lower(i, R2, near);
    int at = 0;
    for (int j : near) li[at++] = j;
    li[at] = i;
  }
  // Each lower part is written by one process and is zero on the others, so the sum simply joins
  // them.
  message(p.entries.data(), static_cast<int>(p.entries.size()), MSG_INT, 0, '+');
  rebuild_upper_parts(p);
  return p;
}

// Filters the lower parts only and rebuilds the upper ones from them, so both directions of a pair
// go together. The offsets stay as they were: lists shrink inside their old slots, and entries
// beyond M[i] are unused. Returns the new total of M, which may be below entries.size().
int nddo_pair_list_prune(nddo_pair_lists& p, std::span<const double> xyz,
                         const nddo_pair_estimate& estimate, double threshold) {
  message(&threshold, 1, MSG_DOUBLE, 0, 'b');
  const int N = p.natom(), P = run_state.nproc, me = run_state.rank;
  for (int i = 0; i < N; ++i) {
    int* li = p.entries.data() + p.start[i];
    const int capacity = p.start[i + 1] - p.start[i];
    if (i % P != me || p.L[i] <= 0) {
      // Slots of other processes' atoms, and the old upper part of an own atom, must be zero
      // before the sum below.
      std::fill(li, li + capacity, 0);
      p.L[i] = 0;
      continue;
    }
    int kept = 0;
    for (int e = 0; e < p.L[i]; ++e) {
      const int j = li[e];
      const double g = estimate(&xyz[3 * j], &xyz[3 * i], j, i);
      // The atom's pair with itself always stays: the upper parts are
      // rebuilt from the lower parts, which end with the atom.
      if (j == i || !(g < threshold)) li[kept++] = j;
    }
    std::fill(li + kept, li + capacity, 0);
    p.L[i] = kept;
  }
  message(p.L.data(), N, MSG_INT, 0, '+');
  message(p.entries.data(), static_cast<int>(p.entries.size()), MSG_INT, 0, '+');
  rebuild_upper_parts(p);
  return p.total();
}

// The cost of atom i is nf_i times the sum, over its listed j <= i, of nf_j times the squared
// function counts of the atoms put in common. With nf_i = 4, nf_j = 1 and common atoms of 4 and 1
// functions, that pair adds 4 * 1 * (16 + 1) = 68.
std::vector<std::int64_t> nddo_pair_list_cost(std::span<const int> F, const nddo_pair_lists& p) {
  const int N = p.natom(), P = run_state.nproc, me = run_state.rank;
  std::vector<std::int64_t> cost(static_cast<std::size_t>(N), 0);
  std::vector<int> common(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) {
    if (i % P != me) continue;
    const int* li = p.list(i);
    for (int e = 0; e < p.M[i] && li[e] <= i; ++e) {
      const int j = li[e];
      const int c = vec_sorted_list_merge(common.data(), p.list(j), li, p.M[j], p.M[i], 1);
      std::int64_t s = 0;
      for (int q = 0; q < c; ++q) s += static_cast<std::int64_t>(nf_of(F, common[q])) * nf_of(F, common[q]);
      cost[i] += static_cast<std::int64_t>(nf_of(F, i)) * nf_of(F, j) * s;
    }
  }
  message(cost.data(), N, MSG_LONG, 0, '+');
  message(cost.data(), N, MSG_LONG, 0, 'b');
  return cost;
}

// Greedy dealing on the master, heaviest item first. Weights {5, 3, 0, 4} on two processes give
// owners {0, 1, -1, 1} with loads 5 and 7. Items of zero weight keep owner -1, which matches no
// rank in the count routines below.
std::vector<int> nddo_balance_owners(std::span<const std::int64_t> weight) {
  const int n = static_cast<int>(weight.size()), P = run_state.nproc;
  std::vector<int> owner(static_cast<std::size_t>(n), -1);
  if (run_state.master) {
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps equal weights in index order, so the result is reproducible.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight[a] > weight[b]; });
    // Least loaded process first, the lowest rank on ties.
    using load = std::pair<std::int64_t, int>;
    std::priority_queue<load, std::vector<load>, std::greater<load>> loads;
    for (int q = 0; q < P; ++q) loads.push({0, q});
    for (int item : order) {
      if (weight[item] == 0) continue;
      load l = loads.top();
      loads.pop();
      owner[item] = l.second;
      l.first += weight[item];
      loads.push(l);
    }
  }
  message(owner.data(), n, MSG_INT, 0, 'b');
  return owner;
}

namespace {

// Sums the per-process values into counts (P + 1 entries, the last the total).
void fill_counts(std::vector<std::int64_t>* counts, std::int64_t own) {
  // Returns before the messages, so either all processes pass a vector or none does.
  if (counts == nullptr) return;
  const int P = run_state.nproc;
  counts->assign(static_cast<std::size_t>(P) + 1, 0);
  (*counts)[run_state.rank] = own;
  message(counts->data(), P, MSG_LONG, 0, '+');
  message(counts->data(), P, MSG_LONG, 0, 'b');
  (*counts)[P] = std::accumulate(counts->begin(), counts->begin() + P, std::int64_t{0});
}

// Number of index pairs p >= q among n, diagonal included: n = 4 gives 10.
std::int64_t pairs_of(std::int64_t n) { return n * (n + 1) / 2; }

} // namespace

std::int64_t nddo_sparse_h_counts(std::vector<std::int64_t>* counts, std::span<const int> F,
                                  const nddo_pair_lists& p, std::span<const int> owners) {
  std::int64_t own = 0;
  for (int i = 0; i < p.natom(); ++i) {
    if (owners[i] != run_state.rank) continue;
    // Blocks are full rectangles, the diagonal one included: an atom with 1 function whose only
    // lower neighbour has 4 adds 4 + 1 = 5.
    for (int e = 0; e < p.L[i]; ++e) own += static_cast<std::int64_t>(nf_of(F, i)) * nf_of(F, p.list(i)[e]);
  }
  fill_counts(counts, own);
  return own;
}

std::int64_t nddo_sparse_v_counts(std::vector<std::int64_t>* counts, std::span<const int> F,
                                  const nddo_pair_lists& p, std::span<const int> owners,
                                  int flag) {
  std::int64_t own = 0, running = 0; // running: sum of d_k over k <= i
  for (int i = 0; i < p.natom(); ++i) {
    const std::int64_t di = pairs_of(nf_of(F, i));
    // Must run before the owner test, since the sum covers the atoms of all processes.
    running += di;
    if (owners[i] != run_state.rank) continue;
    if (flag == 0) {
      for (int e = 0; e < p.L[i]; ++e) {
        const int j = p.list(i)[e];
        // The diagonal entry counts the atom's functions once. Atoms with 1 and 4 functions give n
        // = 5, hence 15 function pairs and 120 pairs of those.
        const std::int64_t n = j == i ? nf_of(F, i) : nf_of(F, i) + nf_of(F, j);
        own += pairs_of(pairs_of(n));
      }
    } else {
      std::int64_t near = 0;
      for (int e = 0; e < p.L[i]; ++e) near += pairs_of(nf_of(F, p.list(i)[e]));
      // What remains is the atoms k < i outside the list, because i itself is in both sums and
      // cancels. With d = {1, 10, 1} and atom 2 listing {1, 2}, the count is 1 * (12 - 11) = 1.
      own += di * (running - near);
    }
  }
  fill_counts(counts, own);
  return own;
}

} // namespace talvero
