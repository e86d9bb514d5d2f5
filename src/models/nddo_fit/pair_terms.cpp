/*
 * Computes, for an element pair, reference integrals and energies at a grid of distances and fits
 * each independent element as a function of distance. The two pair drivers follow the same path:
 * count the reduced elements of each key, stop if the record block cannot hold them, take the
 * separated atoms' part from the sampled values, and hand each term's curve to the fitter. Samples
 * and fits are dealt over the processes by index and then broadcast, so all processes must enter a
 * driver with the same inputs and reach the broadcasts in the same order. The smaller series
 * functions fit values supplied by the caller and share nothing between processes.
 */
#include "models/nddo_fit/pair_terms.hpp"

#include "dft/grids/radial_quadrature.hpp"
#include "models/nddo_fit/core_fit.hpp"
#include "models/nddo_fit/pair_multipoles.hpp"
#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/core_hamiltonian.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/nddo_integrals/pair_eri.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Length of the coefficient scratch array and the number of entries written to a record's c, so it
// cannot exceed what the record holds.
constexpr int kMaxCoef = 15;

// Index in a packed lower triangle, symmetric in its arguments: packed(2, 1) and packed(1, 2) both
// give 4. Callers can therefore pass row and column offsets in either order.
i64 packed(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }
// Elements of a packed supermatrix over n functions: the function pairs are packed first, then the
// pairs of pairs. For n = 2 there are 3 function pairs and 6 elements.
i64 super_size(int n) {
  const i64 np = i64{n} * (n + 1) / 2;
  return np * (np + 1) / 2;
}
// Functions with angular momentum 0 to l, so dim(1) = 4 and dim(3) = 16; a missing set with l = -1
// gives 0.
int dim(int l) { return (l + 1) * (l + 1); }

[[noreturn]] void pair_fit_stop(const char* text) {
  std::printf("\n NDDO fit: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// The one-centre elements of one atom's supermatrix (o set, then v set)
// copied into the pair supermatrix at the atom's o and v offsets.
void copy_onecentre(double* R, const double* S1, int no, int nv, int o_off, int v_off) {
  const int n = no + nv;
  std::vector<int> g(static_cast<std::size_t>(n));
  // The pair order is o of i, o of j, v of i, v of j, so one atom's functions are not contiguous
  // in it. With 1 and 4 o functions, atom i's first v function is 1 locally and 5 in the pair.
  for (int f = 0; f < n; ++f) g[f] = f < no ? o_off + f : v_off + f - no;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const i64 P = packed(p, q), PG = packed(g[p], g[q]);
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          const i64 Q = packed(r, s);
          // Each unordered pair of pairs is stored once in S1, so the half with Q > P would only
          // write the same places again.
          if (Q > P) continue;
          // Packing the mapped indices anew puts them in order whatever the offsets are. Elements
          // that mix the two atoms are not touched here and keep the zero the caller set.
          R[packed(PG, packed(g[r], g[s]))] = S1[packed(P, Q)];
        }
    }
}

// Pair supermatrix of one or two atoms with both sets, and the
// exchange-correlation kernel when asked for.
void pair_supermatrix(double* S, const double* coords, const nddo_atom_type_rec* const* atoms,
                      int n, const functional_rec* functional) {
  // The integrals go in first, because the functional's kernel is added on top of them in the same
  // array. The callers do not clear S beforehand.
  nddo_eri_full_packed(S, coords, atoms, n, 4);
  if (functional) nddo_xc_grid_integrate(nullptr, nullptr, S, coords, atoms, functional, 1e-8, n);
}

// The long-range groups: sets of the i pair and of the j pair as built, the
// pairs exchanged before the reduction, and the key fed.
struct TailGroup {
  const char* label;
  int a1, a2, b1, b2;
  bool exchanged;
  const char* key;
};
// Where the v-richer product sits on atom j, the matching key names j's pair first, so the
// multipole table has to be exchanged. For oovo, i carries oo and j carries vo, while the key
// gvooojjii wants vo of j in front. The key strings must match the names in nddo_pair_keys
// exactly.
constexpr TailGroup kTailGroups[9] = {
    {"oooo", 0, 0, 0, 0, false, "gooooiijj"}, {"vooo", 1, 0, 0, 0, false, "gvoooiijj"},
    {"oovo", 0, 0, 1, 0, true, "gvooojjii"},  {"vvoo", 1, 1, 0, 0, false, "gvvooiijj"},
    {"oovv", 0, 0, 1, 1, true, "gvvoojjii"},  {"vovo", 1, 0, 1, 0, false, "gvovoiijj"},
    {"vvvo", 1, 1, 1, 0, false, "gvvvoiijj"}, {"vovv", 1, 0, 1, 1, true, "gvvvojjii"},
    {"vvvv", 1, 1, 1, 1, false, "gvvvviijj"}};

