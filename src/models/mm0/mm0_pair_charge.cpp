// Pair charge transfer: the loop over all pairs around the one-pair kernel.
#include "models/mm0/mm0_pair_charge.hpp"


#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

// Bond entry: charge added to both atoms of a bonded special pair.
constexpr int kQbPairCharge = 8;

// Lower triangle stored row by row, with the arguments accepted in either order: (2, 1) and (1, 2)
// both give 2 * 3 / 2 + 1 = 4.
std::size_t packed_pair_charge(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Entries of the pair (B = atom i, A = atom j).
struct pair_entries {
  const mm0_bond_entry* bond;
  const double* pairA;
  const double* pairB;
  double qb; // charge added to both atoms of a bonded special pair
};

// Looks for j in the list row of atom i, which ends at K entries or at the first negative one.
// Each failed lookup leaves the loop, so the pair falls back to the entries of its two types.
pair_entries entries_of(const mm0_pair_charge_args& a, int i, int j) {
  const mm0data_rec* p = a.params;
  const int T = p->type_count, M = p->multiplicity_limit, S = p->slot_limit;
  const int ti = a.types[i], tj = a.types[j];
  if (a.klist && a.kmult)
    for (int k = 0; k < a.K && a.klist[a.K * i + k] >= 0; ++k) {
      if (a.klist[a.K * i + k] != j) continue;
      const int u = a.kmult[a.K * i + k];
      if (u <= 0 || u >= M) break;
      const int slot = p->slot_map[(T * ti + tj) * M + u];
      if (slot < 0) break;
      const int number = p->bond_special[S * ti + slot];
      if (number < 0) break;
      pair_entries e{};
      // Special entries follow the regular ones in both tables. With T = 3, special number 0 is
      // bond[6], after the 6 unordered type pairs, and pair[9], after the 9 ordered ones.
      e.bond = &p->bond[T * (T + 1) / 2 + number];
      e.qb = e.bond->v[kQbPairCharge];
      const int na = p->pair_special[S * ti + slot];
      e.pairA = na >= 0 ? p->pair[T * T + na] : nullptr;
      // Slots belong to an ordered type pair, so the other atom's entry needs its own lookup with
      // the types swapped. A null entry makes the kernel return zero for the two shifts it would
      // supply.
      const int slot_b = p->slot_map[(T * tj + ti) * M + u];
      const int nb = slot_b >= 0 ? p->pair_special[S * tj + slot_b] : -1;
      e.pairB = nb >= 0 ? p->pair[T * T + nb] : nullptr;
      return e;
    }
  pair_entries e{};
  // Bond entries are shared by both type orders, pair entries are not: ti = 1, tj = 2, T = 3 gives
  // bond[4], pair[5] and pair[7].
  const int hi = std::max(ti, tj), lo = std::min(ti, tj);
  e.bond = &p->bond[hi * (hi + 1) / 2 + lo];
  e.pairA = p->pair[tj + T * ti];
  e.pairB = p->pair[ti + T * tj];
  e.qb = 0.0;
  return e;
}

} // namespace

void mm0_hess_add_pair_sym(double* H, const double* S, int a, int b, double x) {
  if (a == b) {
    // A diagonal block has only its lower triangle in packed storage; looping over all nine
    // elements would add the off-diagonal ones twice.
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q) H[packed_pair_charge(3 * a + p, 3 * a + q)] += x * S[packed_pair_charge(p, q)];
    return;
  }
  const int hi = std::max(a, b), lo = std::min(a, b);
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) H[packed_pair_charge(3 * hi + p, 3 * lo + q)] += x * S[packed_pair_charge(p, q)];
}

// Does nothing for b >= a, so a caller that visits both (a, b) and (b, a) adds the block once.
void mm0_hess_add_offdiag_sym(double* H, const double* S, int a, int b, double x) {
  if (b < a) mm0_hess_add_pair_sym(H, S, a, b, x);
}

