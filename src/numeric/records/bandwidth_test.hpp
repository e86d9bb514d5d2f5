// The MPITEST task: bandwidth of the broadcast and of the sum-reduction.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the group `mpitest` (MPITEST).
extern const InpGroupTable inp_table_mpitest;


// Collective; reads the group `mpitest` (n: MiB-doubles per message, m:
// repetitions); prints the rates on the master.
void vec_mpi_bandwidth_test();

} // namespace talvero
