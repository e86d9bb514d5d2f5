#include "nddo_records.hpp"

#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "models/nddo_integrals/pair_eri.hpp"

#include <algorithm>
#include <cmath>

namespace talvero::test {

namespace {

// The element types in increasing Z (the first atom of a pair is the one
// of smaller Z): H, C, O, or with nitrogen H, C, N, O. Per type the o and
// v sets, the valence electrons per l, the constant energy and the
// one-centre energies of the o shells.
struct Element {
  int Z, L, Lv;
  int ne[3];
  double E0;
  double foo[3];
};
constexpr Element kHydrogen = {1, 0, -1, {1, 0, 0}, -0.45, {-0.5, 0, 0}};
constexpr Element kCarbon = {6, 1, 1, {2, 2, 0}, -5.3, {-0.8, -0.45, 0}};
constexpr Element kNitrogen = {7, 1, 1, {2, 3, 0}, -9.8, {-1.05, -0.55, 0}};
constexpr Element kOxygen = {8, 2, 0, {2, 4, 0}, -15.6, {-1.3, -0.65, 1.5}};

const Element& element_of(const nddo_data_rec& data, int t) {
  const int Z = data.atom_type[t].Z;
  return Z == 1 ? kHydrogen : Z == 6 ? kCarbon : Z == 7 ? kNitrogen : kOxygen;
}

int set_l(const nddo_atom_type_rec& e, int set) { return set == 0 ? e.L : e.Lv; }

} // namespace

std::unique_ptr<nddo_data_rec> nddo_test_record(bool nitrogen) {
  auto data = std::make_unique<nddo_data_rec>();
  for (int& t : data->type_of_Z) t = -1;
  const int nt = nitrogen ? 4 : 3;
  const Element* const three[3] = {&kHydrogen, &kCarbon, &kOxygen};
  const Element* const four[4] = {&kHydrogen, &kCarbon, &kNitrogen, &kOxygen};
  data->ntypes = nt;
  for (int t = 0; t < nt; ++t) {
    const Element& el = nitrogen ? *four[t] : *three[t];
    nddo_atom_type_rec& e = data->atom_type[t];
    e.Z = el.Z;
    e.L = el.L;
    e.Lv = el.Lv;
    e.no = (e.L + 1) * (e.L + 1);
    e.nv = (e.Lv + 1) * (e.Lv + 1);
    e.ecp = -1;
    data->type_of_Z[e.Z] = t;
  }
  // Overlap keys: the first atom of a pair is the element of smaller Z
  // (types are in increasing Z here); record r of a key is
  // exp(-a r) (c0 + c1 R) with a, c0, c1 varying by pair, key and record.
  const int sets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int t2 = 0; t2 < nt; ++t2)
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
  for (int t2 = 0; t2 < nt; ++t2)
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
  for (int t = 0; t < nt; ++t) {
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

void nddo_set_test_switches(nddo_data_rec& data, int eq, int df, int vo, int bf, int nr0, int s) {
  for (int t = 0; t < data.ntypes; ++t) {
    nddo_atom_type_rec& e = data.atom_type[t];
    e.eq = eq;
    e.df = df;
    e.vo = vo;
    e.bf = bf;
    e.nr[0] = nr0;
    e.nr[1] = 0;
    e.s = s;
  }
}

void nddo_add_test_hamiltonian(nddo_data_rec& data) {
  const int nt = data.ntypes;
  for (int t = 0; t < nt; ++t) {
    const Element& el = element_of(data, t);
    nddo_atom_type_rec& e = data.atom_type[t];
    e.nval = 0;
    for (int l = 0; l <= e.L; ++l) {
      e.ne[l] = el.ne[l];
      e.nval += el.ne[l];
    }
    e.E0 = el.E0;
    nddo_onecentre_rec& o = data.onecentre[t];
    o.nfoo = e.L + 1;
    for (int l = 0; l <= e.L; ++l) o.foo[l] = el.foo[l];
    if (e.Lv >= 0) {
      o.nfvo = std::min(e.L, e.Lv) + 1;
      o.nfvv = e.Lv + 1;
      for (int l = 0; l <= e.Lv; ++l) {
        o.fvo[l] = 0.04 * (l + 1);
        o.fvv[l] = 1.2 + 0.3 * l;
      }
    }
  }
  // One-electron keys: exp(-a R)(c0 + c1 R), resonance-like (negative) for
  // the two-centre keys, attraction-like for the field keys.
  struct Key {
    int key, set_a, set_b, mode;  // sets of the block's first and second index
    bool field_first, field_second; // field key of the first / second atom
  };
  const Key keys[] = {
      {NDDO_FOOIJ, 0, 0, NDDO_BLOCK_AXIAL, false, false},
      {NDDO_FVOIJ, 1, 0, NDDO_BLOCK_AXIAL, false, false},
      {NDDO_FOVIJ, 0, 1, NDDO_BLOCK_AXIAL, false, false},
      {NDDO_FVVIJ, 1, 1, NDDO_BLOCK_AXIAL, false, false},
      {NDDO_FOOII, 0, 0, NDDO_BLOCK_MULTIPOLE_SYM, true, false},
      {NDDO_FVOII, 1, 0, NDDO_BLOCK_MULTIPOLE_ALL, true, false},
      {NDDO_FVVII, 1, 1, NDDO_BLOCK_MULTIPOLE_SYM, true, false},
      {NDDO_FOOJJ, 0, 0, NDDO_BLOCK_MULTIPOLE_SYM, false, true},
      {NDDO_FVOJJ, 1, 0, NDDO_BLOCK_MULTIPOLE_ALL, false, true},
      {NDDO_FVVJJ, 1, 1, NDDO_BLOCK_MULTIPOLE_SYM, false, true},
  };
  for (int t2 = 0; t2 < nt; ++t2)
    for (int t1 = 0; t1 <= t2; ++t1) {
      const nddo_atom_type_rec &e1 = data.atom_type[t1], &e2 = data.atom_type[t2];
      nddo_pair_rec& p = data.pair[nddo_pair_index(t1, t2)];
      for (const Key& k : keys) {
        const nddo_atom_type_rec& ea = k.field_second ? e2 : e1;
        const nddo_atom_type_rec& eb = k.field_first ? e1 : e2;
        const int la = set_l(ea, k.set_a), lb = set_l(eb, k.set_b);
        if (la < 0 || lb < 0) continue;
        const int count = nddo_two_centre_block_count(la, lb, k.mode);
        p.nterm[k.key] = count;
        nddo_fit_term_rec* terms = nddo_pair_terms(p, k.key);
        const bool field = k.field_first || k.field_second;
        for (int r = 0; r < count; ++r) {
          const double x = 0.7 + 0.29 * r + 0.17 * k.key + 0.05 * (t1 + 3 * t2);
          terms[r].n = 2;
          terms[r].a = 0.7 + 0.1 * std::sin(2 * x);
          terms[r].c[0] = (field ? -0.25 : -0.4) * (r == 0 ? 1.0 : 0.3 * std::cos(3 * x));
          terms[r].c[1] = 0.03 * std::sin(5 * x);
        }
      }
      p.eij.n = 1;
      p.eij.a = 0.9 + 0.05 * (t1 + t2);
      p.eij.c[0] = 0.2;
      p.eij.q = e1.nval * e2.nval * 0.6;
    }
  // Three-centre keys: exp(-2 a0 s - a1 R) (c000 + c100 t + c010 s + c001 R).
  for (int t1 = 0; t1 < nt; ++t1)
    for (int t2 = t1; t2 < nt; ++t2)
      for (int t3 = 0; t3 < nt; ++t3) {
        nddo_triple_rec& tr = data.triple[nddo_triple_index(t1, t2, t3, nt)];
        const nddo_atom_type_rec &e1 = data.atom_type[t1], &e2 = data.atom_type[t2];
        nddo_triple_term_rec* arrays[4] = {tr.fooij, tr.fvoij, tr.fovij, tr.fvvij};
        int* counts[4] = {&tr.nfoo, &tr.nfvo, &tr.nfov, &tr.nfvv};
        const int sets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
          const int la = set_l(e1, sets[k][0]), lb = set_l(e2, sets[k][1]);
          if (la < 0 || lb < 0) continue;
          int count = 0;
          for (int l2 = 0; l2 <= lb; ++l2)
            for (int l1 = 0; l1 <= la; ++l1) count += nddo_block_azimuthal_count(l1, l2);
          *counts[k] = count;
          for (int r = 0; r < count; ++r) {
            nddo_triple_term_rec& f = arrays[k][r];
            const double x = 0.4 + 0.31 * r + 0.7 * k + 0.11 * (t1 + 3 * t2 + 9 * t3);
            f.n[0] = f.n[1] = f.n[2] = 2;
            f.a[0] = 0.6 + 0.1 * std::sin(x);
            f.a[1] = 0.5 + 0.1 * std::cos(x);
            for (int c = 0; c < 8; ++c) f.c[c] = 0.02 * std::sin(1.3 * x + c);
          }
        }
      }
  // Weak two-electron couplings of the v functions, so that the v levels
  // stay well above the occupied ones (second order in the v functions).
  for (int t2 = 0; t2 < nt; ++t2)
    for (int t1 = 0; t1 <= t2; ++t1) {
      nddo_pair_rec& p = data.pair[nddo_pair_index(t1, t2)];
      for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
        if (nddo_pair_keys[k].name[1] != 'v') continue;
        nddo_fit_term_rec* terms = nddo_pair_terms(p, k);
        for (int r = 0; r < p.nterm[k]; ++r) {
          for (double& c : terms[r].c) c *= 0.1;
          terms[r].q *= 0.1;
        }
      }
    }
  for (int t = 0; t < nt; ++t) {
    nddo_onecentre_rec& o = data.onecentre[t];
    double* values[5] = {o.gvooo, o.gvvoo, o.gvovo, o.gvvvo, o.gvvvv};
    const int counts[5] = {o.ngvooo, o.ngvvoo, o.ngvovo, o.ngvvvo, o.ngvvvv};
    for (int c = 0; c < 5; ++c)
      for (int v = 0; v < counts[c]; ++v) values[c][v] *= 0.1;
  }
  nddo_set_test_switches(data, 0, 0, 0, 0, 2, 2);
}

NddoTestMolecule nddo_test_molecule() {
  return {{8, 1, 6, 1}, {0.0, 0.1, 0.0, 1.7, 0.4, -0.2, -0.3, 2.4, 0.5, -1.1, -0.8, 0.9}};
}

} // namespace talvero::test