// Searches the g keys only; a name that is not among them ends the run, so there is no failure
// value to test for.
int key_index(const char* name) {
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k)
    if (std::string_view(nddo_pair_keys[k].name) == name) return k;
  pair_fit_stop("unknown pair key");
}

// The processes share a pair fit: distance point d is computed on process
// d mod P and term unit u fitted on process u mod P; the results are then
// broadcast from their owners, so that every process ends with the whole
// fit and each value is the one a single process computes.
bool mine(int unit) { return unit % run_state.nproc == run_state.rank; }

// Column d of values (count per point, at cols[d * count]) from its owner
// to all.
void share_points(Vec& cols, int count, int points) {
  // With one process, or nothing per point, there is nothing to send. Otherwise all processes must
  // arrive with the same count and points, since each pass of the loop is a broadcast. The owner d
  // mod nproc has to stay the rule used by mine().
  if (run_state.nproc < 2 || count == 0) return;
  for (int d = 0; d < points; ++d)
    message(cols.data() + static_cast<std::size_t>(d) * count, count, MSG_DOUBLE,
            d % run_state.nproc, 'b');
}

// The records of the fit units (unit u at units[u]) from their owners to
// all, once every process has fitted its own: a broadcast per unit inside
// the fit loop would hold every process up for each owner in turn.
void share_records(const std::vector<nddo_fit_term_rec*>& units) {
  // A null entry marks a unit that needed no fit. It is skipped but keeps its place, since the
  // position decides the sender: in {rec0, null, rec2} on two processes rec2 comes from process 0,
  // as mine(2) says. Whole records travel as raw bytes, so the owner's m and q replace those of
  // the others too.
  if (run_state.nproc < 2) return;
  for (std::size_t u = 0; u < units.size(); ++u)
    if (units[u] != nullptr)
      message(units[u], static_cast<int>(sizeof *units[u]), MSG_CHAR,
              static_cast<int>(u % static_cast<std::size_t>(run_state.nproc)), 'b');
}

} // namespace

// The points avoid both ends of the map, so every r is positive and finite and the atoms never
// coincide. With n = 80 and scale 10 they run from about 1.9e-5 to 33.1; with n = 100 and scale 25
// they reach about 88.2.
void nddo_fit_distance_grid(double* r, double* w, int n, double scale) {
  for (int d = 0; d < n; ++d) {
    double dr = 0.0;
    grid_radial_logm(&r[d], &dr, 3, d, n, scale);
    w[d] = dr * r[d] * r[d];
  }
}

namespace {

// One term under the given settings: n, a and c of the record (its m and q
// give the long-range term, m = 0 none).
int fit_term(nddo_fit_term_rec& rec, const double* y, const nddo_fit_series_settings& s) {
  // y is a bare pointer and must hold as many values as s.r. The record's m and q must be set
  // before the call, because they are read here as the fixed long-range part and are not changed.
  double err = 0.0;
  double coef[kMaxCoef] = {};
  const std::size_t np = s.r.size();
  nddo_core_fit_data data{std::span<const double>(y, np), s.r, s.w};
  data.n = static_cast<int>(np);
  // Without a long-range term the coefficient is 0 and the power is set to 1, so the fitter gets a
  // valid power and a term that contributes nothing.
  data.cm = rec.m > 0 ? rec.q : 0.0;
  data.d = rec.m > 0 ? rec.m : 1;
  nddo_core_fit_out out{std::span<double>(&err, 1), {}, std::span<double>(coef, kMaxCoef)};
  nddo_core_fit_range range;
  range.lower = s.lower;
  range.upper = s.upper;
  range.scan = s.scan;
  double a = 1.0;
  // Limits the count to the size of coef: a max_coef of 0 becomes 1 and one of 20 becomes 15.
  const int last = std::clamp(s.max_coef, 1, kMaxCoef);
  const int N = nddo_fit_grow_terms(out, a, data, range, s.tau, 1, last);
  rec.n = N;
  rec.a = a;
  // Clears the places beyond N, so no coefficients of an earlier, longer fit remain in the record.
  for (int k = 0; k < kMaxCoef; ++k) rec.c[k] = k < N ? coef[k] : 0.0;
  return N;
}

// m and q of a term from its n inverse-power coefficients: the first
// largest in magnitude (R^-(k+1)), q = 0 and m = 1 below 1e-10. Prints the
// line of the term.
void tail_term(nddo_fit_term_rec& rec, const double* c, int n, int t) {
  // The comparison is strict, so a tie goes to the lower power: for {0, 0.5, -0.5} k stays 1,
  // which gives m = 2 and q = 0.5. The sign of the coefficient is kept in q.
  int k = 0;
  for (int p = 1; p < n; ++p)
    if (std::fabs(c[p]) > std::fabs(c[k])) k = p;
  rec.m = k + 1;
  rec.q = n > 0 ? c[k] : 0.0;
  // This also catches n = 0, where q was just set to 0. The resulting m = 1 with q = 0 fits the
  // same way as m = 0, since the long-range part is zero in both.
  if (std::fabs(rec.q) <= 1e-10) {
    rec.q = 0.0;
    rec.m = 1;
  }
  if (run_state.master) std::printf("%4d: m=%d cm=%13.10lf\n", t, k, rec.q);
}

} // namespace

