#include "models/nddo_integrals/pair_eri.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/eri_transform.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/nddo_integrals/gaunt_matrix.hpp"
#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 super_size_pair_eri(int n) {
  const i64 np = i64{n} * (n + 1) / 2;
  return np * (np + 1) / 2;
}

int dim(int l) { return (l + 1) * (l + 1); }

// The four sets of a pair: o_first, o_second, v_first, v_second.
struct PairSets {
  int l[4], size[4], offset[4], n;
  PairSets(int L_first, int L_second, int L2_first, int L2_second)
      : l{L_first, L_second, L2_first, L2_second} {
    n = 0;
    for (int s = 0; s < 4; ++s) {
      size[s] = l[s] < 0 ? 0 : dim(l[s]);
      offset[s] = n;
      n += size[s];
    }
  }
  int n_o() const { return size[0] + size[1]; }
  int n_v() const { return size[2] + size[3]; }
};

// The four sets and the form of a g key, read from its name: g, four set
// letters, four atom letters (i the first atom, j the second).
struct KeySets {
  int set[4];
  int form;
  int mask; // the sets the key reads, one bit each
};

KeySets read_key(int k) {
  const char* name = nddo_pair_keys[k].name;
  KeySets out{};
  for (int x = 0; x < 4; ++x) {
    out.set[x] = (name[1 + x] == 'o' ? 0 : 2) + (name[5 + x] == 'i' ? 0 : 1);
    out.mask |= 1 << out.set[x];
  }
  const char* atoms = name + 5;
  const bool one_atom = atoms[0] == atoms[1] && atoms[1] == atoms[2] && atoms[2] == atoms[3];
  out.form = one_atom ? NDDO_ERI_COUPLED : nddo_pair_keys[k].tail ? NDDO_ERI_COUPLED_TAIL : NDDO_ERI_AXIAL;
  return out;
}

// Every g key's sets, read once (each pair of a molecule walks all keys);
// the names of the other keys are shorter and hold no sets.
const KeySets& key_sets(int k) {
  static const std::array<KeySets, NDDO_PAIR_KEYS> table = [] {
    std::array<KeySets, NDDO_PAIR_KEYS> t{};
    for (int j = NDDO_FIRST_G_KEY; j < NDDO_PAIR_KEYS; ++j) t[static_cast<std::size_t>(j)] = read_key(j);
    return t;
  }();
  return table[static_cast<std::size_t>(k)];
}

// The g keys (ascending) whose sets all lie in `present` (one bit per set),
// for every combination of sets.
const std::vector<int>& keys_within(int present) {
  static const std::array<std::vector<int>, 16> lists = [] {
    std::array<std::vector<int>, 16> t;
    for (int mask = 0; mask < 16; ++mask)
      for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k)
        if ((key_sets(k).mask & ~mask) == 0) t[static_cast<std::size_t>(mask)].push_back(k);
    return t;
  }();
  return lists[static_cast<std::size_t>(present)];
}

// The place of g key k in the pair's sets. False when a set is missing.
bool key_place(int k, const PairSets& p, nddo_eri_key_place& out) {
  const KeySets& key = key_sets(k);
  const int* set = key.set;
  for (int x = 0; x < 4; ++x) {
    if (p.l[set[x]] < 0) return false;
    out.offset[x] = p.offset[set[x]];
    out.l[x] = p.l[set[x]];
  }
  out.flag12 = set[0] != set[1];
  out.flag34 = set[2] != set[3];
  out.flagP = set[0] != set[2] || set[1] != set[3];
  out.form = key.form;
  return true;
}

[[noreturn]] void wrong_count(const char* what, int count, int expected) {
  std::printf("\n NDDO parameters: %s has %d values where its functions need %d\n", what, count,
              expected);
  std::fflush(stdout);
  run_abort();
}

// The dense block of the four index sets, gathered from (dir 1) or
// scattered into (dir 0) the supermatrix; index 1 fastest.
void move_block(double* V, double* block, const int* offset, const int* l, int dir) {
  mat_packed4_block_copy(V, block, offset[0], offset[1], offset[2], offset[3], dim(l[0]), dim(l[1]),
                         dim(l[2]), dim(l[3]), dir);
}

struct OneCentreClass {
  int sets[4];  // 0 o, 1 v
  int flag12, flag34, flagP;
};
constexpr OneCentreClass kClasses[6] = {{{0, 0, 0, 0}, 0, 0, 0}, {{1, 0, 0, 0}, 1, 0, 1},
                                        {{1, 1, 0, 0}, 0, 0, 1}, {{1, 0, 1, 0}, 1, 1, 0},
                                        {{1, 1, 1, 0}, 0, 1, 1}, {{1, 1, 1, 1}, 0, 0, 0}};
