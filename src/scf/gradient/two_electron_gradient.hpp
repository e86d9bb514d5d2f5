// Four-centre two-electron part of the Hartree-Fock nuclear gradient,
// integral-direct: the Coulomb and exchange terms of the densities traced
// with the derivative integrals of every significant shell quartet, none of
// which is stored.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;
struct prim_pair_rec;

// Collective. Reads the 3N gradient record on the master, adds the
// two-electron term and writes it back. Densities: "Da" (closed != 0: one
// spin of a closed shell) or "Da" and "Db" (packed). estimates: the
// shell-pair estimate record ("QNN"). counters, counters2: nprocs + 1
// 64-bit counters each, filled with the estimated work per process. With
// excited != 0 the two-particle density is that of CI-singles state r + 1:
// DaN (DbN) hold packed difference densities per state (closed shell: one
// spin's), DaT (DbT) full N x N transition densities per state (closed
// shell: those of the singlet, sqrt(2) times one spin's). Timer
// "Two-Electron Gradient".
void scf_grad_two_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> gradient,
                           record_name<double> Da, record_name<double> Db, record_name<double> DaN, double cut,
                           record_name<double> DbN, record_name<double> DaT, record_name<double> DbT,
                           record_name<mixed_layout> estimates, std::int64_t* counters,
                           std::int64_t* counters2, int r, int closed, int excited);

// What the kernel reads: densities in the block-pair layout over shells
// (m = 1 or 2 components interleaved, 3 or 6 for an excited state: the
// reference, difference and transition densities), their block norms (packed over shell
// pairs, summed over the components), the shell-pair estimates, the block
// offsets and the owner table over atom pairs (-1: negligible).
struct scf_grad_2e_input {
  const basis_rec* basis = nullptr;
  const double* density = nullptr;
  const double* norms = nullptr;
  const double* estimates = nullptr;
  const std::int64_t* boff = nullptr;
  const int* owner = nullptr;
  double cut = 0.0;
  int closed = 1;
  int excited = 0;
  // Bins of bra atom-pair indices drawn dynamically (null: the bra pairs
  // whose owner entry is this process).
  const std::vector<std::vector<std::int64_t>>* bins = nullptr;
  // Bytes of pair lists kept across bra pairs (negative: a quarter of the
  // memory left); the lists past it are rebuilt where they are used.
  std::int64_t keep_bytes = -1;
};

// Adds this process's share into its own gradient copy: without bins the bra
// atom pairs it owns into one 3N array; with bins, collectively, the bra
// pairs of every bin it draws into slot b of 3N doubles per bin.
void scf_grad_two_electron_kernel(double* gradient, const scf_grad_2e_input& in);

// Adds scale times the exact-exchange gradient of the densities (block-pair
// layout over shells, one component when closed != 0, else alpha and beta
// interleaved) to the master's gradient (others pass null), over the
// (atom, L) unit pairs each process owns (owner table over unit pairs,
// -1: negligible). op: operator parameters (3 doubles) or null for 1/r;
// thr: primitive threshold. Collective; timer "Two-Electron Gradient".
void scf_grad_exchange_lblocks(double* gradient, const double* density, const basis_rec* basis,
                               const std::int64_t* boff, const int* owner, const double* op,
                               double scale, double thr, int closed);

} // namespace talvero
