// Tabulation files of the QM model's pair functions.
#include "models/qm_params/qm_tabulation.hpp"

#include "models/qm_kernels/qm_radial.hpp"
#include "molecule/geometry_classes.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "runtime/output_file.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace talvero {

namespace {

using qm_tab_function = std::function<double(double)>;

// Writes f on the grid ("_n") and at the ordered distances ("_m"); the name
// is the format filled by the caller with "%c" left for the suffix letter.
void qm_tab_write_pair_files(const std::function<void(char*, std::size_t, char)>& name, const qm_tab_function& f,
                             const double* distances, const int* order, int n) {
  // Both files take their values from the same function: 'n' samples it on the fixed grid, 'm' at
  // the distances that occur in the molecules.
  for (char kind : {'n', 'm'}) {
    char path[256];
    name(path, sizeof path, kind);
    OutputFile file(path, " tabulation file '%s'?");
    std::FILE* out = file.stream();
    const int count = kind == 'n' ? QM_TABULATION_GRID : n;
    for (int k = 0; k < count; ++k) {
      // A null order means the distances are used as they come. Otherwise order[k] is the position
      // of the k-th distance to write.
      const double r = kind == 'n' ? qm_tabulation_grid_point(k) : distances[order != nullptr ? order[k] : k];
      std::fprintf(out, "%12.8lf %12.8lf\n", r, f(r));
    }
    file.close();
  }
}

struct qm_tab_pair {
  // Entry numbers, type numbers and L1 of the two elements. The types select the shared pair
  // block, while the L1 values limit which of its tuples apply.
  int eA, eB, tA, tB, LA, LB;
  double rc;
};

// The entries and types of the pair, or false when an element has none.
bool qm_tab_entries(qm_tab_pair* p, const qmdata_rec* q, int A, int B) {
  // The range test has to come before the lookup in entry_of_z, and the test for -1 before any
  // table indexed by entry. On false the struct is only partly set and must not be used.
  if (A < 0 || A > QM_MAX_Z || B < 0 || B > QM_MAX_Z) return false;
  p->eA = q->entry_of_z[A], p->eB = q->entry_of_z[B];
  if (p->eA < 0 || p->eB < 0) return false;
  p->tA = q->type_of_entry[p->eA], p->tB = q->type_of_entry[p->eB];
  p->LA = q->l1[p->eA], p->LB = q->l1[p->eB];
  p->rc = qm_doubles(q, QS_R0)[p->eA] + qm_doubles(q, QS_R0)[p->eB];
  return true;
}

// The pair block's index list (sized by the type pair's largest L1) and
// its records.
const qm_list_byte* qm_tab_block(const qmdata_rec* q, const qm_tab_pair& p, int family, int slot, int* count,
                                 const qm_radial_rec** records) {
  // Larger type as row and smaller as column, as in the layout, so that the list number matches
  // the one that sized the block.
  const int r = p.tA >= p.tB ? p.tA : p.tB, c = p.tA >= p.tB ? p.tB : p.tA;
  const int list = qm_list_number(family, q->type_l1[c], q->type_l1[r]);
  *count = qm_list_count_of(q, list);
  *records = qm_pair_blocks(q, slot)[qm_packed(p.tA, p.tB)];
  // The list is null only when an L is negative, and the count is then 0, so a loop over the count
  // does not touch it.
  return list >= 0 ? q->list[list] : nullptr;
}

// The qa coefficient of the entry for the shell pair (la, lb) and order s;
// 0 when its list has no such triple.
double qm_tab_qa(const qmdata_rec* q, int e, int la, int lb, int s) {
  // Uses the same family and L1 that set the length of the QS_QA vector, so position i in the list
  // is also the coefficient's position.
  const int list = qm_list_number(88, q->l1[e]);
  const int n = qm_list_count_of(q, list);
  const qm_list_byte* t = list >= 0 ? q->list[list] : nullptr;
  // The lookup puts the smaller shell first, so (2, 1, s) and (1, 2, s) find the same coefficient.
  const int lo = la < lb ? la : lb, hi = la < lb ? lb : la;
  for (int i = 0; i < n; ++i, t += QM_LIST_W_FB)
    if (t[0] == lo && t[1] == hi && t[2] == s) return qm_entry_doubles(q, QS_QA)[e][i];
  return 0.0;
}

} // namespace

