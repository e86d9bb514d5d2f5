// Orbital-rotation contributions from the overlap of two orbital sets C1
// and C2 (same basis, N orbitals of N coefficients, orbital k contiguous;
// the first No occupied): a density-type matrix and an energy-weighted
// matrix in the basis, the virtual-occupied block Y, and the update of Y
// and of the energy-weighted matrix by the two-electron matrix of the
// density. Collective: every process calls them; the master reads and
// writes the records and holds the operands of the parallel products.
//
// Packed matrices hold element (p, q), p >= q, at p(p+1)/2 + q. Y holds
// element (a, i) at a + i Nv.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// One orbital space of m orbitals with overlap O (m x m, column-major,
// O(r, c) = <orbital r of set 2 | orbital c of set 1>), diagonal values
// nd and energies eps. For i < n (packed position (n, i)):
//   Z(n, i) = (O(n, i) - O(i, n)) / (2 (eps_i - eps_n)), 0 when
//             |eps_i - eps_n| <= threshold;   Z(n, n) = nd_n;
//   W(n, i) = -(O(i, n) + O(n, i)) / 4 - Z(n, i) (eps_i + eps_n) / 2;
//   W(n, n) = -O(n, n) / 2 - eps_n nd_n.
void icc_overlap_rotation_block(double* Z, double* W, const double* O, const double* nd,
                                const double* eps, int m, double threshold);

struct icc_overlap_rotation_args {
  record_name<double> p_ao;            // packed N x N: receives C2 Z C2^T (added)
  record_name<double> w_ao;            // packed N x N: replaced by the energy-weighted matrix
  record_name<double> c1, c2;          // orbital sets
  record_name<double> y;               // Nv x No block (written)
  record_name<double> n_o, n_v;        // diagonal values: No - nf occupied (the first nf are 0), Nv
  record_name<double> eps_o, eps_v;    // orbital energies, No and Nv
  record_name<mixed_layout> eri;       // stored integral record (the chain)
  record_name<double> g_ao;            // packed: two-electron matrix of the updated P (the chain)
  int N = 0, nf = 0, No = 0;
};

// P_AO += C2_o Zoo C2_o^T + C2_v Zvv C2_v^T; Y = C2_v^T C1_o - C1_v^T C2_o;
// W_AO = (C2_o Woo - C2_v Q) C2_o^T + C2_v Wvv C2_v^T with Q = C1_v^T C2_o
// (the symmetric part of this product, packed). With C2 the eigenvectors of
// F c = e S c, C1 = dE/dC of an energy of these orbitals and nd = dE/de,
// z_ai = Y(a, i) / (2 (e_i - e_a)) is the rotation weight of the
// occupied-virtual pair, and
//   dE/dF = P_AO + sum_ai z_ai (c_a c_i^T + c_i c_a^T),
//   dE/dS = W_AO - sum_ai z_ai e_i (c_a c_i^T + c_i c_a^T)
// (the added part of P_AO; derivatives by the symmetric matrix elements).
void icc_overlap_rotation_densities(const icc_overlap_rotation_args& a);

// X = G C2_o: Y += 4 C2_v^T X (written, then printed halved after "Yvo:"),
// W_AO += 2 C2_o (C2_o^T X) C2_o^T.
void icc_yvo_update(record_name<double> g_ao, record_name<double> w_ao, record_name<double> c2,
                    record_name<double> y, int N, int No);

// The densities, G = int2e_stored_jk_scaled of the updated P_AO, and the Y
// and W update.
void icc_overlap_rotation_chain(const icc_overlap_rotation_args& a);

} // namespace talvero
