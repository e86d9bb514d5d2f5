/*
 * Describes determinants by explicit lists of occupied orbitals and compares, tabulates,
 * accumulates or prints them. The block routines share one walker, which builds the alpha and beta
 * lists of each determinant and passes them to a callback with a running index, so the callback
 * can address coefficients or output rows directly. Its lists are unsorted, whereas the comparison
 * routines need ascending input. The table writer sets the count on every process, then lets the
 * master gather block after block into one record. The full-space listing bypasses the walker and
 * numbers determinants by whole alpha and beta strings.
 */
#include "correlation/ci/ci_occupations.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Hole and particle tuples of one spin at level l.
struct SpinLevel {
  // Members initialise in declaration order. Each tuple list is flat, l ints per tuple; particle
  // entries count from 0 at the first orbital above the reference.
  int m = 0, l = 0, holes = 0, particles = 0;
  std::vector<int> h, p;
  SpinLevel(int electrons, int n, int level)
      : m(electrons), l(level), holes(int(dci_full_string_count(electrons, level))),
        particles(int(dci_full_string_count(n - electrons, level))),
        h(dci_tuple_list(electrons, level)), p(dci_tuple_list(n - electrons, level)) {}
  // In-place occupation list of hole tuple ih and particle tuple ip.
  void list(int ih, int ip, int* out) const {
    // Starts from the reference 0..m-1 and overwrites the hole slots, so a particle stays at its
    // hole's position. With m = 3, hole 1 and particle 2 the list is 0, 5, 2.
    for (int o = 0; o < m; ++o) out[o] = o;
    for (int k = 0; k < l; ++k) out[h[std::size_t(ih) * l + k]] = m + p[std::size_t(ip) * l + k];
  }
};

// Calls f(alpha list, beta list, index) for every determinant of block
// (p, q) in storage order.
template <class F> void walk_block(int na, int nb, int n, int p, int q, F&& f) {
  // The extra element keeps each buffer non-empty for a spin without electrons.
  const SpinLevel a(na, n, p), b(nb, n, q);
  std::vector<int> la(static_cast<std::size_t>(na) + 1), lb(static_cast<std::size_t>(nb) + 1);
  std::int64_t I = 0;
  for (int ihb = 0; ihb < b.holes; ++ihb)
    for (int iha = 0; iha < a.holes; ++iha)
      for (int ipb = 0; ipb < b.particles; ++ipb) {
        // The beta list depends only on ihb and ipb, so one build serves the whole run over alpha
        // particles.
        b.list(ihb, ipb, lb.data());
        for (int ipa = 0; ipa < a.particles; ++ipa, ++I) {
          a.list(iha, ipa, la.data());
          f(la.data(), lb.data(), I);
        }
      }
}

// Positions of the differences found by the merge, then the result.
int merge_compare(const int* list1, const int* list2, int* holes, int* particles,
                  int* sign_out, int count, int limit) {
  int j = 0, i = 0, nh = 0, np = 0;
  // Both lists ascend, so the smaller head cannot occur later in the other list and is a
  // difference at once.
  while (j < count && i < count) {
    if (list1[j] == list2[i]) {
      ++j;
      ++i;
    } else if (list1[j] < list2[i]) {
      // Checked before storing, so the arrays never receive more than limit entries. After this
      // return they hold positions, not orbitals.
      if (nh == limit) return limit + 1;
      holes[nh++] = j++;
    } else {
      if (np == limit) return limit + 1;
      particles[np++] = i++;
    }
  }
  // Once one list is used up, the rest of the other has no partner.
  for (; j < count; ++j) {
    if (nh == limit) return limit + 1;
    holes[nh++] = j;
  }
  for (; i < count; ++i) {
    if (np == limit) return limit + 1;
    particles[np++] = i;
  }
  if (nh == 0) {
    *sign_out = 1;
    return 0;
  }
  int s = 0;
  for (int k = 0; k < nh; ++k) {
    // The positions must enter the parity before the next two lines replace them by orbitals. For
    // {0,1,2} against {0,2,5} the hole is at position 1 and the particle at 2, so s = 3 and the
    // sign is -1.
    s += holes[k] + particles[k];
    holes[k] = list1[holes[k]];
    particles[k] = list2[particles[k]];
  }
  *sign_out = s % 2 ? -1 : 1;
  return nh;
}

} // namespace

