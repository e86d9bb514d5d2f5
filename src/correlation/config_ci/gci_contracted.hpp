// Contracted configuration-class CI: per state, functions built on the
// state's own eigenvector of the reference (complete-active-space) block —
// per class, the hole strings, the virtual strings and per spin the active
// orbitals whose occupation differs from a reference determinant — and a
// subspace iteration on the non-orthogonal eigenproblem in that space.
#pragma once

#include "correlation/config_ci/gci_engine.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Contracted functions of class c by the counting rule of its contraction
// level (level-0 group; single replacements per spin; double and
// alpha-beta replacements).
std::int64_t corr_cci_class_size(const gci_class_tables_rec& t, int c);

// Collective. The n lowest reference states, each contracted; "ci.T" and
// "ci.E" (records of s) receive the determinant vectors and the energies
// (core energy included). The preconditioned subspace iteration of a state
// ends at the residual norm s.eps; one that does not reach it (in 16
// subspaces of min(L, 256) vectors) stops the run with a message.
void corr_cci_solve(const gci_solver_args& s);

} // namespace talvero
