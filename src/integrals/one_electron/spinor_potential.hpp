// Nuclear attraction over a two-spinor basis: V_large + W / 4, W the
// kinetic-balance small-component potential (grad m) . V (grad n) with its
// spin-orbit parts (grad m) x V (grad n), as a complex packed Hermitian
// matrix of order 2 nbf (spinor layout of integrals/coulomb_fit/
// fit_coulomb_spinor.hpp). Nuclear charges and exponents (0: point nucleus)
// from the molecule record.
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;

// H (master) += V_large + W / 4. Collective; timer "One-Electron Integrals".
void int1e_spinor_potential(double* H, const basis_rec* basis, const molecule_rec* mol,
                            double thr);

// grad (3 N, master) += d/dR Re tr(D (V_large + W / 4)) for one complex
// packed Hermitian density D (read on the master). Collective; timer
// "One-Electron Gradient".
void int1e_spinor_potential_grad(double* grad, const double* D, const basis_rec* basis,
                                 const molecule_rec* mol, double thr);

} // namespace talvero
