// Two-spinor MP2 over the complex HF spinors with frozen core spinors: the
// first index of the integral stream transformed to the active occupied
// spinors ("Rnnno", dealt over the processes), the antisymmetrised pair
// energies, and the driver.
//
// Orbital order of "Ca" and "ea": Nc core, No active occupied, then the
// virtual spinors; conventions of complex_hf.hpp and spinor_fock.hpp.
#pragma once

namespace talvero {

// Collective. Active occupied spinor j lives on process j mod P in slot
// j div P of N^3 complex values: matrix M_x (x = 0 .. N-1, N x N
// column-major) at x N^2, M_x(y, z) = sum_d (x d|y z) C(d, Nc + j).
// Orbital batches of B spinors per pass over the stream, B from the
// smallest free memory of all processes (batch > 0 forces B = batch).
void mcm_mp2_half_transform(const char* out, const char* stream, const char* orbitals, int Nc,
                            int No, int batch = 0);

// Collective. E2 = 1/4 sum_ijab |(aj|bi) - (bj|ai)|^2 / (e_i + e_j - e_a - e_b)
// over active occupied i, j and virtual a, b, from the slots of "Rnnno"
// (master's *e2). The master writes the Lagrangian intermediate Y (N x N,
// core columns 0) to `lagrangian` and the diagonal of the density
// correction (N doubles) to `diagonal` (either may be null); every slot is
// overwritten with the back-transformed amplitudes
// Gamma_i(x, y, z) = sum_jab conj(C(y, a')) T_ij(a, b) conj(C(x, b')) C(z, Nc + j).
// energy_only: E2 alone; Y, the diagonal and the slots are left untouched
// (lagrangian and diagonal must then be null).
void mcm_mp2_pair_energies(const char* half, const char* orbitals, const char* energies,
                           const char* lagrangian, const char* diagonal, double* e2, int N, int Nc,
                           int No, bool energy_only = false);

// Collective: adds to every block of this process's stream the amplitude
// part of the two-particle density from the back-transformed slots of
// `half` (mcm_mp2_pair_energies), the adjoint of mcm_mp2_half_transform.
void mcm_nonseparable_2pdm(const char* half, const char* stream, const char* orbitals, int Nc,
                           int No, int batch = 0);

// Collective. Prints "\n MP2: Nc=%d No=%d Nv=%d N=%d\n" and
// " E0 = ...\n E2 = ...\n E  = ...\n"; *energy enters as the HF energy and
// leaves as E0 + E2 (master). With density and weighted given, the
// orbital response leaves the relaxed density and the energy-weighted
// density there and the two-particle density over the stream (gradients);
// with both null only the energy is computed and the stream is unchanged.
void mcm_spinor_mp2(const char* stream, const char* density, const char* weighted,
                    const char* orbitals, const char* energies, double* energy, double threshold,
                    int N, int Nc, int No, int maxit);

} // namespace talvero