// Uses the default scan and bounds of the settings. The number of points is taken from r alone, so
// y and w must be at least as long.
int nddo_fit_one_term(nddo_fit_term_rec& rec, std::span<const double> y, std::span<const double> r,
                      std::span<const double> w, double tau) {
  nddo_fit_series_settings s;
  s.r = r;
  s.w = w;
  s.tau = tau;
  return fit_term(rec, y.data(), s);
}

int nddo_fit_terms_plain(nddo_fit_term_rec* recs, const double* ref,
                         const nddo_fit_series_settings& s, int N) {
  const std::size_t np = s.r.size();
  for (int t = 0; t < N; ++t) {
    nddo_fit_term_rec& rec = recs[t];
    rec.m = 0;
    rec.q = 0.0;
    if (run_state.master) std::printf("%4d:\n", t);
    const double* y = ref + static_cast<i64>(t) * static_cast<i64>(np);
    double big = 0.0;
    for (std::size_t d = 0; d < np; ++d) big = std::max(big, std::fabs(y[d]));
    // A curve already within the tolerance everywhere needs no expansion.
    if (big <= s.tau) {
      rec.n = 0;
      continue;
    }
    fit_term(rec, y, s);
  }
  std::fflush(stdout);
  return N;
}

int nddo_fit_term_series_ex(nddo_fit_term_rec* recs, const double* tail, const double* ref,
                            int n_coef, const nddo_fit_series_settings& s, int N) {
  const std::size_t np = s.r.size();
  for (int t = 0; t < N; ++t) {
    // Must come before the fit, which reads the m and q set here and fits only what the long-range
    // term leaves over.
    tail_term(recs[t], tail + static_cast<i64>(t) * n_coef, n_coef, t);
    fit_term(recs[t], ref + static_cast<i64>(t) * static_cast<i64>(np), s);
  }
  std::fflush(stdout);
  return N;
}

int nddo_fit_term_series(nddo_fit_term_rec* recs, const double* tail, const double* ref,
                         std::span<const double> r, std::span<const double> w, int n_r,
                         double tau, int N) {
  nddo_fit_series_settings s;
  s.r = r;
  s.w = w;
  s.tau = tau;
  return nddo_fit_term_series_ex(recs, tail, ref, n_r, s, N);
}

