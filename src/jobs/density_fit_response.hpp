// FUNCTIONAL task: how the energy of a density-fitted SCF responds to
// charges placed on the functions of the extra fit basis "Basis3" (N =
// "esp_na" functions). The potentials of the unperturbed density on the fit
// functions are the first derivatives; central differences of them (charge
// steps of +-0.001) give the second derivatives; with the Coulomb metric of
// the fit functions they are written as "df>" result sections. The
// evaluation reads the charges from "esp_qa" and writes "esp_va" (and the
// metric "esp_V"); an evaluation path that does not fill them stops the run
// as not available.
#pragma once

namespace talvero {

// The task: energy evaluations through job_evaluate (mode 0).
void scf_density_fit_response_job();

// The same with the given collective energy evaluation.
void scf_density_fit_response_run(void (*evaluate_energy)());

} // namespace talvero
