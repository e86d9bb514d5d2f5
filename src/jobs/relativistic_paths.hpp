// Four-component evaluation paths over a complex basis of 2N functions.
#pragma once

namespace talvero {

// Names are records; path is the orbital output path; n = 2 Nbasis,
// nc = 2 Ncore, ne = electrons outside the core. convergence, cutij and
// vcut point at the first values of the pairs in the SCF settings.
void job_relativistic_conventional(const char* molecule, const char* basis, const char* orbitals,
                                   const char* energies, const char* gradient, const char* path,
                                   const char* theory, int mode, int n, int nc, int ne,
                                   int iterations, const double* convergence,
                                   const double* cutij);
void job_relativistic_ri(const char* molecule, const char* basis, const char* fit_basis,
                         const char* orbitals, const char* energies, const char* gradient,
                         const char* path, const char* theory, int mode, int n, int nc, int ne,
                         int nfit, int iterations, const double* convergence, const double* cutij,
                         const double* vcut);

} // namespace talvero
