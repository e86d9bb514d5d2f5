// The method drivers of the spin-orbital family. Each
// reads the blocks it needs from the record set of the call, prints its
// heading and progress lines on standard output and stores its correlation
// energy in the call's energy slot.
#pragma once

#include "correlation/spin_orbital/so_dispatch.hpp"

#include <cstdint>

namespace talvero {

// MP2: " E2=" the doubles energy 1/4 sum |<ab||ij>|^2 / D over all elements.
void so_run_mp2(const so_call& c);

// MP4: the second-, third- and fourth-order energies and their parts, twelve
// lines; the quadruples part through the quadratic doubles kernel. The slot
// takes E(2) + E(3) + E(4).
void so_run_mp4(const so_call& c);
// The same with the quadruples part as the explicit eight-index sum.
void so_run_mp4_n8(const so_call& c);

// MP4T: E(2), the fourth-order triples energy E(4)3 through stored
// triples, the conjugate-gradient fit of the factored triples (one line per
// iteration, the factor norms) and the fifth-order triples energy E(5)3
// three ways. Reads no vo Fock block; stores no energy.
void so_run_mp4t(const so_call& c);

// CCSDT with the four-fold part of exp(T)|0> stored as a quadruples array:
// the singles, doubles and triples equations together from the first-order
// amplitudes (threshold 1e-8, at most 64 iterations); amplitudes that miss
// the threshold or a residual norm that is not a number stop the run with a
// message (no energy). Stores the correlation energy.
void so_ccsdt_n9_run(const so_call& c);

// CCD amplitudes (threshold 1e-10, at most 128 passes, DIIS over them)
// and, when the call asks for the densities, the left vector and the
// densities "ci_Doo", "ci_Dvv", "ci_Poooo", "ci_Pvvoo", "ci_Pvovo",
// "ci_Pvvvv". Amplitudes or a left vector that miss the threshold stop the
// run through the shared not-converged stop (no energy, no densities).
void so_ccd_run(const so_call& c);
// CCD with the quadratic term through a stored quadruples array (threshold
// 1e-10, at most 128 passes, as so_ccd_run); always solves the left vector
// and prints Doo and Dvv, writes no record.
void so_ccd_n8_run(const so_call& c);

// CID and CISD of the lowest root by Jacobi steps in intermediate
// normalisation, each from the DIIS combination of the passes so far (CID:
// at most 128 passes to G <= 1e-8; CISD: 32 passes to G <= 1e-10; a limit
// reached stops the run through the shared not-converged stop). Store the
// correlation energy and write the densities of the normalised CI vector:
// CID "ci_Doo", "ci_Dvv", "ci_Poooo", "ci_Pvvoo", "ci_Pvovo", "ci_Pvvvv";
// CISD all nine D and P blocks, with E = sum D F + sum P R over them.
void so_run_cid(const so_call& c);
void so_run_cisd(const so_call& c);

// The CISD iteration of the CISD words (CISD and the ground state of the
// product-space words).
struct so_blocks_view;
struct so_cisd_iteration {
  double E = 0.0; // the energy of the last printed pass
  double x = 0.0; // T1.T1 + 1/4 T2.T2 of that pass's vector
  double G = 0.0; // its residual norm
  bool converged = false;
};

// Grows the lowest CISD root from the amplitudes in T1 and T2 by Jacobi
// steps (shift 0), each taken from the DIIS combination of the passes so
// far: one line " E =, T =, G =" per pass, at most `passes` to G <=
// threshold (a residual norm that is not a number ends it unconverged). T1
// and T2 are left as the vector of the last printed pass; R1 and R2 are
// work space.
so_cisd_iteration so_cisd_amplitudes(const so_blocks_view& b, double* T1, double* T2, double* R1,
                                     double* R2, int passes, double threshold, so_dims d);

// CIDS: the reference and the CIS states dressed by the CID operator 1 + T2
// (CID as above, at most 64 passes), their overlap and Hamiltonian, and the
// NE lowest states of that non-orthogonal basis (" E:", " C:"); linearly
// dependent dressed states are left out and said. Stores nothing.
void so_run_cids(const so_call& c);

// CIS: prints the excitation energies (" E(CIS):"), stores that of state
// IE (from 0) and prints its one-particle density ("Doo:", "Dvv:"). An IE
// beyond the CIS states stops the run with a message.
void so_run_cis(const so_call& c);
// CIS(DT): for each of the NE - 1 lowest CIS states w (" E:", " C:"), the
// second-order correction E2 from the doubles and triples H reaches from
// the state, denominators shifted by w; prints " E1=" w and E2, stores
// nothing. NE below 1 or beyond the singles count plus one stops the run.
void so_run_cis2dt(const so_call& c);
// CISS: for each of the NE - 1 lowest CIS states x, the variational energy
// of x + x ^ Y over the second singles vector Y (" E=" of the last pass,
// Jacobi steps with DIIS, at most 32 passes to G < 1e-6; a state that
// misses it is named and stops the run); prints, stores nothing.
void so_run_ciss(const so_call& c);

// The packed second-order effective Hamiltonian of the reference
// (position 0) and the singles (position 1 + a + Nv i), overwritten in full:
// the bordered CIS matrix, the couplings through the doubles with the
// denominators of the doubles, and the ground-state correlation carried by
// each single (E2 on the diagonal with its exclusion terms).
void so_cis2_effective_hamiltonian(double* H, const double* Foo, const double* Fvo,
                                   const double* Fvv, const double* Rvooo, const double* Rvovo,
                                   const double* Rvvoo, const double* Rvvvo, so_dims d);
// CIS2: prints the eigenvalues of the bordered CIS matrix ("E0:") and of the
// effective Hamiltonian ("E:"); stores nothing.
void so_run_cis2(const so_call& c);
// CIS3: the second-order ("E2:") and third-order ("E:", "C:") spectra of the
// reference and the singles, each operator applied vector by vector in the
// eigenvectors of the order below; stores eigenvalue IE (0 .. Nv No) of the
// third-order matrix. An IE outside that range stops the run.
void so_run_cis3(const so_call& c);

// Doubles of work space a method's driver takes at most (its blocks, its
// arrays and its kernels' temporaries), for the memory check of the entry.
std::int64_t so_method_work_doubles(so_method m, so_dims d);

} // namespace talvero