void mm0_pair_charge_terms(const mm0_pair_charge_args& a) {
  const int n = a.n;
  const bool second = a.hessian != nullptr;
  const bool derivative = second || a.gradient || a.d_delta || a.d_linear || a.d_quadratic ||
                          a.s_columns;
  // Zeroed only in value mode, because derivative modes read this matrix as weights. It comes
  // before the return for n < 2, so a single atom still gets a cleared matrix. The other outputs
  // are added to and keep what they held.
  if (!derivative && a.pair_matrix)
    std::fill(a.pair_matrix, a.pair_matrix + static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  if (n < 2) return;
  const mm0data_rec* p = a.params;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  const std::size_t plane = n3 * n;
  mm0_pair_transfer t{};
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const int A = j, B = i;
      const int tA = a.types[A], tB = a.types[B];
      const pair_entries e = entries_of(a, i, j);
      mm0_pair_model_args in;
      in.pos_a = a.coords + 3 * A;
      in.pos_b = a.coords + 3 * B;
      in.type_a = p->atom[tA];
      in.type_b = p->atom[tB];
      in.bond = e.bond;
      in.Bf = e.pairA;
      in.Bp = e.pairB;
      in.x_a = a.charges[A];
      in.x_b = a.charges[B];
      in.nv = p->nv;
      // The kernel uses this sign to choose the direction of the direct flux and which threshold
      // applies to which atom.
      in.order = tA < tB ? -1 : tA > tB ? 1 : 0;
      in.deriv = second ? 2 : derivative ? 1 : 0;
      mm0_pair_model_kernel(t, in);
      if (!derivative) {
        if (a.charge_vector) {
          // The transferred part cancels between the two atoms, while qb raises the total charge
          // by 2 qb.
          a.charge_vector[A] += t.value[MM0_PT_DELTA] + e.qb;
          a.charge_vector[B] += -t.value[MM0_PT_DELTA] + e.qb;
        }
        if (a.linear) {
          a.linear[A] += t.value[MM0_PT_CHI_A];
          a.linear[B] += t.value[MM0_PT_CHI_B];
        }
        if (a.quadratic) {
          a.quadratic[A] += t.value[MM0_PT_ETA_A];
          a.quadratic[B] += t.value[MM0_PT_ETA_B];
        }
        if (a.pair_matrix) {
          const double s = t.value[MM0_PT_COUPLING];
          // Each pair adds s times [1 -1; -1 1], so every row of the full symmetric matrix sums to
          // zero.
          a.pair_matrix[packed_pair_charge(A, B)] -= s;
          a.pair_matrix[packed_pair_charge(A, A)] += s;
          a.pair_matrix[packed_pair_charge(B, B)] += s;
        }
        continue;
      }
      // Weights of the six results in the gradient and Hessian.
      double w[6] = {0, 0, 0, 0, 0, 0};
      // Contracts the value-mode updates with the weights: Delta enters A with plus and B with
      // minus, hence the difference. The constant qb has no derivative.
      if (a.charge_vector) w[MM0_PT_DELTA] = a.charge_vector[A] - a.charge_vector[B];
      if (a.linear) {
        w[MM0_PT_CHI_A] = a.linear[A];
        w[MM0_PT_CHI_B] = a.linear[B];
      }
      if (a.quadratic) {
        w[MM0_PT_ETA_A] = a.quadratic[A];
        w[MM0_PT_ETA_B] = a.quadratic[B];
      }
      // The factor 2 counts both symmetric off-diagonal elements, of which packed storage holds
      // one.
      if (a.pair_matrix)
        w[MM0_PT_COUPLING] = a.pair_matrix[packed_pair_charge(A, A)] + a.pair_matrix[packed_pair_charge(B, B)] -
                             2.0 * a.pair_matrix[packed_pair_charge(A, B)];
      if (a.gradient)
        for (int c = 0; c < 3; ++c) {
          double g = 0.0;
          for (int k = 0; k < 6; ++k) g += w[k] * t.grad[k][c];
          a.gradient[3 * A + c] += g;
          // The results depend on the positions only through their difference, so the derivative
          // by B is minus that by A.
          a.gradient[3 * B + c] -= g;
        }
      if (second) {
        double S[6] = {0, 0, 0, 0, 0, 0};
        for (int c = 0; c < 6; ++c)
          for (int k = 0; k < 6; ++k) S[c] += w[k] * t.hess[k][c];
        // By the same symmetry the second derivatives are +S in both diagonal blocks and -S in the
        // mixed block.
        mm0_hess_add_pair_sym(a.hessian, S, A, A, 1.0);
        mm0_hess_add_pair_sym(a.hessian, S, B, B, 1.0);
        mm0_hess_add_pair_sym(a.hessian, S, A, B, -1.0);
      }
      // Mixed outputs: column `col` of a 3N x N matrix receives +g at the
      // rows of A and -g at the rows of B.
      auto add_column = [&](double* Mx, int col, const double* g, double x) {
        for (int c = 0; c < 3; ++c) {
          Mx[(3 * static_cast<std::size_t>(A) + c) * n + col] += x * g[c];
          Mx[(3 * static_cast<std::size_t>(B) + c) * n + col] -= x * g[c];
        }
      };
      if (a.d_delta) {
        // Column A holds the derivatives of atom A's charge and column B those of atom B's, which
        // changes by -Delta.
        add_column(a.d_delta, A, t.grad[MM0_PT_DELTA], 1.0);
        add_column(a.d_delta, B, t.grad[MM0_PT_DELTA], -1.0);
      }
      if (a.d_linear) {
        add_column(a.d_linear, A, t.grad[MM0_PT_CHI_A], 1.0);
        add_column(a.d_linear, B, t.grad[MM0_PT_CHI_B], 1.0);
      }
      // Here charge_vector holds m vectors of length n one after another, and each fills its own
      // matrix of 3n * n doubles.
      for (int c = 0; c < a.m && a.d_quadratic && a.charge_vector; ++c) {
        const double* v = a.charge_vector + static_cast<std::size_t>(c) * n;
        add_column(a.d_quadratic + c * plane, A, t.grad[MM0_PT_ETA_A], v[A]);
        add_column(a.d_quadratic + c * plane, B, t.grad[MM0_PT_ETA_B], v[B]);
      }
      for (int c = 0; c < a.o && a.s_columns && a.linear; ++c) {
        const double* v = a.linear + static_cast<std::size_t>(c) * n;
        // Derivative of the coupling matrix times v: its row A gives s (v[A] - v[B]) and its row B
        // the opposite.
        add_column(a.s_columns + c * plane, A, t.grad[MM0_PT_COUPLING], v[A] - v[B]);
        add_column(a.s_columns + c * plane, B, t.grad[MM0_PT_COUPLING], v[B] - v[A]);
      }
    }
}

} // namespace talvero