int dci_occ_compare_upto_double(const int* list1, const int* list2, int* holes, int* particles,
                                int* sign_out, int count) {
  if (count <= 0) {
    *sign_out = 1;
    return 0;
  }
  return merge_compare(list1, list2, holes, particles, sign_out, count, 2);
}

int dci_occ_compare_unbounded(const int* list1, const int* list2, int* holes, int* particles,
                              int* sign_out, int count) {
  if (count <= 0) {
    *sign_out = 1;
    return 0;
  }
  // Two lists of count orbitals cannot differ in more than count places, so with this limit the
  // early exit is never taken.
  return merge_compare(list1, list2, holes, particles, sign_out, count, count);
}

void dci_occ_compare_general(const int* list1, const int* list2, int* holes, int* particles,
                             int* k_out, int* sign_out, int count) {
  int k = 0, sign = 1;
  if (count > 0) {
    // Holes: orbitals of list1 missing from list2, with the number of common
    // orbitals met before each.
    std::vector<int> before(static_cast<std::size_t>(count));
    int i = 0, common = 0;
    for (int j = 0; j < count; ++j) {
      while (i < count && list2[i] < list1[j]) ++i;
      if (i < count && list2[i] == list1[j]) {
        ++common;
        ++i;
      } else {
        before[k] = common;
        holes[k++] = list1[j];
      }
    }
    // Particles: the k-th one pairs with the k-th hole; the positions of a
    // hole and of its particle are these counts plus the same k.
    int np = 0;
    common = 0;
    int j = 0;
    for (i = 0; i < count; ++i) {
      while (j < count && list1[j] < list2[i]) ++j;
      if (j < count && list1[j] == list2[i]) {
        ++common;
        ++j;
      } else {
        // The pair number k enters both positions and cancels in the parity, leaving only the
        // common counts. For {0,1,2} against {0,2,5} these are 1 and 2, an odd difference, so the
        // sign flips.
        if ((before[np] - common) % 2) sign = -sign;
        particles[np++] = list2[i];
      }
    }
  }
  *k_out = k;
  *sign_out = sign;
}

void dci_block_occupation_lists(int* out, int na, int nb, int n, int p, int q) {
  if (!run_state.master) return;
  const int w = na + nb;
  walk_block(na, nb, n, p, q, [&](const int* la, const int* lb, std::int64_t I) {
    int* o = out + I * w;
    std::copy(la, la + na, o);
    std::copy(lb, lb + nb, o + na);
  });
}

void dci_write_occupation_table(const char* name, int* count, int na, int nb, int n, int K) {
  const bool master = run_state.master != 0;
  // An existing record of this name is dropped first, as its size may differ from the new one.
  if (master && rec_exists(name)) rec_free(name);
  if (na < 0 || nb < 0 || na > n || nb > n) {
    *count = 0;
    if (master) rec_alloc(name, 4);
    return;
  }
  // The highest level of one spin is bounded by its electrons and by its empty orbitals. For n =
  // 5, na = 3, nb = 2 the limit becomes 2 + 2 = 4.
  if (K < 0) K = std::min(na, n - na) + std::min(nb, n - nb);
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  *count = t.dimension;
  if (!master) return;
  // Without electrons the single determinant still takes one int; the block fill copies nothing
  // there and it stays 0.
  const std::int64_t w = std::max(1, na + nb), bytes = 4 * w * t.dimension;
  std::vector<int> table(static_cast<std::size_t>(w * t.dimension), 0);
  for (int i = 0; i <= K; ++i)
    for (int p = 0; p <= i; ++p) {
      const int q = i - p;
      // The total level can exceed what one spin allows. With n = 5 and na = 3, p = 3 would need
      // three particles in two empty orbitals, so that block has no determinants.
      if (t.alpha_count()[p] == 0 || t.beta_count()[q] == 0) continue;
      dci_block_occupation_lists(table.data() + w * t.offset(p, q), na, nb, n, p, q);
    }
  rec_alloc(name, std::max<std::int64_t>(bytes, 4));
  if (bytes > 0) rec_write(name, 0, table.data(), bytes);
}

