// The solvers of the in-core family. Each reads the blocks it needs from
// the records of the set (whole, at offset 0), works in one block of the
// memory stack, writes its amplitude and density records and its energy,
// and frees its memory before it returns. One process; no messages.
#pragma once

#include "correlation/incore/incore_records.hpp"

#include <memory>
#include <vector>

namespace talvero {

// MP2 amplitudes from the full Fock blocks: the energy and, for MP2, the
// densities "doo", "dvv" and "pvvoo".
void icc_solve_mp2(const icc_record_set& r, double* energy);
// The energy and the truncation of the amplitudes to the dominant
// eigenvectors of their ov-pair matrix.
void icc_solve_mp2_diag(const icc_record_set& r, double* energy);
// Orbital-specific virtuals of every occupied orbital from its diagonal
// pair amplitudes (weights w descending, nv the count not below the
// threshold), the kept and discarded sets each semicanonical; printed. U
// holds o blocks of v x v (row k of block i = virtual k of orbital i), w o
// blocks of v values (weights, then orbital energies).
void icc_olmp2_orbital_virtuals(const double* Foo, const double* Fvv, const double* R, double* U,
                                double* w, int* nv, double threshold, int o, int v);
// The orbital-specific analysis after MP2: the Hylleraas value of the
// diagonal-denominator amplitudes, then the MP2 energy again (stored), its
// densities rewritten, and each occupied orbital's virtual density spectrum.
void icc_solve_olmp2(const icc_record_set& r, double* energy);
// Population fraction q[i][A] of atom A in orbital i from the self-exchange
// diagonal d[i][mu] (atom A holds functions off[A] .. off[A+1]-1) and the
// orbital domains m[i][mu] = 1 for the atoms with q above the threshold.
void icc_lmp2_atom_domains(double* q, double* m, const double* d, const int* off, int natoms,
                           int o, double threshold);
// Local MP2 over projected basis functions (r.nv = the basis functions of
// the natoms atoms, offsets in record nbasis): the pair-domain estimate,
// the descent and its Hylleraas energy, stored in *energy.
void icc_solve_lmp2(const icc_record_set& r, record_name<int> nbasis, double* energy, int natoms);
// The energies of the amplitudes projected onto growing sets of the
// eigenvectors of their occupied-pair overlap; writes no energy.
void icc_solve_poooo(const icc_record_set& r);

// Singles and doubles amplitudes to the residual norm thr, written to "tvo"
// and "tvvoo". CCSD iterates the doubles of the coefficient form: its
// "tvvoo" holds T2[i][j][a][b] + T1[i][a] T1[j][b].
void icc_solve_ccsd(const icc_record_set& r, double thr, double* energy);
void icc_solve_ccsd_1(const icc_record_set& r, double thr, double* energy);
void icc_solve_qcisd(const icc_record_set& r, double thr, double* energy);
void icc_solve_cc2(const icc_record_set& r, double thr, double* energy);
// Variational QCISD and CCSD: the gradient is half the sum of the right
// residual and the left residual at left amplitudes equal to the right
// ones; the energy is that of the right residual's expression.
void icc_solve_vqcisd(const icc_record_set& r, double thr, double* energy);
void icc_solve_vccsd(const icc_record_set& r, double thr, double* energy);
// The CCSD energy functional e(T1, T2), iterated to a vanishing gradient;
// its value goes to energy.
void icc_solve_sccsd(const icc_record_set& r, double thr, double* energy);

// Left-hand amplitudes at the converged "tvo", "tvvoo" (sources: the ov
// Fock block and the integrals) and the nine density records of the
// functional; flag 0 starts from T and writes the records afresh, any other
// value starts from first order and adds to the stored records. CCSD takes
// the energy of its amplitudes.
void icc_response_ccsd(const icc_record_set& r, const double* energy_in, int flag);
// The same with the sources read from the records source1 (singles) and
// source2 (doubles) in place of the ov Fock block and the integrals: the
// response of an excited state's energy ("yvo", "yvvoo"), flag 1.
void icc_response_ccsd(const icc_record_set& r, record_name<double> source1,
                       record_name<double> source2, const double* energy_in, int flag);
void icc_response_ccsd_1(const icc_record_set& r, int flag);
void icc_response_qcisd(const icc_record_set& r, int flag);

// Doubles only; flag 0 loop kernels, 1 matrix-product kernels.
void icc_solve_ccd(const icc_record_set& r, double* energy, int flag);
void icc_solve_cid(const icc_record_set& r, double* energy, int flag);
void icc_solve_ccd1(const icc_record_set& r, double* energy, int flag);
// CCD from the stationary functional <K|T> + <T|R(T)>.
void icc_solve_sccd(const icc_record_set& r, double* energy);
// CCD with the fourth-order singles energy of its doubles.
void icc_solve_ccd4s(const icc_record_set& r, double* energy);

// Moller-Plesset series through third and fourth order.
void icc_solve_mp3(const icc_record_set& r, double* energy);
void icc_solve_mp4dq(const icc_record_set& r, double* energy);
void icc_solve_mp4sdq(const icc_record_set& r, double* energy);
void icc_solve_mp4(const icc_record_set& r, double* energy);
// MP4(SDQ) with a zeroth-order operator H of non-diagonal blocks: Hoo, Hvv
// from "voo", "vvv" (PT4SDQ), or Hoo = Foo and Hvv = diag(ev) with ev the
// first nv doubles of "pt_ev" (PT4SDQ_V). Besides the densities by the
// Fock and integral blocks ("dvo" as zeros) they write the derivatives by
// the blocks of H: "xoo" and "xvv" (PT4SDQ), "xvv" (PT4SDQ_V, whose
// occupied derivative is merged into "doo"; the diagonal of "xvv" is the
// derivative by ev).
void icc_solve_pt4sdq(const icc_record_set& r, double* energy);
void icc_solve_pt4sdq_v(const icc_record_set& r, double* energy);

// The zeroth-order operator of the MMP2 words, left in "voo" and "vvv" for
// icc_solve_pt4sdq. MMP2 and MMP2J: Hoo minimises the Hylleraas-type
// functional of the linear doubles equations at the first-order amplitudes
// of H (Hvv as the records hold it). MMP2(CCD): both blocks fitted so that
// the oo and vv densities of those amplitudes match "doo", "dvv" of CCD
// (the trace of Hoo kept). MMP2C(CCD): Hoo = Foo + c1 B1 + c2 B2 (B1 the
// unit matrix, B2 Foo less its mean diagonal, both of unit element norm),
// Hvv = Fvv, with c fitted to the CCD amplitudes "tvvoo" in
// the metric of the Fock operator. None writes an energy.
void icc_solve_mmp2(const icc_record_set& r);
void icc_solve_mmp2_ccd(const icc_record_set& r);
void icc_solve_mmp2c_ccd(const icc_record_set& r);

// CI singles and doubles of the ground state.
void icc_solve_cisd(const icc_record_set& r, double* energy);
// Singlet CI singles: every excitation energy, the one of state root
// (0 <= root < no nv) into energy and that state's densities.
void icc_solve_cis(const icc_record_set& r, double* energy, int root);
// The symmetric occupied (Y) and virtual (X) matrices whose one-electron
// form d_ij X_ab - d_ab Y_ij fits the two-electron part 2(ia|jb) - (ij|ab)
// of the CIS matrix best in the least-squares sense, the common shift of
// their diagonals removed; prints them ("Foo:" Y, "Fvv:" X, packed lower
// triangles) and writes no energy.
void icc_solve_hcis(const icc_record_set& r);
// The fit itself from K = (ia|jb) ("ci_Rvvoo" layout) and J = (ij|ab)
// ("ci_Rvovo" layout): Y packed (pair i >= j at i(i+1)/2 + j), then X
// packed the same way. Directions of the normal matrix with no curvature
// beyond the shift are left out (and counted in *dropped when given).
std::vector<double> icc_hcis_fit(const double* K, const double* J, int No, int Nv,
                                 int* dropped = nullptr);
// Second-order effective Hamiltonian over the reference and the singles:
// its energies, energy state (0 <= state <= no nv, 0 the lowest) into
// energy, that state's densities and the dipole-field derivative matrices.
void icc_solve_cis2(const icc_record_set& r, double* energy, int state);
// Third order, through doubles intermediates (cis3) or stored triples
// (cis3_n8); energy state (0 <= state <= no nv) of the final spectrum.
void icc_solve_cis3(const icc_record_set& r, double* energy, int state);
void icc_solve_cis3_n8(const icc_record_set& r, double* energy, int state);
// CIS state root (0 <= root < no nv) with its second-order doubles and
// triples: omega + E2(D) + E2(T) into energy.
void icc_solve_cis2dt(const icc_record_set& r, double* energy, int root);
// The n lowest roots of CI with singles, doubles and triples (root 0 the
// correlated ground state, energies relative to the reference); e[m] of the
// latest subspace into *energy. Needs 1 <= n <= no nv + 1 and 0 <= m < n.
void icc_solve_cisdt(const icc_record_set& r, double* energy, int n, int m);
// The n lowest ionised states of CI over the one-hole and two-hole-one-
// particle configurations (ionisation energies, measured from the reference
// energy); e[m] of the latest subspace into *energy, and the one- and two-
// particle density blocks of root m into "doo", "dvo", "dvv", "poooo",
// "pvooo", "pvvoo", "pvovo" of the set. Needs 1 <= n <= no and 0 <= m < n.
void icc_solve_cisdi(const icc_record_set& r, double* energy, int n, int m);
// The CISD ground state and n states of the CI with singles and doubles
// dressed by its amplitudes (1 <= n <= no nv + 1); printed, no energy
// defined.
void icc_solve_cisdsd_t(const icc_record_set& r, int n);

// One excited state on the amplitudes "tvo", "tvvoo" (coefficient-form
// doubles), to the residual norm thr: the right eigenvector of state state
// (1 <= state <= no nv, started from CIS root state-1 with first-order
// doubles) of the derivative of the CCSD residual, its eigenvalue (the
// excitation energy) into energy, then the left eigenvector of the same
// eigenvalue and the state's densities "doo" ... "pvvvv" with the response
// sources "yvo", "yvvoo". The lowest nstates - 1 CIS energies are printed.
void icc_solve_ccsdsd(const icc_record_set& r, double thr, double* energy, int nstates,
                      int state);
// The operator of the excited states on x = (x1[i][a], x2[i][j][a][b]) into
// R (same layout, overwritten), at the amplitudes of the records: on right
// vectors, or (left) on left vectors.
void icc_ccsdsd_sigma(const icc_record_set& r, const double* x, double* R, bool left);

// Ionised states on the amplitudes "tvo", "tvvoo" (coefficient-form
// doubles), to the residual norm thr: the right eigenvector of state state
// (1 <= state <= no, started from the Koopmans vector of the state-th lowest
// eigenvalue of -Foo), its eigenvalue into energy; the first nstates - 1
// eigenvalues of -Foo are printed. The eigenvalue is the ionised state's
// energy less E0 (the " St." line's E-E0 is the ionisation energy from the
// CCSD ground state).
void icc_solve_ccsdsdi(const icc_record_set& r, double thr, double* energy, int nstates,
                       int state);
// The operator of the ionised states on x = (h[i], X[i][j][a]) into R (same
// layout, overwritten), at the amplitudes of the records: on converged CCSD
// amplitudes exp(-T) (H - E0) exp(T) over the one-hole and two-hole-one-
// particle space (X[i][j][a] the amplitude of the hole j coupled to the
// particle a, with the electron removed from i).
void icc_ccsdsdi_sigma(const icc_record_set& r, const double* x, double* R);

// The blocks of the ionised-state operator in the layouts of the in-core
// records (Foo[i][j], Fvo[i][a], Fvv[a][b], Roooo[i][j][k][l] = (ik|jl),
// Rvooo[i][j][k][a] = (ik|ja), Rvvoo[i][j][a][b] = (ia|jb),
// Rvovo[i][a][j][b] = (ij|ab), Rvvvo[i][a][b][c] = (ib|ac), T1[i][a],
// coefficient-form T2[i][j][a][b]), for callers that hold them in memory.
struct icc_ionised_blocks {
  int o = 0, v = 0;
  const double *Foo = nullptr, *Fvo = nullptr, *Fvv = nullptr, *Roooo = nullptr,
               *Rvooo = nullptr, *Rvvoo = nullptr, *Rvovo = nullptr, *Rvvvo = nullptr,
               *T1 = nullptr, *T2 = nullptr;
};
// The operator of icc_ccsdsdi_sigma built once from such blocks (copied;
// they may be released afterwards) and applied to x = (h[i], X[i][j][a])
// into R (same layout, overwritten). Its memory comes from the stack: the
// operator must be destroyed before anything taken from the stack after it.
class icc_ionised_operator {
public:
  explicit icc_ionised_operator(const icc_ionised_blocks& b);
  ~icc_ionised_operator();
  icc_ionised_operator(const icc_ionised_operator&) = delete;
  icc_ionised_operator& operator=(const icc_ionised_operator&) = delete;
  void apply(const double* x, double* R) const;

private:
  struct impl;
  std::unique_ptr<impl> p_;
};

} // namespace talvero
