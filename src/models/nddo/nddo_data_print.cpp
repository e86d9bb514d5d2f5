// The printers of the NDDO data groups: the same grammar the reader reads
// (nddo_data_file.cpp), so printed groups paste into a data file.
#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"

#include <cstdio>

namespace talvero {

namespace {

// " c=%17.10e" for the first coefficient, ",%17.10e" for each further one.
void print_coefficients(const double* c, int n) {
  // The first value carries the " c=" prefix and later ones a comma, so n=3 gives " c=x,y,z"; with
  // n=0 nothing is printed, not even the prefix.
  for (int k = 0; k < n; ++k) std::printf(k == 0 ? " c=%17.10e" : ",%17.10e", c[k]);
}

// Writes one record as one line. The count t.n goes out before the coefficients and also sets how
// many of t.c are printed. Exponents keep 10 decimals and coefficients 11 significant digits, so
// values read back can differ from the record in the last bits.
void print_term(const char* key, const nddo_fit_term_rec& t, bool with_mq) {
  std::printf("%s: n=%2d a=%12.10lf", key, t.n, t.a);
  if (with_mq) std::printf(" m=%d q=%17.10e", t.m, t.q);
  print_coefficients(t.c, t.n);
  std::printf("\n");
}

// Null means the element has no type in the record. Callers test this before they use type_of_Z[Z]
// as an index.
const nddo_atom_type_rec* printed(const nddo_data_rec* data, int Z) {
  return nddo_atom_type_of(data, Z);
}

} // namespace

void nddo_print_fit_term_mq(const char* key, const nddo_fit_term_rec* terms, int with_mq,
                            int count) {
  for (int r = 0; r < count; ++r) print_term(key, terms[r], with_mq != 0);
}

void nddo_print_fit_term(const char* key, const nddo_fit_term_rec* terms, int count) {
  nddo_print_fit_term_mq(key, terms, 0, count);
}

// The caller supplies the opening line through header, while the closing $end is written here.
void nddo_print_atom_group(const nddo_data_rec* data, const char* header) {
  // The switches are taken from type slot 0 and printed once for the whole group, ahead of the
  // element entries.
  const nddo_atom_type_rec& g = data->atom_type[0];
  std::printf("%s\n", header);
  std::printf("eq=%d df=%d vo=%d bf=%d nr=%d,%d s=%d\n", g.eq, g.df, g.vo, g.bf, g.nr[0], g.nr[1],
              g.s);
  std::printf("ecp=%d\n", g.ecp);
  for (int Z = 1; Z <= NDDO_MAX_Z; ++Z) {
    const nddo_atom_type_rec* e = printed(data, Z);
    if (!e || e->bf < 0) continue;
    std::printf("\natom=%d\n", Z);
    // A negative Lv means that no second value is given, so only L is printed.
    if (e->Lv < 0) std::printf("L=%d", e->L);
    else std::printf("L=%d,%d", e->L, e->Lv);
    // ne holds one entry for each l from 0 to L: L=2 prints three numbers.
    std::printf(" ne=%d", e->ne[0]);
    for (int l = 1; l <= e->L; ++l) std::printf(",%d", e->ne[l]);
    std::printf("\n");
    // lcore is the highest index in nc, not a count: -1 leaves the line out, and 1 prints two
    // numbers.
    if (e->lcore >= 0) {
      std::printf("nc=%d", e->nc[0]);
      for (int l = 1; l <= e->lcore; ++l) std::printf(",%d", e->nc[l]);
      std::printf("\n");
    }
    std::printf("E0=%11.8lf\n", e->E0);
    // The line is left out only when r0 is exactly 1.0.
    if (e->r0 != 1.0) std::printf("r0=%11.8lf\n", e->r0);
  }
  std::printf("\n$end\n");
  std::fflush(stdout);
}

void nddo_print_onecentre_group(const nddo_data_rec* data) {
  std::printf("\n$nddo1\n");
  for (int Z = 1; Z <= NDDO_MAX_Z; ++Z) {
    if (!printed(data, Z)) continue;
    const nddo_onecentre_rec& o = data->onecentre[data->type_of_Z[Z]];
    if (o.nfoo <= 0 && o.ngoooo <= 0) continue;
    std::printf("\natom=%d\n", Z);
    // The three arrays run in parallel, so a new key needs its name, count and values at the same
    // position in each.
    const char* names[9] = {"foo", "fvo", "fvv", "goooo", "gvooo", "gvvoo", "gvovo", "gvvvo", "gvvvv"};
    const int counts[9] = {o.nfoo, o.nfvo, o.nfvv, o.ngoooo, o.ngvooo, o.ngvvoo, o.ngvovo, o.ngvvvo, o.ngvvvv};
    const double* values[9] = {o.foo, o.fvo, o.fvv, o.goooo, o.gvooo, o.gvvoo, o.gvovo, o.gvvvo, o.gvvvv};
    for (int k = 0; k < 9; ++k) {
      if (counts[k] <= 0) continue;
      std::printf("%s=%11.8lf", names[k], values[k][0]);
      for (int v = 1; v < counts[k]; ++v) std::printf(",%11.8lf", values[k][v]);
      std::printf("\n");
    }
  }
  std::printf("\n$end\n");
  std::fflush(stdout);
}

void nddo_print_twocentre_group(const nddo_data_rec* data) {
  std::printf("\n$nddo2\n");
  // Zi never exceeds Zj, so each unordered pair appears once: elements 1 and 6 give 1,1 then 1,6
  // then 6,6.
  for (int Zj = 1; Zj <= NDDO_MAX_Z; ++Zj)
    for (int Zi = 1; Zi <= Zj; ++Zi) {
      if (!printed(data, Zi) || !printed(data, Zj)) continue;
      const nddo_pair_rec& p = data->pair[nddo_pair_index(data->type_of_Z[Zi], data->type_of_Z[Zj])];
      if (!(p.eij.a > 0) && p.nterm[NDDO_SOOIJ] < 1 && p.nterm[NDDO_FIRST_G_KEY + 2] /* gooooiijj */ < 1) continue;
      std::printf("\natom=%d,%d\n", Zi, Zj);
      // eij is a single record without a count; an exponent above 0 marks it as present.
      if (p.eij.a > 0) print_term("eij", p.eij, false);
      // k indexes the key table, the term arrays and nterm alike, so their orders must agree. Keys
      // with a zero count print nothing.
      for (int k = 0; k < NDDO_PAIR_KEYS; ++k)
        nddo_print_fit_term_mq(nddo_pair_keys[k].name, nddo_pair_terms(p, k), nddo_pair_keys[k].tail,
                               p.nterm[k]);
    }
  std::printf("\n$end\n");
  std::fflush(stdout);
}

void nddo_print_threecentre_group(const nddo_data_rec* data) {
  std::printf("\n$nddo3\n");
  const char* names[4] = {"fooij", "fvoij", "fovij", "fvvij"};
  // Only Zi and Zj are ordered; Zk runs over every element, so elements 1 and 6 give up to six
  // triples.
  for (int Zj = 1; Zj <= NDDO_MAX_Z; ++Zj)
    for (int Zi = 1; Zi <= Zj; ++Zi)
      for (int Zk = 1; Zk <= NDDO_MAX_Z; ++Zk) {
        if (!printed(data, Zi) || !printed(data, Zj) || !printed(data, Zk)) continue;
        const nddo_triple_rec& t = data->triple[nddo_triple_index(
            data->type_of_Z[Zi], data->type_of_Z[Zj], data->type_of_Z[Zk], data->ntypes)];
        // The fooij count alone decides whether a triple is printed.
        if (t.nfoo < 1) continue;
        std::printf("\natom=%d,%d,%d\n", Zi, Zj, Zk);
        const nddo_triple_term_rec* arrays[4] = {t.fooij, t.fvoij, t.fovij, t.fvvij};
        const int counts[4] = {t.nfoo, t.nfvo, t.nfov, t.nfvv};
        for (int k = 0; k < 4; ++k)
          for (int r = 0; r < counts[k]; ++r) {
            const nddo_triple_term_rec& x = arrays[k][r];
            std::printf("%s: n=%d,%d,%d a=%12.10lf,%12.10lf", names[k], x.n[0], x.n[1], x.n[2],
                        x.a[0], x.a[1]);
            // The coefficients form a flattened three-index block: n=2,2,3 prints 12 values.
            print_coefficients(x.c, x.n[0] * x.n[1] * x.n[2]);
            std::printf("\n");
          }
      }
  std::printf("\n$end\n");
  std::fflush(stdout);
}

} // namespace talvero
