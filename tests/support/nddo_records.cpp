#include "nddo_records.hpp"

#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/pair_eri.hpp"

#include <cmath>

namespace talvero::test {

namespace {

struct Element {
  int Z, L, Lv;
};
constexpr Element kElements[] = {{1, 0, -1}, {6, 1, 1}, {8, 2, 0}};

int set_l(const nddo_atom_type_rec& e, int set) { return set == 0 ? e.L : e.Lv; }

} // namespace

std::unique_ptr<nddo_data_rec> nddo_test_record() {
  auto data = std::make_unique<nddo_data_rec>();
  for (int& t : data->type_of_Z) t = -1;
  data->ntypes = 3;
  for (int t = 0; t < 3; ++t) {
    nddo_atom_type_rec& e = data->atom_type[t];
    e.Z = kElements[t].Z;
    e.L = kElements[t].L;
    e.Lv = kElements[t].Lv;
    e.no = (e.L + 1) * (e.L + 1);
    e.nv = (e.Lv + 1) * (e.Lv + 1);
    e.ecp = -1;
    data->type_of_Z[e.Z] = t;
  }
  // Overlap keys: the first atom of a pair is the element of smaller Z
  // (types are in increasing Z here); record r of a key is
  // exp(-a r) (c0 + c1 R) with a, c0, c1 varying by pair, key and record.
  const int sets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int t2 = 0; t2 < 3; ++t2)
    for (int t1 = 0; t1 <= t2; ++t1) {
      nddo_pair_rec& p = data->pair[nddo_pair_index(t1, t2)];
      for (int k = 0; k < 4; ++k) {
        const int la = set_l(data->atom_type[t1], sets[k][0]);
        const int lb = set_l(data->atom_type[t2], sets[k][1]);
        if (la < 0 || lb < 0) continue;
        const int count = nddo_two_centre_block_count(la, lb, NDDO_BLOCK_AXIAL);
        p.nterm[k] = count;
        nddo_fit_term_rec* terms = nddo_pair_terms(p, k);
        for (int r = 0; r < count; ++r) {
          const double x = 1.0 + 0.37 * r + 0.23 * k + 0.11 * (t1 + 2 * t2);
          terms[r].n = 2;
          terms[r].a = 0.8 + 0.1 * std::sin(3 * x);
          terms[r].c[0] = 0.35 * std::cos(5 * x);
          terms[r].c[1] = 0.08 * std::sin(7 * x);
        }
      }
    }
  // Two-electron keys: exp(-a R) (c0 + c1 R), the iijj-type keys with a
  // 1/R tail (m = 1); one-centre classes of every type.
  for (int t2 = 0; t2 < 3; ++t2)
    for (int t1 = 0; t1 <= t2; ++t1) {
      const nddo_atom_type_rec &e1 = data->atom_type[t1], &e2 = data->atom_type[t2];
      nddo_pair_rec& p = data->pair[nddo_pair_index(t1, t2)];
      for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
        const int count = nddo_pair_eri_key_count(k, e1.L, e2.L, e1.Lv, e2.Lv);
        p.nterm[k] = count;
        nddo_fit_term_rec* terms = nddo_pair_terms(p, k);
        for (int r = 0; r < count; ++r) {
          const double x = 0.3 + 0.19 * r + 0.07 * k + 0.13 * (t1 + 2 * t2);
          terms[r].n = 2;
          terms[r].a = 0.5 + 0.1 * std::sin(2 * x);
          terms[r].c[0] = 0.3 * std::cos(3 * x);
          terms[r].c[1] = 0.05 * std::sin(5 * x);
          if (nddo_pair_keys[k].tail) {
            terms[r].m = 1;
            terms[r].q = 0.2 * std::cos(x);
          }
        }
      }
    }
  for (int t = 0; t < 3; ++t) {
    const nddo_atom_type_rec& e = data->atom_type[t];
    nddo_onecentre_rec& o = data->onecentre[t];
    int* counts[6] = {&o.ngoooo, &o.ngvooo, &o.ngvvoo, &o.ngvovo, &o.ngvvvo, &o.ngvvvv};
    double* values[6] = {o.goooo, o.gvooo, o.gvvoo, o.gvovo, o.gvvvo, o.gvvvv};
    for (int c = 0; c < 6; ++c) {
      *counts[c] = nddo_onecentre_eri_class_count(c, e.L, e.Lv);
      for (int v = 0; v < *counts[c]; ++v) values[c][v] = 0.2 + 0.1 * std::cos(1.0 + v + 3 * c + t);
    }
  }
  return data;
}

NddoTestMolecule nddo_test_molecule() {
  return {{8, 1, 6, 1}, {0.0, 0.1, 0.0, 1.7, 0.4, -0.2, -0.3, 2.4, 0.5, -1.1, -0.8, 0.9}};
}

} // namespace talvero::test