constexpr const char* kClassNames[6] = {"goooo", "gvooo", "gvvoo", "gvovo", "gvvvo", "gvvvv"};

int limit_of(const nddo_eri_key_place& place) {
  const int* l = place.l;
  return place.form == NDDO_ERI_AXIAL ? -1 : l[0] + l[1] + l[2] + l[3];
}

// Position of (ij|kl) in a packed supermatrix.
i64 super_slot(i64 i, i64 j, i64 k, i64 l) {
  const auto pair = [](i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
  return pair(pair(i, j), pair(k, l));
}

// What every pair of single s functions shares: the g keys within its two
// sets with their places and record counts, and the factors of the l = 0
// expansions, read once from the expansion routines themselves (unit
// probes). An l = 0 block is one element: the raw axial form makes it
// 0 + (4 x) v, the coupled form 0 + (0 + G ((sigma x) G)), a one-centre
// class 0 + u (0 + G G), with v, sigma and G the routines' factors.
struct SPairKey {
  int key, form, expected;
  i64 slot;
};
struct SPairForms {
  std::vector<SPairKey> keys;
  int one_expected = 0;
  bool closed = true; // every count 1, as the closed forms below take
  double axial_v = 0.0, sigma = 0.0, G = 0.0, one_factor = 0.0;

  SPairForms() {
    const PairSets p(0, 0, -1, -1);
    for (int k : keys_within(3)) {
      nddo_eri_key_place place;
      if (!key_place(k, p, place)) continue;
      const int expected = nddo_tensor_4index_count(0, 0, 0, 0, limit_of(place), place.flag12,
                                                    place.flag34, place.flagP);
      closed = closed && expected == 1;
      const int* o = place.offset;
      keys.push_back({k, place.form, expected, super_slot(o[3], o[2], o[1], o[0])});
    }
    one_expected = nddo_tensor_one_centre_count(0, 0, 0, 0, 0, 0, 0);
    closed = closed && one_expected == 1;
    double block = 0.0;
    const double quarter = 0.25, one = 1.0;
    nddo_tensor_expand_4index_blocks(&block, &quarter, 0, 0, 0, 0, -1, 0, 0, 0);
    axial_v = block; // 0 + (4 / 4) v
    nddo_axial_block_expand(&sigma, &one, 0, 0);
    nddo_gaunt_matrix g;
    nddo_gaunt_build(&g, 0, 0, 0);
    G = g(0, 0);
    one_factor = 0.0;
    one_factor += G * G;
  }
  // The expanded element of a g key of that form for the value x.
  double expand(int form, double x) const {
    if (form == NDDO_ERI_AXIAL) return 0.0 + (4.0 * x) * axial_v;
    double s = 0.0;
    s += G * ((sigma * x) * G);
    return 0.0 + s;
  }
};

const SPairForms& s_pair_forms() {
  static const SPairForms forms;
  return forms;
}

// The pair correction of a pair of single s functions (an o function on
// each atom, no v functions: every pair of hydrogen-like atoms), the steps
// of the general path below on a supermatrix of six elements: the same
// records expanded with the routines' own factors into the same places,
// the same one-centre terms, orthonormalisation and transformation, with
// the arrays on the stack and each record evaluated once for its value
// and its R-derivative. A key or one-centre class with another number of
// records than its form takes stops the run, as on the general path. False
// (nothing written) where the forms take more than one record (not met for
// l = 0).
bool s_pair_orthogonalised(double* result, double* dresult, const nddo_onecentre_rec* one_first,
                           const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                           double R) {
  constexpr int n = 2;
  const SPairForms& forms = s_pair_forms();
  if (!forms.closed) return false;
  // The overlap and its R-derivative from the one sooij record, as the
  // bond-frame overlap builder forms them: unit diagonal (zero for the
  // derivative) and the expanded record at (1, 0).
  double S[3] = {1.0, 0.0, 1.0}, dS[3] = {0.0, 0.0, 0.0}, T[4];
  {
    double v, d, block[1];
    nddo_radial_fit_eval(&v, &d, nddo_pair_terms(*pair, NDDO_SOOIJ), R);
    nddo_matrix_expand_blocks(block, &v, 0, 0, -1, 1);
    S[1] = block[0];
    nddo_matrix_expand_blocks(block, &d, 0, 0, -1, 1);
    dS[1] = block[0];
  }
  double V[6] = {}, dV[6] = {};
  for (const SPairKey& key : forms.keys) {
    const int count = pair->nterm[key.key];
    if (count < 1) continue;
    if (count != key.expected) wrong_count(nddo_pair_keys[key.key].name, count, key.expected);
    const nddo_fit_term_rec* terms = nddo_pair_terms(*pair, key.key);
    double f, df;
    if (key.form == NDDO_ERI_COUPLED_TAIL) nddo_radial_fit_eval_tail(&f, &df, terms, R);
    else nddo_radial_fit_eval(&f, &df, terms, R);
    V[key.slot] = forms.expand(key.form, f);
    dV[key.slot] = forms.expand(key.form, df);
  }
  // The one-centre terms of each atom: goooo alone (no v functions), at
  // (00|00) and (11|11).
  const nddo_onecentre_rec* one[2] = {one_first, one_second};
  double added[2] = {0.0, 0.0};
  bool present[2] = {false, false};
  for (int a = 0; a < 2; ++a) {
    const int count = one[a]->ngoooo;
    if (count < 1) continue;
    if (count != forms.one_expected) wrong_count(kClassNames[0], count, forms.one_expected);
    added[a] = 0.0 + one[a]->goooo[0] * forms.one_factor;
    present[a] = true;
  }
  const i64 on_atom[2] = {super_slot(0, 0, 0, 0), super_slot(1, 1, 1, 1)};
  for (int a = 0; a < 2; ++a)
    if (present[a]) V[on_atom[a]] += 1.0 * added[a];
  if (!dresult) {
    nddo_orthonormalise_sets_alt(T, S, n, 0);
    nddo_eri_transform(V, T, n);
  } else {
    double dT[4];
    nddo_orthonormalise_sets_deriv(T, dT, S, dS, n, 0);
    nddo_eri_transform_deriv(V, dV, T, dT, n);
    std::copy(dV, dV + 6, dresult);
  }
  for (int a = 0; a < 2; ++a)
    if (present[a]) V[on_atom[a]] += -1.0 * added[a];
  std::copy(V, V + 6, result);
  return true;
}

} // namespace

