// One-electron gradient over sparse atom-pair lists.
#include "models/qm_derivs/qm_one_electron_sparse.hpp"

#include "models/qm_kernels/qm_two_centre.hpp"

#include <cstddef>

namespace talvero {

namespace {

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

void qm_one_electron_grad_pairs(const qm_1e_sparse_args& a, int kind) {
  const qmdata_rec* q = a.q;
  const double* r0 = qm_doubles(q, QS_R0);
  const int nt = q->n_types;
  double X[3 * MAXF * MAXF];
  for (int i = 0; i < a.natoms; ++i)
    for (int e = a.rowptr[i]; e < a.rowptr[i + 1]; ++e) {
      const int b = a.cols[e];
      if (b == i) continue;
      const int ei = q->entry_of_z[a.z[i]], eb = q->entry_of_z[a.z[b]];
      const int ti = q->type_of_entry[ei], tb = q->type_of_entry[eb];
      qm_two_centre_args t;
      t.out = X;
      t.rc = r0[ei] + r0[eb];
      t.full = 1;
      t.order = 1;
      double wb = 0, wi = 0;
      int rows = 0;
      if (kind == 0) {
        // The first centre by atomic number; on a tie the column atom.
        const int A = a.z[i] < a.z[b] ? i : b, B = A == i ? b : i;
        const int eA = A == i ? ei : eb, eB = A == i ? eb : ei;
        t.pos_a = a.pos + 3 * A;
        t.pos_b = a.pos + 3 * B;
        t.radial = qm_pair_blocks(q, QS_FB)[qm_packed(ti, tb)];
        t.scale_a = qm_entry_pairs(q, QS_AFB)[eA];
        t.scale_b = qm_entry_pairs(q, QS_AFB)[eB];
        t.la = q->l1[eA];
        t.lb = q->l1[eB];
        t.code = A == b ? 1 : -1;
        wb = A == b ? 2.0 : -2.0;
        wi = -wb;
        rows = functions(q->l1[eb]);
      } else if (kind > 0) {
        t.pos_a = a.pos + 3 * b;
        t.pos_b = a.pos + 3 * i;
        t.radial = qm_pair_blocks(q, QS_F1B)[tb + nt * ti];
        t.scale_a = qm_entry_pairs(q, QS_AF1B)[eb];
        t.scale_b = qm_entry_pairs(q, QS_AF0B)[ei];
        t.la = q->l2[eb];
        t.lb = q->l1[ei];
        wb = 1.0;
        wi = -1.0;
        rows = q->l2[eb] < 0 ? 0 : functions(q->l2[eb]);
      } else {
        t.pos_a = a.pos + 3 * i;
        t.pos_b = a.pos + 3 * b;
        t.radial = qm_pair_blocks(q, QS_FO)[ti + nt * tb];
        t.scale_a = qm_entry_pairs(q, QS_AFO)[ei];
        t.scale_b = qm_entry_pairs(q, QS_AOF)[eb];
        t.la = q->l1[ei];
        t.lb = q->l3[eb];
        t.code = -1;
        wb = -1.0;
        wi = 1.0;
        rows = q->l3[eb] < 0 ? 0 : functions(q->l3[eb]);
      }
      const int size = rows * functions(q->l1[ei]);
      if (size == 0) continue;
      qm_two_centre_element(t);
      double g[3];
      contract3(g, X, a.blocks[e], size);
      for (int k = 0; k < 3; ++k) {
        a.gradient[3 * b + k] += wb * g[k];
        a.gradient[3 * i + k] += wi * g[k];
      }
    }
}

void qm_one_electron_grad_onsite(const qm_1e_sparse_args& a, int mixed) {
  const qmdata_rec* q = a.q;
  const double* r0 = qm_doubles(q, QS_R0);
  const int nt = q->n_types;
  double X[3 * MAXF * MAXF];
  for (int i = 0; i < a.natoms; ++i)
    for (int e = a.rowptr[i]; e < a.rowptr[i + 1]; ++e) {
      if (a.cols[e] != i) continue;
      const int ei = q->entry_of_z[a.z[i]], ti = q->type_of_entry[ei];
      const int Lr = mixed ? q->l2[ei] : q->l1[ei];
      if (Lr < 0) continue;
      const int size = functions(Lr) * functions(q->l1[ei]);
      for (int f = a.nbr_rowptr[i]; f < a.nbr_rowptr[i + 1]; ++f) {
        const int b = a.nbr_cols[f];
        if (b == i) continue;
        const int eb = q->entry_of_z[a.z[b]], tb = q->type_of_entry[eb];
        const qm_value_pair probe = qm_pairs(q, mixed ? QS_BU1B : QS_BUB)[eb];
        const double p[2] = {probe.a, probe.c};
        qm_two_centre_args t;
        t.out = X;
        t.pos_a = a.pos + 3 * i;
        t.pos_b = a.pos + 3 * b;
        t.radial = qm_pair_blocks(q, mixed ? QS_U1B : QS_UB)[ti + nt * tb];
        t.scale_a = qm_entry_pairs(q, mixed ? QS_AU1B : QS_AUB)[ei];
        t.scale_b = qm_entry_pairs(q, mixed ? QS_AU0B : QS_AUB)[ei];
        t.probe = p;
        t.rc = r0[ei] + r0[eb];
        t.la = Lr;
        t.lb = q->l1[ei];
        t.full = mixed ? -1 : 0;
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
