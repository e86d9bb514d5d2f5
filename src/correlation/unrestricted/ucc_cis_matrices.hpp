// Packed matrices of H - E_ref over single excitations of the unrestricted
// reference, in the layouts of the family's blocks (ucc_records.hpp).
// Element (p, q), q <= p, at p(p+1)/2 + q; every element is overwritten.
#pragma once

namespace talvero {

// Spin-conserving singles: first the alpha excitations i -> a at a + Nva i,
// then the beta ones at Noa Nva + a + Nvb i. Diagonal spin blocks
// [i = k] Fvv(b, a) - [a = b] Foo(k, i) - Rvovo(b, i, a, k) for the row (a, i)
// and the column (b, k); the beta rows of alpha columns Rvvooab(b, a, k, i)
// (b, k alpha; a, i beta).
void ucc_cis_matrix_packed(double* H, const double* Fooa, const double* Foob, const double* Fvva,
                           const double* Fvvb, const double* Rvovoaa, const double* Rvovobb,
                           const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);

// One excitation space, occupied No by Foo and virtual Nv by Fvv: the single
// (a, i) at a + Nv i, element [i = k] Fvv(b, a) - [a = b] Foo(k, i) -
// Rvovo(b, i, a, k). Alpha occupied and beta virtual orbitals (with
// "ci_Rvovoba") give the spin-flip singles.
void ucc_cism_matrix_packed(double* H, const double* Foo, const double* Fvv, const double* Rvovo,
                            int No, int Nv);

} // namespace talvero
