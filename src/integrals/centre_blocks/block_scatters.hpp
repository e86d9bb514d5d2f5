// Copy kernel of the shell-type three-centre blocks into the per-atom
// tensors over all functions of an atom triple.
#pragma once

namespace talvero {

// Source: for every shell triple (A shell outer, B shell, C shell inner)
// seven consecutive component blocks of a b c values [mA][mB][mC] (a, b, c
// the component counts of the three shells). Targets: tensors T[alpha][beta]
// [gamma] at (alpha nfB + beta) nfC + gamma; `value` receives component 0,
// the three tensors of `first` (nfA nfB nfC doubles apart) components 1-3
// and those of `second` components 4-6 (either group may be null). A shell
// triple is copied (entries overwritten) only when the largest magnitude of
// all seven of its blocks exceeds the threshold; function offsets start at
// A0, B0, C0 and advance by a, b, c per shell. Nothing without B shells.
void gint_block_scatter4_deriv_screened(double* value, double* first, double* second,
                                        const double* source, int nfC, int nfB, double threshold,
                                        int nfA, int C0, int B0, int A0, int c, int b, int a,
                                        int nshC, int nshB, int nshA);

} // namespace talvero