bool nddo_pair_eri_key_place(int k, int L_first, int L_second, int L2_first, int L2_second,
                             nddo_eri_key_place& place) {
  return key_place(k, PairSets(L_first, L_second, L2_first, L2_second), place);
}

int nddo_pair_eri_key_limit(const nddo_eri_key_place& place) { return limit_of(place); }

int nddo_pair_eri_key_count(int k, int L_first, int L_second, int L2_first, int L2_second) {
  nddo_eri_key_place place;
  if (!key_place(k, PairSets(L_first, L_second, L2_first, L2_second), place)) return 0;
  const int* l = place.l;
  return nddo_tensor_4index_count(l[0], l[1], l[2], l[3], limit_of(place), place.flag12,
                                  place.flag34, place.flagP);
}

int nddo_onecentre_eri_class_count(int c, int L, int L2) {
  const OneCentreClass& k = kClasses[c];
  int l[4];
  for (int s = 0; s < 4; ++s) {
    l[s] = k.sets[s] ? L2 : L;
    if (l[s] < 0) return 0;
  }
  return nddo_tensor_one_centre_count(l[0], l[1], l[2], l[3], k.flag12, k.flag34, k.flagP);
}

void nddo_pair_eri_key_block(double* V, int n, const nddo_fit_term_rec* terms, int count,
                             const nddo_eri_key_place& place, double R, int deriv,
                             const char* key) {
  (void)n;
  if (count < 1) return;
  const int* l = place.l;
  const int limit = limit_of(place);
  const int expected =
      nddo_tensor_4index_count(l[0], l[1], l[2], l[3], limit, place.flag12, place.flag34, place.flagP);
  if (count != expected) wrong_count(key, count, expected);
  const i64 size = i64{dim(l[0])} * dim(l[1]) * dim(l[2]) * dim(l[3]);
  MemDoubles values(count), block(size);
  for (int r = 0; r < count; ++r) {
    double f, df;
    if (place.form == NDDO_ERI_COUPLED_TAIL) nddo_radial_fit_eval_tail(&f, &df, &terms[r], R);
    else nddo_radial_fit_eval(&f, &df, &terms[r], R);
    values[r] = deriv ? df : f;
  }
  std::fill(block.data(), block.data() + size, 0.0);
  nddo_tensor_expand_4index_blocks(block.data(), values.data(), l[0], l[1], l[2], l[3], limit,
                                   place.flag12, place.flag34, place.flagP);
  move_block(V, block.data(), place.offset, l, 0);
}