void dci_block_pair_occupations(const double* block, double* pair_alpha, double* pair_beta,
                                double* pair_alpha_beta, int na, int nb, int n, int p, int q) {
  if (!run_state.master) return;
  walk_block(na, nb, n, p, q, [&](const int* la, const int* lb, std::int64_t I) {
    // The weight is the bare square, so the sums are true occupations only for a normalised
    // vector. They accumulate over calls, and the caller must clear the arrays before the first
    // block.
    const double x = block[I] * block[I];
    for (int u = 0; u < na; ++u)
      for (int v = 0; v <= u; ++v) pair_alpha[dci_pair_index(la[u], la[v])] += x;
    for (int u = 0; u < nb; ++u)
      for (int v = 0; v <= u; ++v) pair_beta[dci_pair_index(lb[u], lb[v])] += x;
    for (int v = 0; v < nb; ++v)
      for (int u = 0; u < na; ++u) pair_alpha_beta[std::size_t(n) * lb[v] + la[u]] += x;
  });
}

void dci_full_print_vectors(const double* coefficients, const double* energies, int na, int nb,
                            int n, int M, double threshold) {
  // The heading prefix is n + 4 characters wide, like the picture prefix of each row, which lines
  // the energies up with their coefficient columns.
  const std::string blanks(static_cast<std::size_t>(n), ' ');
  std::printf("  %sE ", blanks.c_str());
  for (int k = 0; k < M; ++k) std::printf("%12.5lf", energies[k]);
  std::printf("\n");
  const std::int64_t Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb);
  const std::int64_t F = Fa * Fb;
  const std::vector<int> ta = dci_tuple_list(n, na), tb = dci_tuple_list(n, nb);
  std::string picture(static_cast<std::size_t>(n), '.');
  static const char code[] = ".+-*";
  std::vector<int> occ(static_cast<std::size_t>(n));
  for (std::int64_t ib = 0; ib < Fb; ++ib)
    for (std::int64_t ia = 0; ia < Fa; ++ia) {
      // Alpha strings run fastest here, unlike the hole and particle order of the block routines,
      // so block-ordered vectors cannot be passed in.
      const std::int64_t I = ia + Fa * ib;
      double big = 0.0;
      for (int k = 0; k < M; ++k) big = std::max(big, std::fabs(coefficients[k * F + I]));
      // Without vectors there is nothing to compare, and the pictures alone are listed if the
      // threshold is not positive.
      if (M == 0 ? threshold > 0.0 : big < threshold) continue;
      std::fill(occ.begin(), occ.end(), 0);
      for (int k = 0; k < na; ++k) occ[ta[ia * na + k]] += 1;
      // Alpha adds 1 and beta 2, so the sum 0 to 3 indexes the picture characters directly.
      for (int k = 0; k < nb; ++k) occ[tb[ib * nb + k]] += 2;
      for (int o = 0; o < n; ++o) picture[o] = code[occ[o]];
      std::printf(" |%s| ", picture.c_str());
      for (int k = 0; k < M; ++k) std::printf("%12.7lf", coefficients[k * F + I]);
      std::printf("\n");
    }
}

void dci_print_ci_block(const double* block, int na, int nb, int n, int p, int q,
                        double threshold) {
  if (!run_state.master) return;
  std::string pa(static_cast<std::size_t>(n), '0'), pb(static_cast<std::size_t>(n), '0');
  walk_block(na, nb, n, p, q, [&](const int* la, const int* lb, std::int64_t I) {
    if (!(std::fabs(block[I]) >= threshold)) return;
    std::fill(pa.begin(), pa.end(), '0');
    std::fill(pb.begin(), pb.end(), '0');
    // Each orbital marks its own character, so the unsorted lists still give a picture in orbital
    // order.
    for (int k = 0; k < na; ++k) pa[la[k]] = '1';
    for (int k = 0; k < nb; ++k) pb[lb[k]] = '1';
    std::printf(" |%s|%s|  %10.7lf\n", pa.c_str(), pb.c_str(), block[I]);
  });
}

} // namespace talvero
