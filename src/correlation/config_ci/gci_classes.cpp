/*
 * Sorts determinants into classes by how many holes (ha, hb) and virtual electrons (va, vb) each
 * spin has, writes out their occupation lists, and evaluates Hamiltonian elements between
 * determinants from packed integrals. corr_gci_class_tables takes a prefix of the fixed row table,
 * turns binomial counts into running offsets and has corr_gci_list_class fill each class's slice.
 * Counts and lists must agree: the offsets come from mcscf_binomial, while the entries come from
 * stepping Colex strings the same number of times. The corr_det functions are separate from the
 * tables and need only occupation lists and integrals.
 */
#include "correlation/config_ci/gci_classes.hpp"

#include "correlation/ci/ci_occupations.hpp"

#include <algorithm>
#include <array>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Row order is significant: a level keeps a leading part of this table, and the class index c used
// in all offsets is the row number. Inserting or moving a row changes which classes a level
// contains.
constexpr std::array<cci_class_rec, 36> kClassesClasses = {{
    {0, 0, 0, 0, 2}, {1, 0, 0, 0, 1}, {0, 1, 0, 0, 1}, {0, 0, 1, 0, 1}, {0, 0, 0, 1, 1},
    {1, 0, 1, 0, 1}, {0, 1, 0, 1, 1}, {1, 0, 0, 1, 0}, {0, 1, 1, 0, 0}, {2, 0, 0, 0, 0},
    {0, 2, 0, 0, 0}, {1, 1, 0, 0, 0}, {0, 0, 2, 0, 0}, {0, 0, 0, 2, 0}, {0, 0, 1, 1, 0},
    {2, 0, 1, 0, 0}, {0, 2, 0, 1, 0}, {1, 1, 1, 0, 0}, {1, 1, 0, 1, 0}, {1, 0, 2, 0, 0},
    {0, 1, 0, 2, 0}, {1, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {2, 0, 2, 0, 0}, {0, 2, 0, 2, 0},
    {1, 1, 1, 1, 0}, {2, 0, 0, 1, 0}, {0, 2, 1, 0, 0}, {1, 0, 0, 2, 0}, {0, 1, 2, 0, 0},
    {2, 0, 1, 1, 0}, {0, 2, 1, 1, 0}, {1, 1, 2, 0, 0}, {1, 1, 0, 2, 0}, {2, 0, 0, 2, 0},
    {0, 2, 2, 0, 0},
}};

// Lower-triangle index, symmetric in i and j: (2,1) and (1,2) both give 3 + 1 = 4. An orbital pair
// index passes back in as an int for the outer call, so it must fit one; the product itself is
// formed in 64 bits.
inline i64 pk_classes(int i, int j) {
  return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i;
}
inline double eri_classes(const double* R, int p, int q, int r, int s) { return R[pk_classes(pk_classes(p, q), pk_classes(r, s))]; }

// Colexicographic strings of k out of n, stepped in place from {0..k-1}.
struct Colex {
  std::vector<int> t;
  explicit Colex(int k) : t(static_cast<std::size_t>(std::max(k, 0))) {
    for (int i = 0; i < k; ++i) t[i] = i;
  }
  // Advances the lowest element that has room and resets those below it: {0,1,3} becomes {0,2,3},
  // then {1,2,3}. There is no upper bound or end signal, so callers count steps with
  // mcscf_binomial. For k = 0 it does nothing.
  void next() {
    const int k = static_cast<int>(t.size());
    for (int i = 0; i < k; ++i) {
      if (i + 1 < k && t[i] + 1 == t[i + 1]) {
        t[i] = i;
        continue;
      }
      ++t[i];
      return;
    }
  }
};

// One spin's list: prefix markers, the o orbitals outside the hole string,
// the active string, the virtual string, then fill markers.
void write_list(int* out, int len, int pre, int o, const std::vector<int>& holes,
                const std::vector<int>& active, const std::vector<int>& virt, int f, int v,
                int mb) {
  int k = 0;
  for (int i = 0; i < pre; ++i) out[k++] = mb - 1;
  // One cursor walks the holes, so they must be ascending, as Colex yields them. Markers mb - 1
  // lie below and fill values above all orbitals, which keeps the finished list ascending.
  std::size_t h = 0;
  for (int i = 0; i < o; ++i) {
    if (h < holes.size() && holes[h] == i) {
      ++h;
      continue;
    }
    out[k++] = i + mb;
  }
  for (int x : active) out[k++] = x + o + mb;
  for (int x : virt) out[k++] = x + o + f + mb;
  while (k < len) out[k++] = o + f + v + mb;
}

} // namespace

