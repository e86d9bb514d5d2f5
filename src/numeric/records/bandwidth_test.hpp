// The MPITEST task: bandwidth of the broadcast and of the sum-reduction.
#pragma once

namespace talvero {

// Collective; reads the group `mpitest` (n: MiB-doubles per message, m:
// repetitions); prints the rates on the master.
void vec_mpi_bandwidth_test();

} // namespace talvero
