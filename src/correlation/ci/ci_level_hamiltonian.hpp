// Explicit Hamiltonian of the level-blocked determinant CI: dense coupling
// blocks between a column block (p, q) and a neighbour before it in block
// order, and the whole packed matrix built from them.
//
// Block kernels: collective (every process calls with the same na, nb, n,
// p, q; only the master's arrays are used); the master broadcasts the Fock
// matrix it takes, then the integrals (ij|kl) packed twice; every process
// zeroes its buffer and forms the elements of the neighbour rows it owns
// (hole combination index modulo the process count); the buffers are
// sum-reduced onto the master's, whose entry content is discarded. The
// buffer holds R x S doubles, H(neighbour determinant y, column-block
// determinant x) at x R + y; pairs that do not couple hold 0. Called only
// when both blocks are non-empty.
#pragma once

namespace talvero {

// Neighbour (p-1, q) and (p, q-1): every coupling, the one-electron part
// from the reference Fock matrix of the lowered spin.
void dci_hmat_alpha_down1(double* M, const double* Fa, const double* eri, int na, int nb, int n,
                          int p, int q);
void dci_hmat_beta_down1(double* M, const double* Fb, const double* eri, int na, int nb, int n,
                         int p, int q);

// Neighbour (p-2, q), (p, q-2), (p-1, q-1) and (p+1, q-1): two-electron
// couplings only.
void dci_hmat_alpha_down2(double* buffer, const double* eri, int na, int nb, int n, int p, int q);
void dci_hmat_beta_down2(double* buffer, const double* eri, int na, int nb, int n, int p, int q);
void dci_hmat_both_down1(double* buffer, const double* eri, int na, int nb, int n, int p, int q);
void dci_hmat_alpha_up_beta_down(double* buffer, const double* eri, int na, int nb, int n, int p,
                                 int q);

// Collective. Master's H (packed, NK(NK+1)/2, NK the dimension of the level
// space of limit K >= 0) receives H - E_ref over every determinant of the
// space, and energy E_ref (dci_reference_fock). h (packed) and eri are read
// on the master only.
void dci_build_hamiltonian_matrix(double* H, double* energy, const double* h, const double* eri,
                                  int na, int nb, int n, int K);

} // namespace talvero