void qm_write_fb_table(const char* format, const qmdata_rec* q, const double* distances, const int* order,
                       int A, int B, int n) {
  qm_tab_pair p;
  if (!qm_tab_entries(&p, q, A, B)) return;
  int count = 0;
  const qm_radial_rec* recs = nullptr;
  const qm_list_byte* t = qm_tab_block(q, p, 72, QS_FB, &count, &recs);
  // The tuple pointer advances in the loop header together with k, so tuples skipped by continue
  // do not put records and tuples out of step.
  for (int k = 0; k < count; ++k, t += QM_LIST_W_FB) {
    const int l1 = t[0], l2 = t[1], m = t[2];
    // Tuples of a type's larger shells than the entry has are not its own.
    if (l1 > p.LB || l2 > p.LA) continue;
    const qm_value_pair f1 = qm_entry_pairs(q, QS_AFB)[p.eB][l1], f2 = qm_entry_pairs(q, QS_AFB)[p.eA][l2];
    const qm_radial_rec& rec = recs[k];
    double R = 1, S = 1;
    // Two marks take the geometric mean of the a values, one mark the harmonic mean: 1 and 4 give
    // 2 or 1.6. Without marks both R and S stay 1 and the entries' values have no influence.
    if (rec.marks == 2) {
      R = std::sqrt(f1.a * f2.a), S = f1.c * f2.c;
    } else if (rec.marks != 0) {
      R = 2 * f1.a * f2.a / (f1.a + f2.a), S = f1.c * f2.c;
    }
    qm_tab_write_pair_files(
        [&](char* path, std::size_t size, char kind) { std::snprintf(path, size, format, B, A, l1, l2, m, kind); },
        [&](double r) {
          double v = 0;
          // The null arguments stand where further results could go; only the value is tabulated,
          // accumulated from zero.
          qm_pair_radial_term(&v, nullptr, nullptr, rec, R, S, r, p.rc);
          return v;
        },
        distances, order, n);
  }
}

void qm_write_gb_table(const char* format, const qmdata_rec* q, const double* distances, const int* order,
                       int A, int B, int n) {
  qm_tab_pair p;
  if (!qm_tab_entries(&p, q, A, B)) return;
  int count = 0;
  const qm_radial_rec* recs = nullptr;
  const qm_list_byte* t = qm_tab_block(q, p, 112, QS_GB, &count, &recs);
  for (int k = 0; k < count; ++k, t += QM_LIST_W_GB) {
    const int i3 = t[0], i4 = t[1], l1 = t[2], l2 = t[3], s1 = t[4], s2 = t[5], s3 = t[6];
    // The first two shells belong to B and the next two to A, so each is checked against its own
    // entry's L1.
    if (i3 > p.LB || i4 > p.LB || l1 > p.LA || l2 > p.LA) continue;
    const qm_radial_rec& rec = recs[k];
    const double* gA = qm_entry_doubles(q, QS_AGB)[p.eA];
    const double* gB = qm_entry_doubles(q, QS_AGB)[p.eB];
    const double x = gA[l1], y = gA[l2], z = gB[i3] + gB[i4];
    // Combines the sums of both sides as a product over a sum: x + y = 2 and z = 4 give 8 / 6 =
    // 1.33. A record without marks uses 1.
    const double w = rec.marks == 0 ? 1.0 : (x + y) * z / (x + y + z);
    // Zero if either entry lacks its triple. It enters only the multipole branch below, not the
    // one for s1 + s2 = 0.
    const double coef = qm_tab_qa(q, p.eB, i3, i4, s1) * qm_tab_qa(q, p.eA, l1, l2, s2);
    qm_tab_write_pair_files(
        [&](char* path, std::size_t size, char kind) {
          std::snprintf(path, size, format, B, A, i3, i4, l1, l2, s1, s2, s3, kind);
        },
        [&](double r) {
          double v = 0;
          if (s1 + s2 == 0)
            qm_coulomb_radial_term(w, r, p.rc, &v, nullptr, nullptr, rec.d, 1, 0);
          else
            qm_damped_multipole_term(&v, nullptr, nullptr, rec, s1 + s2, 1, w, coef, r, p.rc, 0);
          return v;
        },
        distances, order, n);
  }
}