void nddo_pair_eri_bond_frame(double* V, const nddo_pair_rec* pair, int L_first, int L_second,
                              double R, int L2_first, int L2_second, int deriv) {
  const PairSets p(L_first, L_second, L2_first, L2_second);
  std::fill(V, V + super_size_pair_eri(p.n), 0.0);
  int present = 0; // the pair's sets, one bit each
  for (int set = 0; set < 4; ++set)
    if (p.l[set] >= 0) present |= 1 << set;
  for (int k : keys_within(present)) {
    nddo_eri_key_place place;
    if (!key_place(k, p, place)) continue;
    nddo_pair_eri_key_block(V, p.n, nddo_pair_terms(*pair, k), pair->nterm[k], place, R, deriv,
                            nddo_pair_keys[k].name);
  }
}

void nddo_onecentre_eri_class_add(double* V, const double* params, int count,
                                  const nddo_eri_key_place& place, double x, const char* name) {
  if (count < 1) return;
  const int* l = place.l;
  const int expected = nddo_tensor_one_centre_count(l[0], l[1], l[2], l[3], place.flag12,
                                                    place.flag34, place.flagP);
  if (count != expected) wrong_count(name, count, expected);
  const i64 size = i64{dim(l[0])} * dim(l[1]) * dim(l[2]) * dim(l[3]);
  MemDoubles current(size), add(size);
  move_block(V, current.data(), place.offset, l, 1);
  std::fill(add.data(), add.data() + size, 0.0);
  nddo_tensor_expand_one_centre(add.data(), params, l[0], l[1], l[2], l[3], place.flag12,
                                place.flag34, place.flagP);
  for (i64 e = 0; e < size; ++e) current[e] += x * add[e];
  move_block(V, current.data(), place.offset, l, 0);
}

void nddo_onecentre_eri_add(double* V, int n, const nddo_onecentre_rec* one, int o_offset,
                            int v_offset, int L, int L2, double x) {
  (void)n;
  const int counts[6] = {one->ngoooo, one->ngvooo, one->ngvvoo, one->ngvovo, one->ngvvvo, one->ngvvvv};
  const double* params[6] = {one->goooo, one->gvooo, one->gvvoo, one->gvovo, one->gvvvo, one->gvvvv};
  for (int c = 0; c < 6; ++c) {
    const OneCentreClass& k = kClasses[c];
    nddo_eri_key_place place{{}, {}, k.flag12, k.flag34, k.flagP, NDDO_ERI_COUPLED};
    bool present = true;
    for (int s = 0; s < 4; ++s) {
      place.l[s] = k.sets[s] ? L2 : L;
      place.offset[s] = k.sets[s] ? v_offset : o_offset;
      present = present && place.l[s] >= 0;
    }
    if (present) nddo_onecentre_eri_class_add(V, params[c], counts[c], place, x, kClassNames[c]);
  }
}

void nddo_pair_eri_orthogonalised(double* result, double* dresult,
                                  const nddo_onecentre_rec* one_first,
                                  const nddo_onecentre_rec* one_second,
                                  const nddo_pair_rec* pair, int L_first, double R, int L_second,
                                  int L2_first, int L2_second) {
  if (L_first == 0 && L_second == 0 && L2_first < 0 && L2_second < 0 &&
      s_pair_orthogonalised(result, dresult, one_first, one_second, pair, R))
    return;
  nddo_pair_eri_orthogonalised_general(result, dresult, one_first, one_second, pair, L_first, R,
                                       L_second, L2_first, L2_second);
}