const cci_class_rec& corr_gci_class_row(int r) { return kClassesClasses[static_cast<std::size_t>(r)]; }

// Lengths of the nested prefixes of the row table; a level other than 0, 1 or 2 selects the whole
// table.
int corr_gci_class_count(int level) {
  return level == 0 ? 1 : level == 1 ? 7 : level == 2 ? 26 : 36;
}

i64 mcscf_binomial(int n, int k) {
  if (k < 0 || n < 0 || k > n) return 0;
  k = std::min(k, n - k);
  i64 b = 1;
  // The division is exact because b is a binomial after each step: for n = 5, k = 2 it runs 4,
  // then 4 * 5 / 2 = 10. Multiplying after dividing would truncate.
  for (int i = 1; i <= k; ++i) b = b * (n - k + i) / i;
  return b;
}

i64 gci_class_tables_rec::virtual_strings(int c) const {
  const cci_class_rec& r = rows[static_cast<std::size_t>(c)];
  return mcscf_binomial(Nv, r.va) * mcscf_binomial(Nv, r.vb);
}

i64 corr_gci_list_class(int* out, const gci_list_class_args& a) {
  // Active electrons follow from conservation: each hole adds one, each virtual electron removes
  // one. An impossible occupation returns 0 with nothing written, matching the zero count in the
  // tables.
  const int na = a.abase + a.ha - a.va, nb = a.bbase + a.hb - a.vb;
  if (na < 0 || nb < 0 || na > a.f || nb > a.f || a.ha > a.o || a.hb > a.o || a.va > a.v ||
      a.vb > a.v)
    return 0;
  const i64 n_act_a = mcscf_binomial(a.f, na), n_act_b = mcscf_binomial(a.f, nb);
  const i64 n_h_a = mcscf_binomial(a.o, a.ha), n_h_b = mcscf_binomial(a.o, a.hb);
  const i64 n_v_a = mcscf_binomial(a.v, a.va), n_v_b = mcscf_binomial(a.v, a.vb);
  const int len = a.alen + a.blen;
  i64 e = 0;
  // Nesting fixes the entry order: alpha virtuals run fastest, then beta virtuals, alpha holes,
  // beta holes, and active strings slowest. Hence the virtual strings of one internal
  // configuration are contiguous, with code 11 at y Nv + x. Inner strings are rebuilt on each pass
  // since Colex does not wrap around.
  Colex sab(nb);
  for (i64 i1 = 0; i1 < n_act_b; ++i1, sab.next()) {
    Colex saa(na);
    for (i64 i2 = 0; i2 < n_act_a; ++i2, saa.next()) {
      Colex shb(a.hb);
      for (i64 i3 = 0; i3 < n_h_b; ++i3, shb.next()) {
        Colex sha(a.ha);
        for (i64 i4 = 0; i4 < n_h_a; ++i4, sha.next()) {
          Colex svb(a.vb);
          for (i64 i5 = 0; i5 < n_v_b; ++i5, svb.next()) {
            Colex sva(a.va);
            for (i64 i6 = 0; i6 < n_v_a; ++i6, sva.next()) {
              int* entry = out + e * len;
              write_list(entry, a.alen, a.apre, a.o, sha.t, saa.t, sva.t, a.f, a.v, a.mb);
              write_list(entry + a.alen, a.blen, a.bpre, a.o, shb.t, sab.t, svb.t, a.f, a.v, a.mb);
              ++e;
            }
          }
        }
      }
    }
  }
  return e;
}

