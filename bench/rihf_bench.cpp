// Density-fitted Hartree-Fock (RIHF, cc-pVDZ with the cc-pVDZ-JKFIT fit
// basis and the exact metric inverse, as the peer fits) of benzene and
// caffeine, run through the program on 1, 2 and 4 processes: wall time of
// the whole job, SCF iterations and energy, the peer program's wall time of
// its density-fitted RHF on as many threads (where the table has it) and the
// ratio to the peer's single-thread time.
//
// usage: rihf_bench [program, default build/talvero of the source tree]
//                   [reference directory, default ../shared/reference]
//                   [process counts, default "1 2 4"]
#include "job_bench.hpp"

int main(int argc, char** argv) {
  return talvero::bench::run_job_bench(
      {"RI-HF/cc-pVDZ, cc-pVDZ-JKFIT fit basis, convergence 1e-6",
       "$control task=energy theory=rihf basis=cc-pVDZ $end\n"
       "$scf convergence=1e-6 $end\n"
       "$integral invert=0 $end\n",
       "ccpvdz_rhf_df", {1, 2, 4}, "talvero_rihf_bench", true},
      argc, argv);
}