void qm_write_g6_table(const char* format, const qmdata_rec* q, const double* distances, const int* order,
                       int A, int B, int n) {
  qm_tab_pair p;
  if (!qm_tab_entries(&p, q, A, B)) return;
  // Runs directly over the shells of both entries, as this term has no index list.
  for (int k = 0; k <= p.LB; ++k)
    for (int l = 0; l <= p.LA; ++l) {
      const qm_value_pair g1 = qm_entry_pairs(q, QS_AG6)[p.eB][k], g2 = qm_entry_pairs(q, QS_AG6)[p.eA][l];
      const double c = g1.c * g2.c;
      // A pair with a zero product writes no files at all, rather than files of zeros.
      if (c == 0.0) continue;
      const double b = 2 * g1.a * g2.a / (g1.a + g2.a);
      qm_tab_write_pair_files(
          [&](char* path, std::size_t size, char kind) { std::snprintf(path, size, format, B, A, k, l, kind); },
          [&](double r) {
            double v = 0;
            qm_damped_dispersion_term(&v, nullptr, nullptr, 1, 0, b, c, r, p.rc);
            return v;
          },
          distances, order, n);
    }
}

void qm_write_tabulations(const qmdata_rec* q, const molecule_rec* const* molecules, int count) {
  long long total = 0;
  // Unordered atom pairs per molecule, so 4 atoms give 6. The cast comes before the product, which
  // keeps it in 64 bits.
  for (int i = 0; i < count; ++i) total += static_cast<long long>(molecules[i]->natom) * (molecules[i]->natom - 1) / 2;
  std::printf("\n Nrr=%lld\n", total);
  std::vector<double> r(static_cast<std::size_t>(total));
  std::vector<int> code(static_cast<std::size_t>(total));
  long long at = 0;
  for (int i = 0; i < count; ++i) {
    const molecule_rec* m = molecules[i];
    mol_pair_distances(r.data() + at, code.data() + at, m->coords, m->z, m->natom);
    // Must advance by the same pair count that sized the vectors, so that each molecule fills its
    // own section.
    at += static_cast<long long>(m->natom) * (m->natom - 1) / 2;
  }
  std::vector<double> pick;
  std::vector<int> order, work;
  for (int A = 1; A <= QM_MAX_Z; ++A)
    for (int B = 1; B <= A; ++B) {
      // Has to equal the code that mol_pair_distances gives a pair. With B <= A each pair has its
      // own number: A = 8, B = 1 gives 36 + 1 = 37.
      const int c = A * (A + 1) / 2 + B;
      pick.clear();
      for (long long k = 0; k < total; ++k)
        if (code[k] == c) pick.push_back(r[k]);
      // Element pairs that do not occur in the molecules are skipped, so they get neither a
      // printed line nor files.
      if (pick.empty()) continue;
      const int n = static_cast<int>(pick.size());
      std::printf(" atoms %2d,%2d Nrr=%d\n", B, A, n);
      order.assign(n, 0);
      work.assign(n, 0);
      // The writers read the distances through this order, so pick and order must be passed on
      // together.
      vec_sort_index_double(pick.data(), order.data(), work.data(), n);
      // The conversions must match the snprintf arguments of each writer in number and order,
      // which the compiler cannot check through a parameter. For A = 8, B = 1, shells 0 and 1 and
      // m = 0 the grid file is fb_0108_010_n.dat.
      qm_write_fb_table("fb_%02d%02d_%d%d%d_%c.dat", q, pick.data(), order.data(), A, B, n);
      qm_write_gb_table("gb_%02d%02d_%d%d%d%d%d%d%d_%c.dat", q, pick.data(), order.data(), A, B, n);
      qm_write_g6_table("g6_%02d%02d_%d%d_%c.dat", q, pick.data(), order.data(), A, B, n);
    }
}

} // namespace talvero