// Null list pointers are skipped, so a first call can obtain the offsets that size the buffers for
// a second.
gci_class_tables_rec corr_gci_class_tables(int* Kn, int* Ko, int* Kf, int No, int Nf, int Na,
                                           int Nb, int Nv, int level) {
  gci_class_tables_rec t;
  t.No = No;
  t.Nf = Nf;
  t.Na = Na;
  t.Nb = Nb;
  t.Nv = Nv;
  t.nclass = corr_gci_class_count(level);
  t.rows.assign(kClassesClasses.begin(), kClassesClasses.begin() + t.nclass);
  t.NT.assign(static_cast<std::size_t>(t.nclass) + 1, 0);
  t.NTo = t.NT;
  t.NTf = t.NT;
  for (int c = 0; c < t.nclass; ++c) {
    const cci_class_rec& r = t.rows[static_cast<std::size_t>(c)];
    // With No = 3, Nf = 2, Na = Nb = 1, Nv = 4 and ha = va = 1, hb = vb = 0: f = 2 * 2 = 4, o = 4
    // * 3 = 12, n = 12 * 4 = 48.
    const i64 f = mcscf_binomial(Nf, Na + r.ha - r.va) * mcscf_binomial(Nf, Nb + r.hb - r.vb);
    const i64 o = f * mcscf_binomial(No, r.ha) * mcscf_binomial(No, r.hb);
    const i64 n = o * mcscf_binomial(Nv, r.va) * mcscf_binomial(Nv, r.vb);
    t.NTf[c + 1] = t.NTf[c] + f;
    t.NTo[c + 1] = t.NTo[c] + o;
    t.NT[c + 1] = t.NT[c] + n;
    const int na_c = Na + r.ha - r.va, nb_c = Nb + r.hb - r.vb;
    if (Kf) {
      gci_list_class_args a;
      a.f = Nf;
      a.abase = na_c;
      a.bbase = nb_c;
      a.mb = No;
      // Markers make up for the holes, keeping records at Na + 2 ints: Na = 2, ha = 1, va = 0
      // gives one marker and three active orbitals.
      a.apre = 2 - r.ha;
      a.bpre = 2 - r.hb;
      a.alen = Na + 2;
      a.blen = Nb + 2;
      corr_gci_list_class(Kf + t.NTf[c] * (Na + Nb + 4), a);
    }
    gci_list_class_args a;
    a.o = No;
    a.f = Nf;
    a.ha = r.ha;
    a.hb = r.hb;
    a.alen = No + Na;
    a.blen = No + Nb;
    // Here va and vb are not set yet, so the virtual electrons come off the base counts and their
    // slots become fill values. The full list below reuses the same arguments and must come
    // second.
    if (Ko) {
      a.abase = Na - r.va;
      a.bbase = Nb - r.vb;
      corr_gci_list_class(Ko + t.NTo[c] * (2 * No + Na + Nb), a);
    }
    if (Kn) {
      a.v = Nv;
      a.abase = Na;
      a.bbase = Nb;
      a.va = r.va;
      a.vb = r.vb;
      corr_gci_list_class(Kn + t.NT[c] * (2 * No + Na + Nb), a);
    }
  }
  return t;
}

// Same-spin pairs are counted once (j < i) as Coulomb minus exchange; opposite spins contribute
// Coulomb only.
double corr_det_diagonal(const double* h, const double* R, const int* list1, const int* list2,
                         int len1, int len2) {
  double e = 0.0;
  for (int i = 0; i < len1; ++i) {
    const int p = list1[i];
    e += h[pk_classes(p, p)];
    for (int j = 0; j < i; ++j) {
      const int q = list1[j];
      e += eri_classes(R, p, p, q, q) - eri_classes(R, p, q, p, q);
    }
  }
  for (int i = 0; i < len2; ++i) {
    const int p = list2[i];
    e += h[pk_classes(p, p)];
    for (int j = 0; j < i; ++j) {
      const int q = list2[j];
      e += eri_classes(R, p, p, q, q) - eri_classes(R, p, q, p, q);
    }
    for (int j = 0; j < len1; ++j) e += eri_classes(R, p, p, list1[j], list1[j]);
  }
  return e;
}