void nddo_pair_eri_orthogonalised_general(double* result, double* dresult,
                                          const nddo_onecentre_rec* one_first,
                                          const nddo_onecentre_rec* one_second,
                                          const nddo_pair_rec* pair, int L_first, double R,
                                          int L_second, int L2_first, int L2_second) {
  const PairSets p(L_first, L_second, L2_first, L2_second);
  const int n = p.n;
  const i64 np = i64{n} * (n + 1) / 2;
  MemDoubles S(np), T(i64{n} * n);
  nddo_pair_overlap_bond_frame(S.data(), pair, L_first, L_second, L2_first, L2_second, R, 0);
  nddo_pair_eri_bond_frame(result, pair, L_first, L_second, R, L2_first, L2_second, 0);
  auto one_centre = [&](double x) {
    nddo_onecentre_eri_add(result, n, one_first, p.offset[0], p.offset[2], L_first, L2_first, x);
    nddo_onecentre_eri_add(result, n, one_second, p.offset[1], p.offset[3], L_second, L2_second, x);
  };
  one_centre(1.0);
  if (!dresult) {
    nddo_orthonormalise_sets_alt(T.data(), S.data(), p.n_o(), p.n_v());
    nddo_eri_transform(result, T.data(), n);
  } else {
    MemDoubles dS(np), dT(i64{n} * n);
    nddo_pair_overlap_bond_frame(dS.data(), pair, L_first, L_second, L2_first, L2_second, R, 1);
    nddo_pair_eri_bond_frame(dresult, pair, L_first, L_second, R, L2_first, L2_second, 1);
    nddo_orthonormalise_sets_deriv(T.data(), dT.data(), S.data(), dS.data(), p.n_o(), p.n_v());
    nddo_eri_transform_deriv(result, dresult, T.data(), dT.data(), n);
  }
  one_centre(-1.0);
}

double nddo_check_pair_radial_deriv(const nddo_pair_rec* pair, int L_first, int L_second,
                                    int L2_first, int L2_second, double R) {
  const PairSets p(L_first, L_second, L2_first, L2_second);
  const i64 ns = i64{p.n} * (p.n + 1) / 2, nv = super_size_pair_eri(p.n);
  MemDoubles d(std::max(ns, nv)), plus(std::max(ns, nv)), minus(std::max(ns, nv));
  std::printf("r=%12.10lf\n", R);
  double worst = 0.0;
  for (int what = 0; what < 2; ++what) {
    const i64 m = what ? nv : ns;
    auto build = [&](double* out, double r, int deriv) {
      if (what) nddo_pair_eri_bond_frame(out, pair, L_first, L_second, r, L2_first, L2_second, deriv);
      else nddo_pair_overlap_bond_frame(out, pair, L_first, L_second, L2_first, L2_second, r, deriv);
    };
    build(d.data(), R, 1);
    build(plus.data(), R + 1e-4, 0);
    build(minus.data(), R - 1e-4, 0);
    double diff = 0.0;
    for (i64 k = 0; k < m; ++k) {
      plus[k] = d[k] - (plus[k] - minus[k]) * 5000.0;
      diff = std::max(diff, std::fabs(plus[k]));
    }
    worst = std::max(worst, diff);
    std::printf(what ? "V:\n" : "S:\n");
    out_print_matrix(d.data(), static_cast<int>(what ? p.n * (p.n + 1) / 2 : p.n), 0, 0);
    std::printf("max=%12.10lf:\n", diff);
    out_print_matrix(plus.data(), static_cast<int>(what ? p.n * (p.n + 1) / 2 : p.n), 0, 0);
  }
  std::fflush(stdout);
  return worst;
}

double nddo_check_pair_orthogonalised_radial_deriv(const nddo_onecentre_rec* one_first,
                                                   const nddo_onecentre_rec* one_second,
                                                   const nddo_pair_rec* pair, int L_first,
                                                   int L_second, int L2_first, double R,
                                                   int L2_second) {
  const PairSets p(L_first, L_second, L2_first, L2_second);
  const i64 m = super_size_pair_eri(p.n);
  MemDoubles v(m), d(m), plus(m), minus(m);
  nddo_pair_eri_orthogonalised(v.data(), d.data(), one_first, one_second, pair, L_first, R,
                               L_second, L2_first, L2_second);
  nddo_pair_eri_orthogonalised(plus.data(), nullptr, one_first, one_second, pair, L_first, R + 1e-4,
                               L_second, L2_first, L2_second);
  nddo_pair_eri_orthogonalised(minus.data(), nullptr, one_first, one_second, pair, L_first,
                               R - 1e-4, L_second, L2_first, L2_second);
  double worst = 0.0;
  for (i64 k = 0; k < m; ++k) {
    plus[k] = d[k] - (plus[k] - minus[k]) * 5000.0;
    worst = std::max(worst, std::fabs(plus[k]));
  }
  const int pairs = p.n * (p.n + 1) / 2;
  std::printf("r=%12.10lf\nVr:\n", R);
  out_print_matrix(d.data(), pairs, 0, 0);
  std::printf("max=%12.10lf:\n", worst);
  out_print_matrix(plus.data(), pairs, 0, 0);
  std::fflush(stdout);
  return worst;
}

int nddo_packed_row_of_index(long long k) {
  return static_cast<int>((std::sqrt(8.0 * static_cast<double>(k) + 2.0) - 1.0) / 2.0);
}

} // namespace talvero
