// Kernels of the density-fitting solver test: the denominator-weighted fit
// metric of occupied-virtual three-index quantities and the fitted-Coulomb
// right-hand side of one density over the sparse three-index records.
#pragma once

namespace talvero {

// Collective. Pi_PQ = sum_i sum_a (P|ai) (Q|ai) / (e_a - e_i) over the no
// occupied orbitals i0 .. i0+no-1 and the nv virtuals that follow them. The
// three-index record holds one block of nv x M doubles (fit index fastest)
// per occupied orbital k = i - i0, block k on process k mod nprocs at block
// position k div nprocs; the energy record holds e_i at i0 + k and e_a at
// i0 + no + a. The master writes the packed M x M result at offset 0.
void ri_denominator_metric(const char* three_index, const char* output, const char* energies,
                           int i0, int no, int nv, int M);

// Collective. gamma_P = sum_mn (mn|P) D_mn of the master's packed density
// over the sparse three-index records (layout, values) of every process; the
// master writes the M values at offset 0.
void ri_sparse3_fit_rhs(const char* density, const char* layout, const char* values,
                        const char* output);

} // namespace talvero