// list1 must have the spin of the moved electron. It may contain p or q: for k = p the two
// integrals are equal by symmetry and cancel, so no orbital has to be skipped.
double corr_det_single(const double* h, const double* R, const int* list1, const int* list2, int p,
                       int q, int len1, int len2) {
  double e = h[pk_classes(p, q)];
  for (int i = 0; i < len1; ++i) {
    const int k = list1[i];
    e += eri_classes(R, p, q, k, k) - eri_classes(R, p, k, k, q);
  }
  for (int i = 0; i < len2; ++i) e += eri_classes(R, p, q, list2[i], list2[i]);
  return e;
}

double corr_det_double_same(const double* R, int a, int b, int c, int d) {
  return eri_classes(R, a, b, c, d) - eri_classes(R, a, d, c, b);
}

double corr_det_double_opposite(const double* R, int a, int b, int c, int d) {
  return eri_classes(R, a, b, c, d);
}

// Returns false, leaving *value untouched, when the determinants differ by more than two orbitals
// in total. For a beta single the lists swap places, so exchange runs over beta.
bool corr_det_element(const double* h, const double* R, const int* alpha1, const int* beta1,
                      const int* alpha2, const int* beta2, int la, int lb, double* value) {
  int ha[2], pa[2], hb[2], pb[2], sa = 1, sb = 1;
  const int ea = dci_occ_compare_upto_double(alpha1, alpha2, ha, pa, &sa, la);
  if (ea > 2) return false;
  const int eb = dci_occ_compare_upto_double(beta1, beta2, hb, pb, &sb, lb);
  if (ea + eb > 2) return false;
  const double sign = sa * sb;
  if (ea + eb == 0)
    *value = corr_det_diagonal(h, R, alpha2, beta2, la, lb);
  else if (ea == 1 && eb == 0)
    *value = sign * corr_det_single(h, R, alpha2, beta2, ha[0], pa[0], la, lb);
  else if (eb == 1 && ea == 0)
    *value = sign * corr_det_single(h, R, beta2, alpha2, hb[0], pb[0], lb, la);
  else if (ea == 2)
    *value = sign * corr_det_double_same(R, ha[0], pa[0], ha[1], pa[1]);
  else if (eb == 2)
    *value = sign * corr_det_double_same(R, hb[0], pb[0], hb[1], pb[1]);
  else
    *value = sign * corr_det_double_opposite(R, ha[0], pa[0], hb[0], pb[0]);
  return true;
}

std::vector<char> corr_gci_picture(const int* alpha, const int* beta, int na, int nb, int No,
                                   int Nf, int Nv) {
  const int n = No + Nf + Nv;
  std::vector<int> occ(static_cast<std::size_t>(n), 0);
  for (int k = 0; k < na; ++k)
    if (alpha[k] >= 0 && alpha[k] < n) occ[alpha[k]] |= 1;
  for (int k = 0; k < nb; ++k)
    if (beta[k] >= 0 && beta[k] < n) occ[beta[k]] |= 2;
  static constexpr char kChar[4] = {'.', '+', '-', '*'};
  std::vector<char> text;
  for (int p = 0; p < n; ++p) {
    if (p == No) text.push_back('|');
    if (p == No + Nf) text.push_back('|');
    text.push_back(kChar[occ[p]]);
  }
  // Separators of spaces that end the picture.
  if (n == No) text.push_back('|');
  if (n == No + Nf) text.push_back('|');
  text.push_back('\0');
  return text;
}

// Strings are numbered from 0 within the virtuals, alpha fastest as in the class lists: for va =
// vb = 1, Nv = 3, string 5 is {2, 1}. With va = vb = 0 the result is empty although the string
// count is 1.
std::vector<int> corr_gci_virtual_strings(int va, int vb, int Nv) {
  std::vector<int> out;
  const i64 na = mcscf_binomial(Nv, va), nb = mcscf_binomial(Nv, vb);
  Colex b(vb);
  for (i64 i = 0; i < nb; ++i, b.next()) {
    Colex a(va);
    for (i64 j = 0; j < na; ++j, a.next()) {
      out.insert(out.end(), a.t.begin(), a.t.end());
      out.insert(out.end(), b.t.begin(), b.t.end());
    }
  }
  return out;
}

} // namespace talvero
