// Reference energy of the QM model over sparse pair lists.
#include "models/qm_large/qm_terms_reference.hpp"

#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "models/qm_large/qm_terms_entry.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Stops the run when an own-list entry is no atom of the lower triangle.
void check_own_entry_lists(int j, int i, int n) {
  // The range check runs first, so only a valid atom index above i can reach the triangle message
  // below.
  qm_terms_check_neighbour(j, i, n);
  if (j <= i) return;
  std::printf("\n QM model: pair (%d, %d) of the own list is not in the lower triangle\n", i + 1, j + 1);
  std::fflush(stdout);
  run_abort();
}

// Entries of all atoms (stops for an element without parameters).
std::vector<int> atom_entries_lists(const int* z, const qmdata_rec* q, int n) {
  std::vector<int> e(static_cast<std::size_t>(n));
  for (int a = 0; a < n; ++a) e[static_cast<std::size_t>(a)] = qm_terms_atom_entry(q, z[a], a);
  return e;
}

// Environment tensor of centre c perturbed by neighbour x (order 0 the
// value; order 1 three derivatives by the centre's position), each reduced
// as in the dense reference energy: out[0] or out[0..2].
void environment_lists(double* out, std::vector<double>& tensor, const double* coords, const qmdata_rec* q,
                       const std::vector<int>& entry, int c, int x, int order) {
  const int count = order == 0 ? 1 : 3;
  // Clearing the output before the early return gives the caller zeros when the set has no
  // environment records.
  for (int k = 0; k < count; ++k) out[k] = 0.0;
  if (!q->options.vb_read) return;  // no environment records in the set
  const int ec = entry[static_cast<std::size_t>(c)], ex = entry[static_cast<std::size_t>(x)];
  const int tc = q->type_of_entry[ec], tx = q->type_of_entry[ex], L = q->l1[ec];
  const double* r0 = qm_doubles(q, QS_R0);
  const long long size = qm_onecentre_8fold_size(L);
  // The size follows from the centre's L alone, with room for three tensors at order 1. Values of
  // the previous pair are cleared, while the caller's vector lets the storage be reused between
  // calls.
  tensor.assign(static_cast<std::size_t>(size * count), 0.0);
  qm_pair_tensor_args a;
  a.out = tensor.data();
  a.pos_a = coords + 3 * c;
  a.pos_b = coords + 3 * x;
  // The table is indexed with the centre's type fastest, and the two roles are not
  // interchangeable: with four types, centre type 1 and neighbour type 2 read block 9, the reverse
  // reads block 6. The scale likewise follows the centre and the values follow the neighbour.
  a.records = qm_pair_blocks(q, QS_VB)[tc + q->n_types * tx];
  a.scale = qm_entry_pairs(q, QS_AVB)[ec];
  a.values = &qm_pairs(q, QS_BVB)[ex];
  a.rc = r0[ec] + r0[ex];
  a.L = L;
  a.kmax = 4 * L;
  a.order = order;
  qm_pair_2e_tensor(a);
  qm_reference_environment_reduce(q, out, tensor.data(), ec, count);
}

// Pair term of atoms f (first) and s: order 0 the value, order 1 its
// derivatives by f's position.
void pair_lists(double* out, const double* coords, const qmdata_rec* q, const std::vector<int>& entry, int f, int s,
                int order) {
  const int ef = entry[static_cast<std::size_t>(f)], es = entry[static_cast<std::size_t>(s)];
  const int tf = q->type_of_entry[ef], ts = q->type_of_entry[es];
  const double* aeb = qm_doubles(q, QS_AEB);
  const double* r0 = qm_doubles(q, QS_R0);
  // The argument record only points to this local array, so it must be used before the function
  // returns.
  const double p[2] = {aeb[ef], aeb[es]};
  qm_pair_term_args a;
  a.pos_first = coords + 3 * f;
  a.pos_second = coords + 3 * s;
  a.radial = &qm_radials(q, QS_EB)[qm_packed(tf, ts)];
  a.coulomb = qm_pair_blocks(q, QS_GB)[qm_packed(tf, ts)];
  a.pair_values = p;
  a.cutoff = r0[ef] + r0[es];
  a.scales_first = qm_entry_doubles(q, QS_AGB)[ef];
  a.scales_second = qm_entry_doubles(q, QS_AGB)[es];
  a.occ_first = q->valence[ef];
  a.occ_second = q->valence[es];
  // The shell maxima are taken by type here, whereas the environment term takes the centre's from
  // its entry.
  a.l_first = q->type_l1[tf];
  a.l_second = q->type_l1[ts];
  // The records above are fetched by a packed type index, so which atom has the higher type is
  // passed separately. Equal types give 0.
  a.coulomb_outer_first = tf > ts ? 1 : 0;
  a.order = order;
  qm_reference_pair_term(out, a);
}

} // namespace