// Works in the order the data need: term counts, long-range tables, separated-atom reference,
// sampled distances, then fits. Terms are numbered by the reduction to independent elements, and
// the same reduction is applied to the multipole tables and to the integrals, so term t means the
// same element in both.
void nddo_fit_pair_g_terms(const nddo_atom_type_rec& ei, const nddo_atom_type_rec& ej,
                           nddo_pair_rec& pair, const functional_rec* functional, double tau) {
  if (ei.df != 0 && !functional)
    pair_fit_stop("exchange-correlation switch set but no functional given for the pair fit");
  // Only element i's switch decides; a functional passed with the switch off is ignored.
  const functional_rec* xc = ei.df != 0 ? functional : nullptr;
  if (run_state.master) std::printf("(%d|%d)\n", ei.Z, ej.Z);
  const int Li = ei.L, Lj = ej.L, Lvi = ei.Lv, Lvj = ej.Lv;
  // A v set counts only when its Lv is not negative, whatever nv says; the offsets and the
  // one-centre sizes further down use the same test.
  const int n = ei.no + ej.no + (Lvi >= 0 ? ei.nv : 0) + (Lvj >= 0 ? ej.nv : 0);
  // Key places and term counts.
  nddo_eri_key_place place[NDDO_PAIR_KEYS];
  int count[NDDO_PAIR_KEYS] = {};
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
    // A key that has no place for these sets gets a count of 0, and the later loops pass over it
    // without using its place.
    count[k] = nddo_pair_eri_key_place(k, Li, Lj, Lvi, Lvj, place[k])
                   ? nddo_pair_eri_key_count(k, Li, Lj, Lvi, Lvj)
                   : 0;
    if (run_state.master) std::printf(" N%s=%4d\n", nddo_pair_keys[k].name + 1, count[k]);
    // The records have fixed room per key, so the check stands before the first one is written.
    if (count[k] > nddo_pair_keys[k].capacity) {
      char text[160];
      std::snprintf(text, sizeof text, "key %s of the pair (%d|%d) needs %d records, it holds %d",
                    nddo_pair_keys[k].name, ei.Z, ej.Z, count[k], nddo_pair_keys[k].capacity);
      pair_fit_stop(text);
    }
  }
  std::fflush(stdout);
  constexpr int kPoints = 80;
  Vec r(kPoints), w(kPoints);
  nddo_fit_distance_grid(r.data(), w.data(), kPoints, 10.0);
  // Tail tables of the long-range groups.
  std::vector<Vec> tail(NDDO_PAIR_KEYS);
  int tail_nr[NDDO_PAIR_KEYS] = {};
  for (const TailGroup& g : kTailGroups) {
    const int k = key_index(g.key);
    const nddo_pair_product_sets sets{g.a1, g.a2, g.b1, g.b2};
    const int H = nddo_pair_product_powers(ei, ej, sets);
    // H is 0 when one of the group's sets is empty. The key then keeps tail_nr = 0, which the fit
    // loop accepts only if it has no terms.
    if (H <= 0 || count[k] == 0) continue;
    Vec table(static_cast<std::size_t>(nddo_pair_product_size(ei, ej, sets)));
    nddo_pair_product_table(table.data(), ei, ej, sets);
    const nddo_gauss_set s1{&ei, g.a1}, s2{&ei, g.a2}, s3{&ej, g.b1}, s4{&ej, g.b2};
    const i64 d1 = s1.count(), d2 = s2.count(), d3 = s3.count(), d4 = s4.count();
    const i64 cells = d1 * d2 * d3 * d4;
    Vec row(static_cast<std::size_t>(cells)), reduced(static_cast<std::size_t>(count[k]));
    tail[k].assign(static_cast<std::size_t>(count[k]) * H, 0.0);
    tail_nr[k] = H;
    const int* l = place[k].l;
    const int limit = nddo_pair_eri_key_limit(place[k]);
    if (run_state.master) std::printf("%s:\n", g.label);
    // The coefficients of one power form a block with the shape of the integral block itself, so
    // each power is reduced separately with the key's own l values, limit and flags.
    for (int p = 0; p < H; ++p) {
      for (i64 f4 = 0; f4 < d4; ++f4)
        for (i64 f3 = 0; f3 < d3; ++f3)
          for (i64 f2 = 0; f2 < d2; ++f2)
            for (i64 f1 = 0; f1 < d1; ++f1) {
              // Index at follows the table's order, f1 fastest; index to puts j's pair first when
              // the key asks for it. With d1..d4 = 4, 1, 4, 4 and f1..f4 = 1, 0, 2, 3, at is 57
              // and to is 30.
              const i64 at = f1 + d1 * (f2 + d2 * (f3 + d3 * f4));
              const i64 to = g.exchanged ? f3 + d3 * (f4 + d4 * (f1 + d1 * f2)) : at;
              row[static_cast<std::size_t>(to)] = table[static_cast<std::size_t>(at * H + p)];
            }
      nddo_tensor_pack_4index_blocks(reduced.data(), row.data(), l[0], l[1], l[2], l[3], limit,
                                     place[k].flag12, place[k].flag34, place[k].flagP);
      for (int t = 0; t < count[k]; ++t) tail[k][static_cast<std::size_t>(t) * H + p] = reduced[t];
      if (run_state.master) std::printf("nr=%d  ", p + 1);
      out_print_matrix(reduced.data(), 1, count[k], 0);
    }
  }
  // Separated-atom reference: the one-centre blocks of each atom alone.
  const i64 nsuper = super_size(n);
  // R starts at zero and gets only the one-centre elements, so the subtraction leaves the
  // interaction between the atoms whole and takes from the one-centre elements what each atom has
  // alone.
  Vec R(static_cast<std::size_t>(nsuper), 0.0), S(static_cast<std::size_t>(nsuper));
  const double origin[3] = {0.0, 0.0, 0.0};
  {
    const nddo_atom_type_rec* one[2] = {&ei, &ej};
    const int o_off[2] = {0, ei.no};
    // These offsets must agree with the function order of the full pair build, or the subtraction
    // would hit the wrong elements.
    const int v_off[2] = {ei.no + ej.no, ei.no + ej.no + (Lvi >= 0 ? ei.nv : 0)};
    for (int a = 0; a < 2; ++a) {
      const int no = one[a]->no, nv = one[a]->Lv >= 0 ? one[a]->nv : 0;
      Vec S1(static_cast<std::size_t>(super_size(no + nv)));
      // The atom is placed at the origin and not at its pair position, so one reference serves all
      // distances.
      pair_supermatrix(S1.data(), origin, &one[a], 1, xc);
      copy_onecentre(R.data(), S1.data(), no, nv, o_off[a], v_off[a]);
    }
  }
  // Reference values: key k, term t, distance d at ref[k][t kPoints + d].
  std::vector<Vec> ref(NDDO_PAIR_KEYS);
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k)
    ref[k].assign(static_cast<std::size_t>(count[k]) * kPoints, 0.0);
  int largest_block = 1;
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k)
    if (count[k] > 0) {
      const int* l = place[k].l;
      largest_block = std::max(largest_block, dim(l[0]) * dim(l[1]) * dim(l[2]) * dim(l[3]));
    }
  Vec block(static_cast<std::size_t>(largest_block)), reduced(512);
  const nddo_atom_type_rec* two[2] = {&ei, &ej};
  // The values of all keys at one distance lie together (key k's from
  // first[k]), so that a point goes from its process in one message.
  int first[NDDO_PAIR_KEYS] = {}, total = 0;
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
    first[k] = total;
    total += count[k];
  }
  Vec cols(static_cast<std::size_t>(kPoints) * total);
  for (int d = 0; d < kPoints; ++d) {
    if (!mine(d)) continue;
    // Atom i stands on the +z side, as the multipole tables assume for their first atom. Turning
    // the pair round would flip the sign of elements odd in z and set them against their
    // long-range coefficients.
    const double coords[6] = {0.0, 0.0, 0.5 * r[d], 0.0, 0.0, -0.5 * r[d]};
    pair_supermatrix(S.data(), coords, two, 2, xc);
    for (i64 x = 0; x < nsuper; ++x) S[x] -= R[x];
    for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
      if (count[k] == 0) continue;
      const nddo_eri_key_place& pl = place[k];
      const int* l = pl.l;
      mat_packed4_block_copy(S.data(), block.data(), pl.offset[0], pl.offset[1], pl.offset[2],
                             pl.offset[3], dim(l[0]), dim(l[1]), dim(l[2]), dim(l[3]), 1);
      // 512 is only a starting size; the buffer grows when a key has more terms.
      if (reduced.size() < static_cast<std::size_t>(count[k])) reduced.resize(count[k]);
      nddo_tensor_pack_4index_blocks(reduced.data(), block.data(), l[0], l[1], l[2], l[3],
                                     nddo_pair_eri_key_limit(pl), pl.flag12, pl.flag34, pl.flagP);
      std::copy(reduced.begin(), reduced.begin() + count[k],
                cols.begin() + static_cast<std::ptrdiff_t>(d) * total + first[k]);
    }
  }
  share_points(cols, total, kPoints);
  // Turns the data from all terms at one distance to all distances of one term, because the fitter
  // needs each curve contiguous. This has to follow the broadcast, since a process has filled only
  // its own columns before it.
  for (int d = 0; d < kPoints; ++d)
    for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k)
      for (int t = 0; t < count[k]; ++t)
        ref[k][static_cast<std::size_t>(t) * kPoints + d] =
            cols[static_cast<std::size_t>(d) * total + first[k] + t];
  // Fits, key by key, one term per unit of work.
  nddo_fit_series_settings fs;
  fs.r = r;
  fs.w = w;
  fs.tau = tau;
  // Counts terms over all keys, including those that are not fitted, and stays equal to the next
  // position in units. Ownership by mine(unit) and the sender in share_records both depend on
  // that.
  int unit = 0;
  std::vector<nddo_fit_term_rec*> units;
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
    nddo_fit_term_rec* recs = nddo_pair_terms(pair, k);
    const int N = count[k];
    const bool with_tail = nddo_pair_keys[k].tail && N > 0;
    if (with_tail && tail_nr[k] <= 0) pair_fit_stop("long-range key without its multipole table");
    for (int t = 0; t < N; ++t, ++unit) {
      nddo_fit_term_rec& rec = recs[t];
      const double* y = ref[k].data() + static_cast<std::size_t>(t) * kPoints;
      if (with_tail) {
        // Runs on all processes and not just on the owner, so m and q are set everywhere and the
        // master can print every line.
        tail_term(rec, tail[k].data() + static_cast<std::size_t>(t) * tail_nr[k], tail_nr[k], t);
        if (mine(unit)) fit_term(rec, y, fs);
      } else {
        rec.m = 0;
        rec.q = 0.0;
        if (run_state.master) std::printf("%4d:\n", t);
        double big = 0.0;
        for (int d = 0; d < kPoints; ++d) big = std::max(big, std::fabs(y[d]));
        // All processes hold the same reference values and so take this branch together. The null
        // entry keeps later units at their numbers, and the loop still advances unit on continue.
        if (big <= tau) {
          rec.n = 0;
          units.push_back(nullptr);
          continue;
        }
        if (mine(unit)) fit_term(rec, y, fs);
      }
      units.push_back(&rec);
    }
    // Written for empty keys too, so a count left from earlier contents of the block is replaced
    // by 0.
    pair.nterm[k] = N;
  }
  share_records(units);
  std::fflush(stdout);
}

} // namespace talvero

