// Local RI-MP2 over Boys-localised occupied and virtual orbitals: each
// active occupied orbital keeps a domain of local virtual orbitals chosen
// by a pair-energy estimate, every pair (i, j) its amplitudes over the
// union of the two domains, and the first-order pair equations are solved
// by preconditioned steepest descent on the Hylleraas functional.
//
// Target (m|v o) index record ("Imva", every process its own): No, s, V,
// nSf, fit shell offsets (nSf + 1), value offsets in doubles (s + 1), held
// orbitals (s), target list sizes (s), fit-shell list sizes (s), target
// lists (V slots each), fit-shell lists (nSf slots each). Values ("Rmva"):
// per held orbital the block (fit functions of its shells) x (its target
// virtuals), fit function fastest: the integrals (P|a o). The
// projected-orbital form holds the grouped target layout of
// local_three_index.hpp instead: the targets are atoms (their function
// offsets after nB), a block's columns the functions of its listed atoms.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

struct scf_data_rec;

// Collective: the three-index integrals (P|mn) of this process's rows
// ("IMNN"/"VMNN" on every process) and the packed inverse fit metric
// ("VMM", master) of the reference's fit set and inversion mode.
void ri_lmp2_fit_records(const scf_data_rec& s);

// Collective: K(v, o) = (vo|vo) over each held orbital's target virtuals,
// summed onto the master and written as V values per orbital to out.
void ri_lmp2_exchange_diagonal(const char* values, const char* index, const char* Vinv,
                               const char* out);

// Collective: the first (compact) rows of the int table (rows x len) and
// entries of counts belong to the ascending row positions; they are moved
// there, all other rows and counts zeroed, and both summed over the
// processes and broadcast.
void ri_int_rows_expand_sum(int* table, int* counts, const int* positions, int len, int rows,
                            int compact);

// For each entry i of the label list whose label stands in the ascending
// list at position j: row i of dst (a values) += row j of src.
void ri_block_add_label_rows(double* dst, const double* src, const int* labels, const int* list,
                             int a, int nlabels, int nlist);

// The same over segments (segment s covers off[s] .. off[s+1]-1): a
// labelled segment found in the list adds its a x (segment length) values
// as one run, dst positions counted over the label list, src positions over
// the list.
void ri_block_add_segment_rows(double* dst, const double* src, const int* off, const int* labels,
                               const int* list, int a, int nlabels, int nlist);

// Collective: the pair layout ("Innoo") and the exchange integrals
// K_kh(a, b) = (a k|b h) over every pair domain, from the (m|v o) records,
// the inverse metric and the domain record ("loc_Kvo").
void ri_lmp2_pair_integrals(record_name<double> out, record_name<int> out_index, record_name<double> values,
                            record_name<int> index, record_name<double> Vinv, record_name<int> domains);

// Collective: ri_lmp2_pair_integrals for the projected-orbital form: the
// (m|p o) records in the grouped form (targets: atoms), the atom domains
// ("loc_Kro": No sizes, then No lists of natoms slots); writes the layout
// of pao_pair_kernels.hpp and K_kh over the functions of the union of the
// two atom domains. Prints the domain sizes ("kpo:"), the value-block sizes
// ("mn:"), the domains ("Kno:") and every batch of shared value blocks
// ("io=%d, no=%d").
void ri_lmp2_pair_integrals_pao(record_name<double> out, record_name<int> out_index, record_name<double> values,
                                record_name<int> index, record_name<double> Vinv, record_name<int> domains);

// Collective: the derivatives of the pair energy <T, K>~ (t over the pair
// layout that ri_lmp2_pair_integrals_pao wrote from the same records, K
// the exchange integrals it forms from the (m|p o) records values/index,
// the inverse metric Vinv and the atom domains). out (created in the layout
// of values, every process its held orbitals) receives G_h = sum_k
// V^-1(h, k) B_k T~_kh on h's own atoms, half the derivative with respect
// to B_h; the master writes to pmm (packed, created when missing) the lower
// triangle of sum over pairs of B_k T~_kh B_h^T, the derivative with
// respect to the symmetric Vinv.
void ri_lmp2_three_index_density_pao(record_name<double> t, record_name<double> out, record_name<double> values,
                                     record_name<int> index, record_name<double> pmm, record_name<double> Vinv,
                                     record_name<int> domains);

struct ri_lmp2_args {
  const char* Fa = nullptr;    // packed AO Fock matrix
  const char* Sxyz = nullptr;  // dipole matrices (Boys localisation)
  const char* Ca = nullptr;    // canonical orbitals
  double ecut = 1e-8;          // domain threshold
  double conv = 1e-6;          // convergence: ends when conv^2 > |<X, G>~|
  double threshold = 1e-10;    // coefficient and coupling screening
  int f = 0;                   // frozen core orbitals
  int L = 0;                   // active occupied orbitals
  int n = 0;                   // basis functions (= orbitals)
  int iterations = 64;
};

// Collective: localisation, three-index chain, domains, pair integrals and
// the iterations; returns the correlation energy (master). The integral
// records of ri_lmp2_fit_records must exist.
double ri_lmp2_driver(const ri_lmp2_args& a);

} // namespace talvero
