// PBE energies with density fitting (cc-pVDZ, cc-pVDZ-JKFIT fit basis) of
// benzene and caffeine, run through the program on 1 and 2 processes: wall
// time of the whole job, SCF iterations and energy, with the peer program's
// wall time of the same job (PBE/cc-pVDZ, DF) on as many threads beside it.
//
// usage: dft_bench [program, default build/talvero of the source tree]
//                  [reference directory, default ../shared/reference]
//                  [process counts, default "1 2"]
#include "job_bench.hpp"

int main(int argc, char** argv) {
  return talvero::bench::run_job_bench(
      {"PBE/cc-pVDZ, cc-pVDZ-JKFIT fit basis, convergence 1e-6",
       "$control task=energy theory=dft basis=cc-pVDZ $end\n"
       "$dft functional=PBE $end\n"
       "$scf convergence=1e-6 $end\n",
       "ccpvdz_pbe_df", {1, 2}, "talvero_dft_bench", false},
      argc, argv);
}
