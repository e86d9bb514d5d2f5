// CI singles excited states of the closed-shell reference over the
// transformed integral records of the family. Singles vectors are
// replicated v x o records (element (a, i) at a + v i) kept on the master.
#pragma once

namespace talvero {

// Collective Davidson iteration for the nstates lowest singlet states:
// their vectors (normalised so that 2 <x|x> = 1) into slots 0 .. nstates-1
// of U1, their excitation energies (relative to the reference) into
// energies[0 .. nstates-1] on the master. threshold bounds the residual
// norms. The work records "cis.Evo", "cis.TK", "cis.GK" and "cis.H" are
// created on entry and freed on exit. nstates must lie in 1 .. o v.
void dcc_cis_solver(const char* eo, const char* ev, const char* Rvvoo, const char* Rvovo,
                    const char* U1, double* energies, double threshold, int o, int v,
                    int nstates);

// Collective: sigma vectors of the trial vectors first .. first+count-1,
// sigma(b, j) = (e_b - e_j) x(b, j) + sum_(a,i) [2 (bj|ai) - (ba|ji)] x(a, i),
// written into the same slots of the sigma record (master).
void dcc_cis_sigma(const char* Rvvoo, const char* Rvovo, const char* eo, const char* ev,
                   const char* trial, const char* sigma, int first, int count, int o, int v);

} // namespace talvero
