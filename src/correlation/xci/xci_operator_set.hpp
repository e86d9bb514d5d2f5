// Hamiltonian of the excitation-level CI over the active spin orbitals of one
// reference determinant, in normal order: three Fock blocks and six
// antisymmetrised two-electron blocks, with the reference energy E[0].
//
// Numbering: occupied spin orbitals i = 0..no-1 (alpha 0..na-1, then beta),
// virtual a = 0..nv-1 (alpha 0..nva-1, then beta). pair(p, q) = p(p-1)/2 + q
// for p > q; compound (i, a) = i nv + a; packed symmetric element (X, Y),
// X >= Y, at X(X+1)/2 + Y. <pq||rs> = (pr|qs) - (ps|qr).
//
//   foo   F(i, j)             packed symmetric, no(no+1)/2
//   fvv   F(a, b)             packed symmetric, nv(nv+1)/2
//   fov   F(i, a)             at i nv + a
//   woooo <ij||kl>            packed symmetric over occupied pairs
//   woovv <ij||ab>            at pair(i, j) V + pair(a, b)
//   wovov (ia|jb) - (ij|ab)   packed symmetric over compounds
//   wvvvv <ab||cd>            packed symmetric over virtual pairs
//   wooov <ij||ka>            at (k, a) U + pair(i, j)
//   wvvov <ab||ic>            at (i, c) V + pair(a, b)
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct xci_operator_set_rec {
  int no = 0, nv = 0;
  double energy = 0.0; // E[0]: total energy of the reference determinant
  std::vector<double> foo, fvv, fov, woooo, woovv, wovov, wvvvv, wooov, wvvov;
};

// Clears and sizes the nine blocks for no occupied and nv virtual spin
// orbitals (stops the run when a block would exceed 32-bit indices).
void xci_operator_set_resize(xci_operator_set_rec& set, int no, int nv);

// Builds the operator set from the in-core integrals of the small-system
// driver (eri as int2e_eri_full_incore packs it, H packed core Hamiltonian)
// and the column-major n x n orbitals Ca, Cb (the same matrix for a
// restricted reference); the first Ncore columns of each are frozen core.
// energy_nuc: the nuclear repulsion. Prints "E[0] = %16.10lf" and the Fock
// blocks. One process.
void xci_build_operator_set(xci_operator_set_rec& set, double energy_nuc, const double* Ca,
                            const double* Cb, const double* H, const double* eri, int Ncore,
                            int na, int nb, int n);

} // namespace talvero
