// Closed-form kernels of the excitation-level CI for the singles (i nv + a)
// and pair-packed doubles (pair(i,j) V + pair(a,b), i > j, a > b, with the
// antisymmetric extension t(j,i;a,b) = -t(i,j;a,b)) layouts. Each adds into
// its target what the tuple kernel of the same block adds between the same
// levels (xci_tuple_kernels.hpp); the doubles vvvv and ring kernels skip
// operand elements of magnitude at most 1e-8. Arguments: (target, operand,
// source, no, nv); the reference kernels take the reference element or
// coefficient as a double.
#pragma once

namespace talvero {

// Singles from singles.
void xci_singles_fock_oo(double* R, const double* foo, const double* S, int no, int nv);
void xci_singles_fock_vv(double* R, const double* fvv, const double* S, int no, int nv);
void xci_singles_ovov(double* R, const double* wovov, const double* S, int no, int nv);

// Doubles from doubles.
void xci_doubles_fock_occ(double* R, const double* foo, const double* T, int no, int nv);
void xci_doubles_fock_vir(double* R, const double* fvv, const double* T, int no, int nv);
void xci_doubles_oooo_ladder(double* R, const double* woooo, const double* T, int no, int nv);
void xci_doubles_vvvv_ladder(double* R, const double* wvvvv, const double* T, int no, int nv);
void xci_doubles_ovov_ring(double* R, const double* wovov, const double* T, int no, int nv);

// Couplings of the reference, the singles and the doubles.
void xci_ref_from_singles(double* r0, const double* fov, const double* S, int no, int nv);
void xci_singles_from_ref(double* R, const double* fov, double c0, int no, int nv);
void xci_ref_from_doubles(double* r0, const double* woovv, const double* T, int no, int nv);
void xci_doubles_from_ref(double* R, const double* woovv, double c0, int no, int nv);
void xci_singles_from_doubles_contract(double* R, const double* fov, const double* T, int no,
                                       int nv);
void xci_doubles_from_singles_product(double* R, const double* fov, const double* S, int no,
                                      int nv);
void xci_singles_from_doubles_ooov(double* R, const double* wooov, const double* T, int no,
                                   int nv);
void xci_doubles_from_singles_ooov(double* R, const double* wooov, const double* S, int no,
                                   int nv);
void xci_singles_from_doubles_vvov(double* R, const double* wvvov, const double* T, int no,
                                   int nv);
void xci_doubles_from_singles_vvov(double* R, const double* wvvov, const double* S, int no,
                                   int nv);

// Fixed levels beyond the doubles: the triples (level-3 block) with their
// couplings to the singles and doubles, and the doubles from the quadruples
// (level-4 block). Each equals the tuple kernel of its block between those
// levels with the operand elements of magnitude at most the screen dropped
// (1e-7 for the couplings through <ij||ab>, <ij||ka> and <ab||ic>, 1e-6 for
// the triples two-electron terms, none for the Fock blocks).
void xci_singles_from_triples_oovv(double* R, const double* woovv, const double* T3, int no,
                                   int nv);
void xci_doubles_from_triples_fov(double* R, const double* fov, const double* T3, int no, int nv);
void xci_doubles_from_triples_ooov(double* R, const double* wooov, const double* T3, int no,
                                   int nv);
void xci_doubles_from_triples_vvov(double* R, const double* wvvov, const double* T3, int no,
                                   int nv);
void xci_doubles_from_quadruples_oovv(double* R, const double* woovv, const double* T4, int no,
                                      int nv);
void xci_triples_from_singles_oovv(double* R, const double* woovv, const double* S, int no,
                                   int nv);
void xci_triples_from_doubles_fov(double* R, const double* fov, const double* T, int no, int nv);
void xci_triples_from_doubles_ooov(double* R, const double* wooov, const double* T, int no,
                                   int nv);
void xci_triples_from_doubles_vvov(double* R, const double* wvvov, const double* T, int no,
                                   int nv);
void xci_triples_fock_occ(double* R, const double* foo, const double* T3, int no, int nv);
void xci_triples_fock_vir(double* R, const double* fvv, const double* T3, int no, int nv);
void xci_triples_oooo_ladder(double* R, const double* woooo, const double* T3, int no, int nv);
void xci_triples_vvvv_ladder(double* R, const double* wvvvv, const double* T3, int no, int nv);
void xci_triples_ovov_ring(double* R, const double* wovov, const double* T3, int no, int nv);

} // namespace talvero
