// Per-atom constrained density fits, their order and element groups.
#include "scf/ri/ri_atom_fits.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
// Serves as the size of a packed lower triangle of order n and as the offset of its row n, so
// element (i, j) with j <= i sits at tri_atom_fits(i) + j; (2, 1) is 3 + 1 = 4.
i64 tri_atom_fits(i64 n) { return n * (n + 1) / 2; }
} // namespace

// A shell of angular momentum l has 2l + 1 components: counts 3, 2, 1 with L = 2 give 3 + 6 + 5 =
// 14.
int ri_fit_coefficient_count(const int* counts, int L) {
  int b = 0;
  for (int l = 0; l <= L; ++l) b += counts[l] * (2 * l + 1);
  return b;
}

// Can run first with null records to get the totals, then again to set the pointers, with a block
// of total_coef + total_packed doubles behind records[0].coef. An atom with b = 14 takes 14 + 105
// doubles, so the next one starts 119 further on. counts and Ls are indexed by atomic number, not
// by atom.
int ri_atom_fit_records(ri_atom_fit_rec* records, i64* total_coef, i64* total_packed,
                        const int* const* z_lists, const int* natoms, const int* const* counts,
                        const int* Ls, int nmol) {
  double* next = records ? records[0].coef : nullptr;
  i64 nc = 0, np = 0;
  int k = 0;
  for (int m = 0; m < nmol; ++m)
    for (int a = 0; a < natoms[m]; ++a, ++k) {
      const int z = z_lists[m][a];
      const int b = ri_fit_coefficient_count(counts[z], Ls[z]);
      nc += b;
      np += tri_atom_fits(b);
      if (!records) continue;
      ri_atom_fit_rec& r = records[k];
      r.coef = next;
      r.metric = next + b;
      next += b + tri_atom_fits(b);
      r.fit_counts = counts[z];
      r.population = 0.0;
      r.L = Ls[z];
      r.b = b;
      r.z = z;
      r.molecule = m;
      r.atom = a;
    }
  if (total_coef) *total_coef = nc;
  if (total_packed) *total_packed = np;
  return k;
}

void ri_constrained_molecule_fit(ri_atom_fit_rec* atoms, double* populations, const double* A,
                                 const double* v, const double* s, int natoms, double N) {
  int n = 0;
  for (int a = 0; a < natoms; ++a) n += atoms[a].b;
  // A^-1 = X X^T with X the eigenvectors scaled by sigma^-1/2.
  std::vector<double> Aw(A, A + tri_atom_fits(n)), V(static_cast<std::size_t>(n) * n), w(n);
  // The decomposition gets the copy Aw because A itself is read again below for the atoms'
  // diagonal blocks. Eigenvector k is the run of n doubles at k n.
  eig_sym(Aw.data(), V.data(), w.data(), n);
  std::vector<double> pv(n), ps(n), c0(n, 0.0), t(n, 0.0);
  for (int k = 0; k < n; ++k) {
    const double* x = V.data() + static_cast<i64>(k) * n;
    double xv = 0.0, xs = 0.0;
    for (int i = 0; i < n; ++i) xv += x[i] * v[i], xs += x[i] * s[i];
    // Dividing by the whole eigenvalue here takes in both factors sigma^-1/2, so the back
    // transformation uses the bare eigenvectors. No eigenvalue of A may be zero.
    pv[k] = xv / w[k];
    ps[k] = xs / w[k];
  }
  for (int k = 0; k < n; ++k) {
    const double* x = V.data() + static_cast<i64>(k) * n;
    for (int i = 0; i < n; ++i) c0[i] += x[i] * pv[k], t[i] += x[i] * ps[k];
  }
  // c0 = A^-1 v is the free fit and t = A^-1 s the direction that changes its charge. With N = 10,
  // s.c0 = 9.9 and s.t = 4, lambda is 0.025 and the charge becomes 9.9 + 0.025 * 4 = 10.
  double sc = 0.0, st = 0.0;
  for (int i = 0; i < n; ++i) sc += s[i] * c0[i], st += s[i] * t[i];
  // No function carries charge: the count cannot be imposed and the
  // unconstrained fit stands.
  const double lambda = st != 0.0 ? (N - sc) / st : 0.0;
  int f = 0;
  for (int a = 0; a < natoms; ++a) {
    ri_atom_fit_rec& r = atoms[a];
    double pop = 0.0;
    for (int i = 0; i < r.b; ++i) {
      r.coef[i] = c0[f + i] + lambda * t[f + i];
      pop += r.coef[i] * s[f + i];
      // Since j <= i, row f + i and column f + j stay in the lower triangle of A. Couplings
      // between different atoms are not kept.
      for (int j = 0; j <= i; ++j) r.metric[tri_atom_fits(i) + j] = A[tri_atom_fits(f + i) + f + j];
    }
    r.population = pop;
    if (populations) populations[a] = pop;
    f += r.b;
  }
}

void ri_fit_molecules(ri_atom_fit_rec* records, const ri_molecule_fit_inputs& in) {
  int total = 0;
  for (int m = 0; m < in.nmol; ++m) total += in.natoms[m];
  std::vector<double> pop(total + 1, 0.0);
  double* block = records[0].coef;
  // Has to be cleared on every process, because the sum below also adds the parts a process did
  // not fit.
  for (i64 k = 0; k < in.block_size; ++k) block[k] = 0.0;
  int first = 0;
  for (int m = 0; m < in.nmol; ++m) {
    if (in.owner[m] == run_state.rank)
      ri_constrained_molecule_fit(records + first, pop.data() + first, in.a[m], in.v[m], in.s[m],
                                  in.natoms[m], in.electrons[m]);
    // Advances for molecules of other processes too, so the offsets agree everywhere.
    first += in.natoms[m];
  }
  // Every entry is written by exactly one process.
  message(block, static_cast<int>(in.block_size), MSG_DOUBLE, 0, '+');
  message(block, static_cast<int>(in.block_size), MSG_DOUBLE, 0, 'b');
  message(pop.data(), total, MSG_DOUBLE, 0, '+');
  message(pop.data(), total, MSG_DOUBLE, 0, 'b');
  // The fit set the population only in the owner's records; this brings the others into line.
  for (int k = 0; k < total; ++k) records[k].population = pop[k];
}

int ri_atom_order(const ri_atom_fit_rec* x, const ri_atom_fit_rec* y) {
  if (x->z != y->z) return x->z < y->z ? -1 : 1;
  // 2^-16 is about 1.5e-5, so populations 6.00000 and 6.00001 count as equal and molecule and atom
  // decide.
  if (std::fabs(x->population - y->population) > std::ldexp(1.0, -16))
    return x->population < y->population ? -1 : 1;
  if (x->molecule != y->molecule) return x->molecule < y->molecule ? -1 : 1;
  if (x->atom != y->atom) return x->atom < y->atom ? -1 : 1;
  return 0;
}

// Needs the records sorted by z. Atomic numbers 1, 1, 6, 8, 8 give bounds 0, 2, 3, 5 and return 3.
// bounds must hold one entry more than there are runs, so two even for count 0.
int ri_element_groups(const ri_atom_fit_rec* sorted, int* bounds, int count) {
  int runs = 0;
  bounds[runs++] = 0;
  for (int k = 1; k < count; ++k)
    if (sorted[k].z != sorted[k - 1].z) bounds[runs++] = k;
  bounds[runs] = count;
  return runs;
}

} // namespace talvero
