// Four-component evaluation paths over a complex basis of 2N functions.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Names are records; path is the orbital output path; n = 2 Nbasis,
// nc = 2 Ncore, ne = electrons outside the core. convergence, cutij and
// vcut point at the first values of the pairs in the SCF settings; invert
// is the fit-metric inversion mode of the `invert` setting.
void job_relativistic_conventional(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> orbitals,
                                   record_name<double> energies, record_name<double> gradient, const char* path,
                                   const char* theory, int mode, int n, int nc, int ne,
                                   int iterations, const double* convergence,
                                   const double* cutij);
void job_relativistic_ri(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec> fit_basis,
                         record_name<double> orbitals, record_name<double> energies, record_name<double> gradient,
                         const char* path, const char* theory, int mode, int n, int nc, int ne,
                         int nfit, int iterations, const double* convergence, const double* cutij,
                         const double* vcut, int invert);

// An SCF of these paths that stopped at its iteration limit gives no
// result: unless converged != 0, prints "SCF did not converge in N
// iterations" (master) and stops every process with status 1. Collective.
void job_stop_unless_converged(int converged, int iterations);

} // namespace talvero
