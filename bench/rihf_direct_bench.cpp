// Integral-direct density-fitted Hartree-Fock (RIHF with `direct`: the
// three-centre integrals recomputed in every Fock build; cc-pVDZ with the
// cc-pVDZ-JKFIT fit basis and the exact metric inverse) of benzene and
// caffeine, run through the program on 1, 2 and 4 processes, beside the
// peer program's density-fitted RHF.
//
// usage: rihf_direct_bench [program, default build/talvero of the source tree]
//                          [reference directory, default ../shared/reference]
//                          [process counts, default "1 2 4"]
#include "job_bench.hpp"

int main(int argc, char** argv) {
  return talvero::bench::run_job_bench(
      {"Integral-direct RI-HF/cc-pVDZ, cc-pVDZ-JKFIT fit basis, convergence 1e-6",
       "$control task=energy theory=rihf basis=cc-pVDZ $end\n"
       "$scf convergence=1e-6 $end\n"
       "$integral invert=0 direct=1 $end\n",
       "ccpvdz_rhf_df", {1, 2, 4}, "talvero_rihf_direct_bench", true},
      argc, argv);
}
