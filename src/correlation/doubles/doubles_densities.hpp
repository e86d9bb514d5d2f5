// Two-particle density blocks of closed-shell CI doubles from the
// normalised amplitudes S and the amplitudes T (dealt records, X[i, j](a, b)
// with a paired with i and b with j). Collective.
#pragma once

namespace talvero {

// Creates P (per dealt j, no^3): P_j(x, i, y) = sum_ab S~[x, i](a, b)
// T[y, j](a, b) at x + no i + no^2 y, S~ = 2S - S^T per matrix; P pairs with
// the oooo integrals (k x|j i) stored at (x, i, k).
void mcscf_density_oooo(const char* S, const char* T, const char* P, int no, int nv);

// Adds the ring parts to the vvoo and vovo density records the caller has
// prepared: with S- = 4S - 2S^T, P_vvoo[k, j] -= T[j, i]^T S-[k, i] +
// S-[k, i] T[j, i]^T and P_vovo[l, j] += 2 S-[l, i] (T[j, i] - T[j, i]^T / 2)^T,
// summed over i; the vvoo matrices are symmetrised at the end.
void mcscf_density_vvoo_vovo(const char* S, const char* T, const char* Pvvoo, const char* Pvovo,
                             int no, int nv);

// Fills the vvvv density record the caller has allocated (per owned
// virtual c, nv^3): P_c(a, b, d) = sum_xi S~[x, i](a, b) T[x, i](d, c),
// then symmetrised in a and d; it pairs with (a d|b c).
void mcscf_density_vvvv(const char* S, const char* T, const char* P, int no, int nv);

// The oooo density blocks of one unrestricted spin pair (dealt spin d,
// other spin o), both created here: same-spin P_j(x, i, y) = 1/2 sum
// S_s[x, i] . T_s[y, j] (no_d^3 per owned j) and mixed P_j(x, i, y) =
// sum S_m[x, i] . T_m[y, j] (x, y of the other spin; at x + no_o i +
// no_o no_d y).
struct doubles_pair_density_args {
  const char* S_same;
  const char* S_mixed;
  const char* T_same;
  const char* T_mixed;
  const char* P_same;
  const char* P_mixed;
  int no_o, no_d, nv_o, nv_d;
};
void mcscf_density_oooo_pair(const doubles_pair_density_args& a);

} // namespace talvero