int qm_reference_energy_lists(double* energy, const double* coords, const int* z, const qmdata_rec* q,
                              const int* own_columns, const int* own_offsets, const int* h_columns,
                              const int* h_offsets, int n) {
  // The entries cover all n atoms, not just those in the own list, so an element without
  // parameters stops the run whichever rows are owned.
  const std::vector<int> entry = atom_entries_lists(z, q, n);
  const double* ea = qm_doubles(q, QS_EA);
  std::vector<double> tensor;
  double e = 0.0;
  for (int i = 0; i < n; ++i)
    for (int p = own_offsets[i]; p < own_offsets[i + 1]; ++p) {
      const int j = own_columns[p];
      check_own_entry_lists(j, i, n);
      double v = 0.0;
      // The diagonal entry carries the atom energy, the one-centre energy and the environment
      // terms of atom i. Without (i, i) in the own list none of them enters this share, and a
      // repeated entry would count them again.
      if (j == i) {
        e += ea[entry[static_cast<std::size_t>(i)]] +
             qm_reference_one_centre_energy(q, entry[static_cast<std::size_t>(i)], tensor);
        // The whole row is needed, not just its lower part: i perturbed by k is a different term
        // from k perturbed by i, which is taken at the diagonal entry of k.
        for (int s = h_offsets[i]; s < h_offsets[i + 1]; ++s) {
          const int k = h_columns[s];
          qm_terms_check_neighbour(k, i, n);
          if (k == i) continue;
          environment_lists(&v, tensor, coords, q, entry, i, k, 0);
          e += v;
        }
      } else {
        // The smaller atomic number first; on a tie atom j (j < i).
        const bool i_first = z[i] < z[j];
        // With z[i] = 8 and z[j] = 1, i_first is false and atom j is passed first. The gradient
        // uses the same rule, so both evaluate the same term.
        pair_lists(&v, coords, q, entry, i_first ? i : j, i_first ? j : i, 0);
        e += v;
      }
    }
  *energy = e;
  return n;
}

void qm_reference_gradient_lists(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                                 const int* own_columns, const int* own_offsets, const int* h_columns,
                                 const int* h_offsets, int n) {
  const std::vector<int> entry = atom_entries_lists(z, q, n);
  std::vector<double> tensor;
  for (int i = 0; i < n; ++i)
    for (int p = own_offsets[i]; p < own_offsets[i + 1]; ++p) {
      const int j = own_columns[p];
      check_own_entry_lists(j, i, n);
      double g[3];
      // The atom and one-centre energies do not depend on positions, so a diagonal entry adds only
      // environment derivatives to the gradient.
      if (j == i) {
        for (int s = h_offsets[i]; s < h_offsets[i + 1]; ++s) {
          const int k = h_columns[s];
          qm_terms_check_neighbour(k, i, n);
          if (k == i) continue;
          environment_lists(g, tensor, coords, q, entry, i, k, 1);
          // g is the derivative by the centre's position. Moving both atoms together leaves the
          // term unchanged, so the neighbour receives the exact negative.
          for (int x = 0; x < 3; ++x) {
            gradient[3 * i + x] += g[x];
            gradient[3 * k + x] -= g[x];
          }
        }
        continue;
      }
      const bool i_first = z[i] < z[j];
      pair_lists(g, coords, q, entry, i_first ? i : j, i_first ? j : i, 1);
      // g belongs to whichever atom was passed first. If that is i, the sign of -1 gives atom j -g
      // and atom i +g; if it is j, atom j gets +g and atom i -g.
      const double sign = i_first ? -1.0 : 1.0;
      for (int x = 0; x < 3; ++x) {
        gradient[3 * j + x] += sign * g[x];
        gradient[3 * i + x] -= sign * g[x];
      }
    }
}

} // namespace talvero