namespace talvero {

namespace {

// One s or f key: matrix (0 overlap, 1 core Hamiltonian), the sets of its
// rows and columns (0 o, 1 v) and their atoms (0 i, 1 j), and the reduction.
struct OneElectronKey {
  int key, matrix, row_set, col_set, row_atom, col_atom;
  int multipole; // 0 axial; 1 multipole up to the sum of the l maxima
  int full;      // every pair of l values (0: l1 <= l2)
};
// Keys with the same set on both sides of one atom have full = 0, because their block is symmetric
// and half of the l pairs is enough. The vo blocks and the blocks between two atoms have no such
// symmetry and keep all pairs. The key values also index arrays of 14, so they must stay within 0
// to 13.
constexpr OneElectronKey kOneElectronKeys[14] = {
    {NDDO_SOOIJ, 0, 0, 0, 0, 1, 0, 1}, {NDDO_SVOIJ, 0, 1, 0, 0, 1, 0, 1},
    {NDDO_SOVIJ, 0, 0, 1, 0, 1, 0, 1}, {NDDO_SVVIJ, 0, 1, 1, 0, 1, 0, 1},
    {NDDO_FOOIJ, 1, 0, 0, 0, 1, 0, 1}, {NDDO_FVOIJ, 1, 1, 0, 0, 1, 0, 1},
    {NDDO_FOVIJ, 1, 0, 1, 0, 1, 0, 1}, {NDDO_FVVIJ, 1, 1, 1, 0, 1, 0, 1},
    {NDDO_FOOII, 1, 0, 0, 0, 0, 1, 0}, {NDDO_FVOII, 1, 1, 0, 0, 0, 1, 1},
    {NDDO_FVVII, 1, 1, 1, 0, 0, 1, 0}, {NDDO_FOOJJ, 1, 0, 0, 1, 1, 1, 0},
    {NDDO_FVOJJ, 1, 1, 0, 1, 1, 1, 1}, {NDDO_FVVJJ, 1, 1, 1, 1, 1, 1, 0}};
// Fit order of the keys after eij.
constexpr int kOneElectronFitOrder[14] = {NDDO_SOOIJ, NDDO_FOOIJ, NDDO_FOOII, NDDO_FOOJJ,
                                          NDDO_SVOIJ, NDDO_SOVIJ, NDDO_FVOIJ, NDDO_FOVIJ,
                                          NDDO_FVOII, NDDO_FVOJJ, NDDO_SVVIJ, NDDO_FVVIJ,
                                          NDDO_FVVII, NDDO_FVVJJ};

// Places of the four function sets in the pair matrix, with the o sets of both atoms before the v
// sets. With o sizes 1 and 4 and a v set of 4 on i, the v sets start at 5 and 9. A missing v set
// adds no functions and is recognised by its negative l. The records are held by pointer and must
// outlive the layout.
struct PairLayout {
  const nddo_atom_type_rec* e[2];
  int offset[2][2]; // [set][atom]
  int l[2][2];
  int n;
  PairLayout(const nddo_atom_type_rec& ei, const nddo_atom_type_rec& ej) : e{&ei, &ej} {
    const int nvi = ei.Lv >= 0 ? ei.nv : 0, nvj = ej.Lv >= 0 ? ej.nv : 0;
    offset[0][0] = 0;
    offset[0][1] = ei.no;
    offset[1][0] = ei.no + ej.no;
    offset[1][1] = ei.no + ej.no + nvi;
    n = ei.no + ej.no + nvi + nvj;
    l[0][0] = ei.L;
    l[0][1] = ej.L;
    l[1][0] = ei.Lv;
    l[1][1] = ej.Lv;
  }
};

// For a block on one atom the highest multipole is the sum of the two l maxima, for example 2 for
// two sets up to l = 1. Blocks between the atoms pass -1, which stands for the axial reduction.
int key_limit(const OneElectronKey& k, const PairLayout& p) {
  return k.multipole ? p.l[k.row_set][k.row_atom] + p.l[k.col_set][k.col_atom] : -1;
}

// Reduced values of key k from the packed matrix M; block is scratch of
// at least 16 x 16 doubles. Returns the count (0 when a set is missing).
int reduce_key(double* out, double* block, const double* M, const OneElectronKey& k,
               const PairLayout& p) {
  const int lr = p.l[k.row_set][k.row_atom], lc = p.l[k.col_set][k.col_atom];
  if (lr < 0 || lc < 0) return 0;
  const int nr = dim(lr), nc = dim(lc);
  const int r0 = p.offset[k.row_set][k.row_atom], c0 = p.offset[k.col_set][k.col_atom];
  // Unpacks the block column by column. For the ij keys the rows lie before the columns in the
  // pair order, which is the upper triangle, and packed() swaps the indices to find the stored
  // element.
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) block[r + nr * c] = M[packed(r0 + r, c0 + c)];
  return nddo_matrix_pack_blocks(out, block, nullptr, lr, lc, key_limit(k, p), k.full);
}

} // namespace

