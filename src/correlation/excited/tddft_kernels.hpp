// Kernels of the TDDFT excitation step: the orbital-gap scaling of singles
// vectors, the AO densities of trial vectors, the products of the Hermitian
// operator Omega = D^2 + D^(1/2) Q D^(1/2), the transition dipole moments
// and the listing of the states' leading excitations.
//
// Singles vectors: the alpha block (Na nva elements, element (i, a) at
// i nva + a) and, unrestricted, the beta block behind it. d_ia = e(no + a)
// - e(i). AO matrices packed symmetric; a batch record holds slot t at
// t N(N+1)/2 doubles.
#pragma once

namespace talvero {

// Pure computation on one block: x_ia *= sqrt(d_ia) (sign >= 0) or
// sqrt(1/d_ia) (sign < 0); eo points at e(0), ev at e(no) of the spin.
void corr_scale_by_sqrt_orbital_gap(double* x, const double* eo, const double* ev, int sign,
                                    int no, int nv);

// Pure computation on one block: y_ia = d_ia^2 x_ia + sqrt(d_ia) y_ia.
void corr_hermitian_sigma_combine(double* y, const double* x, const double* eo, const double* ev,
                                  int no, int nv);

// Orbital and energy records of both spins and the sizes.
struct corr_tddft_space {
  const char* Ca;
  const char* Cb;
  const char* ea;
  const char* eb;
  int N = 0, Na = 0, Nb = 0;
  int restricted = 1;
};

// Collective. For t < count: trial vector first + t, scaled by sqrt(d),
// gives P = C_v X C_o^T + C_o X^T C_v^T in slot t of the density records
// (beta only when unrestricted).
void corr_tddft_trial_densities(const corr_tddft_space& s, const char* Da, const char* Db,
                                const char* trial, int first, int count);

// Collective. For t < count: slot t of the response records F and trial
// vector first + t give product first + t: d^2 x + sqrt(d) C_v^T F C_o.
void corr_tddft_sigma_vectors(const corr_tddft_space& s, const char* Fa, const char* Fb,
                              const char* sigma, const char* trial, int first, int count);

// Collective. moments[3 s + c] (master) = sum over the blocks of
// x_ia sqrt(d_ia / omega_s) (C_v^T M_c C_o)_ai for the Ritz vectors of the
// record, with the dipole integrals M_c (the first three packed matrices of
// dipole_rec); a restricted reference counts its block twice with 1/sqrt(2).
void corr_tddft_transition_moments(const corr_tddft_space& s, const char* dipole_rec,
                                   const char* ritz, double* moments, const double* energies,
                                   int nstates);

// Master only: per state the heading and the elements larger than threshold
// in magnitude, largest first.
void corr_tddft_print_state_excitations(const char* ritz, const double* energies, int Na, int Nb,
                                        int nva, int nvb, double threshold, int restricted,
                                        int nstates);

} // namespace talvero
