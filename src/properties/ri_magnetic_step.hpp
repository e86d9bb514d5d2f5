// The magnetic step of the closed-shell density-fitted Hartree-Fock
// reference: the magnetic three-index records, the two-electron part of the
// first-order Fock matrices ("Fh") from them, and the shielding tensors.
#pragma once

namespace talvero {

struct scf_data_rec;
struct ri_fit_tensor;

// Collective, after the fitted reference (orbitals "Ca", energies "ea",
// magnetic core Hamiltonian "Hh"; tensor: the reference's fitted tensor,
// which also builds the exchange response). Writes "Fh" in the convention
// of scf_mag_fock_stored: the Coulomb-type part from the fitted density and
// the magnetic pair ("IhMNN", "VhMNN"), the exchange-type part from the
// occupied half-transformed records ("Vmno", "Vhmno"). The records it
// creates are freed again; an existing unperturbed pair ("IMNN", "VMNN")
// and inverse metric ("VMM") are used and kept. Then the shielding tensors
// (prop_nmr_shielding_stored) with the exchange response over the tensor.
void job_magnetic_fock_ri(const scf_data_rec& s, ri_fit_tensor& tensor);

} // namespace talvero
