// Per-atom bookkeeping of the DM model.
#include "models/dm/dm_atoms.hpp"

namespace talvero {

// Looks up each atom's type in the DM record and spreads the per-type values over per-atom arrays,
// lengths and sums. dm_atom_types has to run first and return 0, because the later per-atom
// functions index the record with its tix unchecked. The flags s written by dm_atom_set_counts
// then decide which atoms contribute extra values to the weight and h vectors. Nothing is kept
// between calls.
int dm_atom_types(int* tix, int* pairs, int* total, const int* Z, const dmdata_rec* dm, int n) {
  if (total) *total = 0;
  for (int a = 0; a < n; ++a) {
    const int t = dm_type_index(dm, Z[a]);
    if (t < 0) return -1;
    const dm_type_entry& e = dm->type[t];
    if (tix) tix[a] = t;
    if (pairs) pairs[2 * a] = 2 * e.aux, pairs[2 * a + 1] = e.charge;
    if (total) *total += e.charge;
  }
  return 0;
}

void dm_atom_set_counts(int* s, int* nbf, const int* tix, const dmdata_rec* dm, int n) {
  int sum = 0;
  for (int a = 0; a < n; ++a) {
    s[a] = dm->type[tix[a]].has_p;
    // An atom adds 1 for s = 0 and 4 for s = 1, so flags 1, 0, 0 give *nbf = 6.
    sum += (s[a] + 1) * (s[a] + 1);
  }
  if (nbf) *nbf = sum;
}

void dm_atom_kmax(int* k, int* msum, int* psum, const int* tix, const dmdata_rec* dm, int n) {
  int ms = 0, ps = 0;
  for (int a = 0; a < n; ++a) {
    k[a] = dm->type[tix[a]].kmax;
    // kmax = 2 gives m = 8 and adds 36 to ps; kmax = 0 gives m = 0 and adds nothing to either sum.
    const int m = (k[a] + 1) * (k[a] + 1) - 1;
    ms += m;
    ps += m * (m + 1) / 2;
  }
  if (msum) *msum = ms;
  if (psum) *psum = ps;
}

void dm_atom_lmax(int* l, int* qsum, int* lsum, const int* tix, const dmdata_rec* dm, int n) {
  int qs = 0, ls = 0;
  for (int a = 0; a < n; ++a) {
    l[a] = dm->type[tix[a]].lmax;
    qs += (l[a] + 1) * (l[a] + 1);
    ls += l[a] + 1;
  }
  if (qsum) *qsum = qs;
  if (lsum) *lsum = ls;
}

int dm_count_nonzero(const int* v, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += v[i] != 0;
  return c;
}

int dm_pair_count(int n, int m, int mode) {
  if (mode == 0) return n * (n - 1) / 2 + m + 3 * m * (m - 1) / 2;
  // For n = 3 and m = 2 this is 3 + 2 + 5 = 10, while mode 0 gives 3 + 2 + 3 = 8. The halvings are
  // exact because n(n - 1) and m(m - 1) are even.
  return n * (n - 1) / 2 + m * (n - m) + 5 * m * (m - 1) / 2;
}

void dm_atom_ua_uv(double* u, double* v, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) u[a] = dm->ua[tix[a]][0], v[a] = dm->ua[tix[a]][1];
}

void dm_atom_ea_uv(double* eu, double* ev, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) eu[a] = dm->ea[tix[a]].v[1], ev[a] = dm->ea[tix[a]].v[2];
}

void dm_reference_energy(double* E, const int* tix, const dmdata_rec* dm, int n) {
  *E = 0;
  for (int a = 0; a < n; ++a) {
    const int t = tix[a];
    const double b = -static_cast<double>(dm->ea[t].n);
    *E += dm->ea[t].v[0] - dm->ua[t][0] * b - 0.5 * dm->ua[t][1] * b * b;
  }
}

void dm_atom_oa_weights(double* w, const int* s, const int* tix, const dmdata_rec* dm, int n) {
  // The second block starts behind the n first values and is packed, so its position depends on
  // how many earlier atoms have s set.
  int i = n;
  for (int a = 0; a < n; ++a) w[a] = dm->oa[tix[a]][0];
  for (int a = 0; a < n; ++a)
    if (s[a]) w[i++] = dm->oa[tix[a]][1];
}

void dm_pair_ob_weights(double* w, const int* s, const int* tix, const dmdata_rec* dm, int n) {
  int i = 0;
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      const double* o = dm->ob[dm_pair_index(tix[a], tix[b])];
      w[i++] = o[4] * o[4];
      if (s[a] && s[b]) {
        w[i++] = o[5] * o[5];
        w[i++] = 0.00390625;
      }
    }
}

void dm_atom_ea_h(double* h, const int* s, const int* tix, const dmdata_rec* dm, int n) {
  int i = 0;
  for (int a = 0; a < n; ++a)
    if (s[a]) h[i++] = dm->ea[tix[a]].v[5];
}

void dm_atom_ea_dw(double* pairs, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) {
    pairs[2 * a] = dm->ea[tix[a]].v[4];
    pairs[2 * a + 1] = dm->ea[tix[a]].v[3];
  }
}

void dm_pair_table_fill_mean(double* tab, const double* diag, int nt) {
  for (int i = 0; i < nt; ++i)
    for (int j = 0; j <= i; ++j) {
      double& x = tab[dm_pair_index(i, j)];
      // A zero entry counts as set and stays. For a negative one, diagonals 2 and 4 give 3, and
      // diagonals 2 and 0 give 0.
      if (x >= 0) continue;
      x = diag[i] > 0 && diag[j] > 0 ? (diag[i] + diag[j]) / 2 : 0;
    }
}

} // namespace talvero
