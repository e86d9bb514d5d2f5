// Two-electron integral stage of the conventional path: shell-pair estimates,
// dealing of the significant shell-group pairs over the processes, and the
// four-centre driver that writes every process's stored integral record.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>

namespace talvero {

// Collective; all processes pass the same arguments. Writes the packed
// shell-pair estimates into estimate_name on the master and, when
// integral_name is given, each process's integral record (and with
// magnetic_name the magnetic record). four: Hamiltonian code (0 or 1);
// storage 2 selects the full layout; routine 1 groups shells by (atom, L),
// other values by atom. storage 2 together with routine 1 uses atom groups
// (the full-layout driver deals atom pairs).
// direct_fallback (optional): when the predicted integral record of some
// process does not fit into the scratch space it has left, no integral
// record is written, the master says so and *direct_fallback is set to 1
// (else 0), so that the caller can build its matrices integral-direct.
void int2e_stored_driver(record_name<molecule_rec> molecule_name, record_name<basis_rec> basis_name,
                         record_name<mixed_layout> estimate_name, record_name<mixed_layout> integral_name,
                         record_name<mixed_layout> magnetic_name, int four, double thr, int storage, int routine,
                         int* direct_fallback = nullptr);

// Master: the count lines of a written record: per process (only when
// nproc > 1) " %11lld blocks, %12lld integrals on node %2d", then the total
// line (entry nproc of both arrays), then, when nbf > 0, the sparsity line
// F(F+1)/2 / total with F = nbf(nbf+1)/2 (omitted when no integral is left).
void int2e_print_counts(const std::int64_t* block_counts, const std::int64_t* integral_counts,
                        int nproc, int nbf);

} // namespace talvero
