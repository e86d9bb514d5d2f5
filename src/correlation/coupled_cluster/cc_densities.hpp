// Correlated density matrices of the closed-shell CI and coupled-cluster
// methods: the MO one-particle blocks and the two-particle blocks, written
// over the transformed-integral records (or the response records the
// dispatcher names) once the energy is known. All collective.
//
// Full mode (full != 0) writes the symmetric blocks "ci.Doo" and "ci.Dvv";
// diagonal mode adds only their diagonals to the vectors given as the oo and
// vv targets. With add != 0 the one-particle records keep their content.
#pragma once

namespace talvero {

// The targets of one density step. vvvv may be null (no stored
// four-virtual block: that term is skipped); vooo and vvvo are used by the
// methods with singles.
struct dcc_density_targets {
  const char* oo = nullptr;
  const char* vv = nullptr;
  const char* vo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
};

// CI singles by the two state selectors s and t (0 the reference, k > 0
// the state in slot k - 1 of U1): (0, 0) zero blocks; (0, t) the transition
// density, "vo" = 2 U(t), the rest zero; (s, s) the state's density from T1
// = U(s) (written into T1), "vo" zero. Other pairs stop the run with a
// message.
void dcc_cis0_density(const dcc_density_targets& d, const char* T1, const char* U1, int no,
                      int nv, int s, int t);

// CID from the doubles coefficients T2, weighted by the CI norm.
void dcc_cid_density(const dcc_density_targets& d, const char* T2, int no, int nv, int full);

// CISD from the singles and doubles coefficients (always full mode).
void dcc_cisd_density(const dcc_density_targets& d, const char* T1, const char* T2, int no,
                      int nv);

// CISDI: the density of one ionised state from its one-hole part x (the
// first no doubles of x1h) and its two-hole-one-particle part X (the voo
// record x2h1p, X(a; i, j) at a + v i of block j), normalised as the solver
// leaves them; the blocks are those of the state less the reference (full
// mode, overwriting oo, vo, vv, oooo, vooo, vovo and vvoo).
void dcc_cisdi_density(const dcc_density_targets& d, const char* x1h, const char* x2h1p, int no,
                       int nv);

// The singles of the fourth-order energy E(4)1 (T1 with the CCD doubles
// T2): one-particle terms (full or diagonal mode) and the vvvo and vooo
// targets; add != 0 keeps the content of all of them.
void dcc_singles_density_terms(const dcc_density_targets& d, const char* T1, const char* T2,
                               int no, int nv, int full, int add);

// The work records of the coupled-cluster densities, created and freed
// inside (Qvooo and Qvo by the singles-and-doubles density only).
struct dcc_density_work {
  const char* A = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvo = nullptr;
  const char* Qvv = nullptr;
};

// CCD from the amplitudes T2 and the first-order amplitudes Z2.
void dcc_ccd_density(const dcc_density_targets& d, const char* T2, const char* Z2,
                     const dcc_density_work& w, int no, int nv, int full, int add);

// CCSD from T1, T2 and the first-order amplitudes Z1, Z2.
void dcc_ccsd_density(const dcc_density_targets& d, const char* T1, const char* T2,
                      const char* Z1, const char* Z2, const dcc_density_work& w, int no, int nv,
                      int full, int add);

// The records of an excited state of CCSD: the amplitudes T1, T2, the right
// vector U1, U2 and the left vector V1, V2 (<V | U> = 1), and the work
// records S1, S2 (shifted amplitudes) and W1, W2 (weighted left vector),
// created and freed inside.
struct dcc_state_density_records {
  const char* T1 = nullptr;
  const char* T2 = nullptr;
  const char* U1 = nullptr;
  const char* U2 = nullptr;
  const char* V1 = nullptr;
  const char* V2 = nullptr;
  const char* S1 = nullptr;
  const char* S2 = nullptr;
  const char* W1 = nullptr;
  const char* W2 = nullptr;
};

// CCSDSD: the integral derivative of the state form <V | J(T) U> (J the
// CCSD Jacobian less the rank-one term T (dE/dT)) together with the energy
// terms of T, full mode, overwriting the targets; the caller adds the
// terms of the state's first-order amplitudes with dcc_ccsd_density (add
// flag set).
void dcc_ccsdsd_density(const dcc_density_targets& d, const dcc_state_density_records& s,
                        const dcc_density_work& w, int no, int nv);

} // namespace talvero
