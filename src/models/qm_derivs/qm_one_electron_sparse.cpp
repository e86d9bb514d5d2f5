// One-electron gradient over sparse atom-pair lists.
#include "models/qm_derivs/qm_one_electron_sparse.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"

#include <cstddef>

namespace talvero {

namespace {

// Most functions an atom may bring to one side of a block: L = 3 gives (3 + 1)^2 = 16. The stack
// buffers X below are sized from it, so no L used here may exceed 3.
constexpr int MAXF = 16;

int functions(int L) { return (L + 1) * (L + 1); }

// sum over the block of X_k times the entry block, k = x, y, z.
void contract3(double* g, const double* X, const double* block, int size) {
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int e = 0; e < size; ++e) s += X[k * size + e] * block[e];
    g[k] = s;
  }
}

} // namespace

// Contracts each entry with d/dv of its element, v pointing from the second centre to the first.
// The first centre therefore takes the plus sign and its partner the minus, and the gradient
// summed over atoms is unchanged.
void qm_one_electron_grad_pairs(const qm_1e_sparse_args& a, int kind) {
  const qmdata_rec* q = a.q;
  double X[3 * MAXF * MAXF];
  for (int i = 0; i < a.natoms; ++i)
    for (int e = a.rowptr[i]; e < a.rowptr[i + 1]; ++e) {
      const int b = a.cols[e];
      if (b == i) continue;
      const int ei = q->entry_of_z[a.z[i]], eb = q->entry_of_z[a.z[b]];
      qm_two_centre_args t;
      double wb = 0, wi = 0;
      int rows = 0;
      if (kind == 0) {
        // The first centre by atomic number; on a tie the column atom.
        const int A = a.z[i] < a.z[b] ? i : b, B = A == i ? b : i;
        t = qm_core_pair_args(a.pos, a.z, q, 0, A, B);
        t.code = A == b ? 1 : -1;
        // With z[i] = 1 and z[b] = 8 the first centre is i, so b receives -2 g and i receives +2
        // g.
        wb = A == b ? 2.0 : -2.0;
        wi = -wb;
        rows = functions(q->l1[eb]);
      } else if (kind > 0) {
        t = qm_core_pair_args(a.pos, a.z, q, 1, b, i);
        wb = 1.0;
        wi = -1.0;
        // A negative L means the atom lacks this set; zero rows make the size test below skip the
        // entry.
        rows = q->l2[eb] < 0 ? 0 : functions(q->l2[eb]);
      } else {
        t = qm_core_pair_args(a.pos, a.z, q, 3, i, b);
        t.code = -1;
        wb = -1.0;
        wi = 1.0;
        rows = q->l3[eb] < 0 ? 0 : functions(q->l3[eb]);
      }
      const int size = rows * functions(q->l1[ei]);
      if (size == 0) continue;
      t.out = X;
      t.order = 1;
      qm_two_centre_element(t);
      double g[3];
      contract3(g, X, a.blocks[e], size);
      for (int k = 0; k < 3; ++k) {
        a.gradient[3 * b + k] += wb * g[k];
        a.gradient[3 * i + k] += wi * g[k];
      }
    }
}

// Uses the diagonal entry of row i once per neighbour b. The field of i in b's own block is a
// separate term, reached through row b and its neighbours.
void qm_one_electron_grad_onsite(const qm_1e_sparse_args& a, int mixed) {
  const qmdata_rec* q = a.q;
  double X[3 * MAXF * MAXF];
  for (int i = 0; i < a.natoms; ++i)
    for (int e = a.rowptr[i]; e < a.rowptr[i + 1]; ++e) {
      if (a.cols[e] != i) continue;
      const int ei = q->entry_of_z[a.z[i]];
      const int Lr = mixed ? q->l2[ei] : q->l1[ei];
      if (Lr < 0) continue;
      const int size = functions(Lr) * functions(q->l1[ei]);
      for (int f = a.nbr_rowptr[i]; f < a.nbr_rowptr[i + 1]; ++f) {
        const int b = a.nbr_cols[f];
        if (b == i) continue;
        double p[2];
        qm_two_centre_args t = qm_core_field_args(a.pos, a.z, q, mixed ? 1 : 0, i, b, p);
        t.out = X;
        t.order = 1;
        qm_two_centre_element(t);
        double g[3];
        contract3(g, X, a.blocks[e], size);
        for (int k = 0; k < 3; ++k) {
          a.gradient[3 * i + k] += g[k];
          a.gradient[3 * b + k] -= g[k];
        }
      }
    }
}

} // namespace talvero