// Same course as for the g keys, with the pair energy carried along as an extra curve. There are
// no multipole tables: the s and f keys are fitted without a long-range term, and only the core
// term has one.
void nddo_fit_pair_sf_terms(const nddo_atom_type_rec& ei, const nddo_atom_type_rec& ej,
                            nddo_pair_rec& pair, const functional_rec* functional, double tau) {
  if (ei.df != 0 && !functional)
    pair_fit_stop("exchange-correlation switch set but no functional given for the pair fit");
  const functional_rec* xc = ei.df != 0 ? functional : nullptr;
  // The separated atoms and the pair must use the same x, otherwise the atomic parts would not
  // cancel in the difference.
  const double x = xc ? 0.0 : 1.0;
  if (run_state.master) std::printf("(%d,%d)\n", ei.Z, ej.Z);
  const PairLayout p(ei, ej);
  const i64 np = i64{p.n} * (p.n + 1) / 2;
  // Counts from a zero matrix.
  Vec zero(static_cast<std::size_t>(np), 0.0), block(16 * 16), values(256);
  int count[14] = {};
  for (const OneElectronKey& k : kOneElectronKeys) {
    // The count follows from the l values and the reduction rule, not from the matrix contents, so
    // a zero matrix is enough and the count holds at all distances.
    count[k.key] = reduce_key(values.data(), block.data(), zero.data(), k, p);
    if (count[k.key] > nddo_pair_keys[k.key].capacity) {
      char text[160];
      std::snprintf(text, sizeof text, "key %s of the pair (%d,%d) needs %d records, it holds %d",
                    nddo_pair_keys[k.key].name, ei.Z, ej.Z, count[k.key],
                    nddo_pair_keys[k.key].capacity);
      pair_fit_stop(text);
    }
  }
  if (run_state.master) {
    std::printf(" Nooii=%d Noojj=%d Nooij=%d\n", count[NDDO_FOOII], count[NDDO_FOOJJ],
                count[NDDO_FOOIJ]);
    std::printf(" Nvoii=%d Nvojj=%d Nvoij=%d Novij=%d\n", count[NDDO_FVOII], count[NDDO_FVOJJ],
                count[NDDO_FVOIJ], count[NDDO_FOVIJ]);
    std::printf(" Nvvii=%d Nvvjj=%d Nvvij=%d\n", count[NDDO_FVVII], count[NDDO_FVVJJ],
                count[NDDO_FVVIJ]);
    std::fflush(stdout);
  }
  // Separated atoms.
  double Eref = 0.0;
  Vec Href(static_cast<std::size_t>(np), 0.0);
  const double origin[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < 2; ++a) {
    const nddo_atom_type_rec* e = p.e[a];
    const int no = e->no, nv = e->Lv >= 0 ? e->nv : 0, n1 = no + nv;
    Vec H1(static_cast<std::size_t>(n1) * (n1 + 1) / 2, 0.0);
    nddo_core_hamiltonian(H1.data(), origin, &e, 0, 1, 1, x);
    if (xc) nddo_xc_grid_integrate(&Eref, H1.data(), nullptr, origin, &e, xc, 1e-8, 1);
    for (int q = 0; q < n1; ++q)
      for (int s = 0; s <= q; ++s) {
        // Maps an atom's own index to its place in the pair matrix; the i-j elements of Href are
        // never written and stay zero.
        const int gq = q < no ? p.offset[0][a] + q : p.offset[1][a] + q - no;
        const int gs = s < no ? p.offset[0][a] + s : p.offset[1][a] + s - no;
        Href[packed(gq, gs)] = H1[packed(q, s)];
      }
  }
  constexpr int kPoints = 100;
  Vec r(kPoints), w(kPoints), E(kPoints);
  nddo_fit_distance_grid(r.data(), w.data(), kPoints, 25.0);
  std::vector<Vec> ref(14);
  for (int k = 0; k < 14; ++k) ref[k].assign(static_cast<std::size_t>(count[k]) * kPoints, 0.0);
  Vec S(static_cast<std::size_t>(np)), H(static_cast<std::size_t>(np));
  const nddo_atom_type_rec* two[2] = {&ei, &ej};
  const int printed[4] = {NDDO_SOOIJ, NDDO_FOOIJ, NDDO_FOOII, NDDO_FOOJJ};
  Vec line;
  // The values at one distance lie together: E first, then key k's from
  // first[k].
  int first[14] = {}, total = 1;
  for (int k = 0; k < 14; ++k) {
    first[k] = total;
    total += count[k];
  }
  Vec cols(static_cast<std::size_t>(kPoints) * total);
  for (int d = 0; d < kPoints; ++d) {
    if (!mine(d)) continue;
    double* col = cols.data() + static_cast<std::size_t>(d) * total;
    const double coords[6] = {0.0, 0.0, 0.5 * r[d], 0.0, 0.0, -0.5 * r[d]};
    double pe[3] = {0.0, 0.0, 0.0};
    nddo_atom_pair_density_energy(pe, coords, coords + 3, &ei, &ej, 0, x);
    double e = -pe[0];
    nddo_gauss_overlap_matrix(S.data(), coords, two, 2, 1);
    nddo_core_hamiltonian(H.data(), coords, two, 0, 2, 1, x);
    if (xc) nddo_xc_grid_integrate(&e, H.data(), nullptr, coords, two, xc, 1e-8, 2);
    col[0] = e - Eref;
    // Only H is reduced by the atoms' part. The overlap keys are all i-j blocks, which have no
    // separated-atom part to remove.
    for (i64 q = 0; q < np; ++q) H[q] -= Href[q];
    for (const OneElectronKey& k : kOneElectronKeys) {
      const int c = reduce_key(values.data(), block.data(), k.matrix ? H.data() : S.data(), k, p);
      std::copy(values.begin(), values.begin() + c, col + first[k.key]);
    }
  }
  share_points(cols, total, kPoints);
  for (int d = 0; d < kPoints; ++d) {
    const double* col = cols.data() + static_cast<std::size_t>(d) * total;
    E[d] = col[0];
    for (int k = 0; k < 14; ++k)
      for (int t = 0; t < count[k]; ++t)
        ref[k][static_cast<std::size_t>(t) * kPoints + d] = col[first[k] + t];
    line.clear();
    for (int k : printed)
      for (int t = 0; t < count[k]; ++t)
        line.push_back(ref[k][static_cast<std::size_t>(t) * kPoints + d]);
    if (run_state.master) std::printf("%13.10lf", r[d]);
    out_print_matrix(line.data(), 1, static_cast<int>(line.size()), 0);
  }
  // Fits: the core term with the Coulomb tail of the two cores (unit 0),
  // then the keys, one term per unit.
  if (mine(0)) {
    // Works on a copy, so the m and q set for the fit do not reach pair.eij; only n, a and c are
    // copied back. With nval of 4 and 1 the fixed tail is -4/r.
    nddo_fit_term_rec rec = pair.eij;
    rec.m = 1;
    rec.q = -static_cast<double>(ei.nval) * ej.nval;
    nddo_fit_one_term(rec, E, r, w, tau);
    pair.eij.n = rec.n;
    pair.eij.a = rec.a;
    std::copy(rec.c, rec.c + kMaxCoef, pair.eij.c);
  }
  std::vector<nddo_fit_term_rec*> units = {&pair.eij};
  // Unit 0 is the core term, already first in units, so the keys start at 1.
  int unit = 1;
  // The order decides the unit numbers and thereby which process fits a term, not where its result
  // is stored. It has to be the same on all processes.
  for (int k : kOneElectronFitOrder) {
    pair.nterm[k] = count[k];
    nddo_fit_term_rec* recs = nddo_pair_terms(pair, k);
    for (int t = 0; t < count[k]; ++t, ++unit) {
      if (mine(unit)) {
        // Again a copy, so the stored m and q survive. Unlike the g keys without a tail, these
        // terms have no tolerance test before the fit.
        nddo_fit_term_rec rec = recs[t];
        rec.m = 0;
        rec.q = 0.0;
        nddo_fit_one_term(
            rec,
            std::span<const double>(ref[k].data() + static_cast<std::size_t>(t) * kPoints, kPoints),
            r, w, tau);
        recs[t].n = rec.n;
        recs[t].a = rec.a;
        std::copy(rec.c, rec.c + kMaxCoef, recs[t].c);
      }
      units.push_back(&recs[t]);
    }
  }
  share_records(units);
  // Residuals of the o-o keys.
  for (int d = 0; d < kPoints; ++d) {
    line.clear();
    for (int k : printed) {
      const nddo_fit_term_rec* recs = nddo_pair_terms(pair, k);
      for (int t = 0; t < count[k]; ++t) {
        double f = 0.0;
        nddo_radial_fit_eval(&f, nullptr, &recs[t], r[d]);
        line.push_back(ref[k][static_cast<std::size_t>(t) * kPoints + d] - f);
      }
    }
    if (run_state.master) std::printf("%13.10lf", r[d]);
    out_print_matrix(line.data(), 1, static_cast<int>(line.size()), 0);
  }
  std::fflush(stdout);
}

} // namespace talvero
