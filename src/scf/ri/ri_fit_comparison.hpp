// What the fit comparison of the dense model tests reads beyond the
// records of the RI-HF reference: the fit metric beside its inverse and the
// charge and first moments of every fit function.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Master: the new record `blocks` with the packed inverse metric of
// `inverse_metric` (block 0), zeros (block 1) and the packed Coulomb metric
// of the fit basis (block 2), and the integral and x, y, z moments of every
// fit function (M x 4, fit function fastest) in `fit_moments`.
void ri_fit_comparison_records(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis,
                               record_name<double> inverse_metric, record_name<double> blocks,
                               record_name<double> fit_moments);

} // namespace talvero
