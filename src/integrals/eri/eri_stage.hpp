// Two-electron integral stage of the conventional path: shell-pair estimates,
// dealing of the significant shell-group pairs over the processes, and the
// four-centre driver that writes every process's stored integral record.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// The quartets of a stored record that did not fit into the scratch space:
// the bra group pairs of the (atom, L) scheme whose quartets every Fock
// build computes again, with what the build needs to walk them. The same on
// every process; empty when everything is stored.
struct int2e_deferred_quartets {
  const char* molecule = nullptr;
  const char* basis = nullptr;
  std::vector<int> owner;         // per (atom, L) group pair; -1: without integrals
  std::vector<std::int64_t> bras; // deferred bra group pairs, in index order
  std::vector<std::int64_t> costs; // their predicted integrals
  std::vector<double> Q;          // the shell-pair estimates
  double thr = 0.0, tp = 0.0;
  double fraction = 0.0;          // share of the predicted integrals deferred
  bool empty() const { return bras.empty(); }
};

// Collective; all processes pass the same arguments. Writes the packed
// shell-pair estimates into estimate_name on the master and, when
// integral_name is given, each process's integral record (and with
// magnetic_name the magnetic record). four: Hamiltonian code (0 or 1);
// storage 2 selects the full layout; routine 1 groups shells by (atom, L),
// other values by atom. storage 2 together with routine 1 uses atom groups
// (the full-layout driver deals atom pairs).
// direct_fallback (optional): when the predicted integral records do not fit
// into the scratch space the processes have left (less room for the SCF's
// own records), no integral record is written, the master says so and
// *direct_fallback is set to 1 (else 0), so that the caller can build its
// matrices integral-direct. With `deferred` as well and at least half of the
// predicted integrals fitting (default grouping), the records are filled as
// far as they fit and the rest is listed in *deferred (the master says how
// much), for Fock builds that recompute it (int2e_stored_jk); the record
// then holds only part of the integrals and serves no other reader.
void int2e_stored_driver(record_name<molecule_rec> molecule_name, record_name<basis_rec> basis_name,
                         record_name<mixed_layout> estimate_name, record_name<mixed_layout> integral_name,
                         record_name<mixed_layout> magnetic_name, int four, double thr, int storage, int routine,
                         int* direct_fallback = nullptr,
                         int2e_deferred_quartets* deferred = nullptr);

// Scratch bytes each process keeps free, beyond its integral record, for
// the records the SCF creates after the integrals (orbital copies and the
// rotation subspace: at most about 40 matrices of the basis size nbf).
std::int64_t int2e_scf_reserve_bytes(int nbf);

// Master: the count lines of a written record: per process (only when
// nproc > 1) " %11lld blocks, %12lld integrals on node %2d", then the total
// line (entry nproc of both arrays), then, when nbf > 0, the sparsity line
// F(F+1)/2 / total with F = nbf(nbf+1)/2 (omitted when no integral is left).
void int2e_print_counts(const std::int64_t* block_counts, const std::int64_t* integral_counts,
                        int nproc, int nbf);

} // namespace talvero
