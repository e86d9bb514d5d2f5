// Names of the records that the correlated methods write and read.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"
#include "scf/record_names.hpp"

namespace talvero::rec {

// First-index-transformed integrals (i mu|nu lambda) of the correlated
// alpha (beta) occupied orbitals, dealt over the processes by orbital.
inline constexpr record_name<double> Rnnna{"Rnnna"};
inline constexpr record_name<double> Rnnnb{"Rnnnb"};
// MP2 gradient intermediates: reference densities, MO energy-weighted
// densities and Lagrangian intermediates of each spin.
inline constexpr record_name<double> Da0{"Da0"};
inline constexpr record_name<double> Db0{"Db0"};
inline constexpr record_name<double> Wa{"Wa"};
inline constexpr record_name<double> Wb{"Wb"};
inline constexpr record_name<double> Ya{"Ya"};
inline constexpr record_name<double> Yb{"Yb"};
// MP2 with a density functional: exchange-correlation potentials (then
// Fock matrix plus potential), the correlated occupied block of the MP2
// density in the AO basis, and the coefficient derivatives.
inline constexpr record_name<double> Fa0{"Fa0"};
inline constexpr record_name<double> Fb0{"Fb0"};
inline constexpr record_name<double> Da1{"Da1"};
inline constexpr record_name<double> Db1{"Db1"};
inline constexpr record_name<double> g_xc{"g_xc"};
// Open-shell denominator shifts of a restricted open-shell MP2 (N doubles,
// set at the open orbitals).
inline constexpr record_name<double> ro_shift{"ro_shift"};

// Integral-direct MP2: every process's orbital-pair block stream in the
// order computed, and the same blocks gathered and ordered by orbital pair.
inline constexpr record_name<mixed_layout> Ronon{"Ronon"};
inline constexpr record_name<mixed_layout> Rnono{"Rnono"};
// HF2: block-orthonormal starting orbitals, the starting density and its
// Fock matrix, and the response densities of the outer-space rotations.
inline constexpr record_name<double> Bnn{"Bnn"};
inline constexpr record_name<double> D0{"D0"};
inline constexpr record_name<double> F0{"F0"};
inline constexpr record_name<double> D1a{"D1a"};
inline constexpr record_name<double> D1b{"D1b"};
// HF2 gradient: first-order densities of a rotation vector (later the
// relaxed density) and their two-electron matrices.
inline constexpr record_name<double> X1a{"X1a"};
inline constexpr record_name<double> F1a{"F1a"};
inline constexpr record_name<double> X1b{"X1b"};
inline constexpr record_name<double> F1b{"F1b"};

// Scratch of the Z-vector solver: AO densities handed to the Coulomb and
// exchange build and its results.
inline constexpr record_name<double> zv_Da{"Da.tmp"};
inline constexpr record_name<double> zv_Db{"Db.tmp"};
inline constexpr record_name<double> zv_Fa{"Fa.tmp"};
inline constexpr record_name<double> zv_Fb{"Fb.tmp"};
// Scratch of the restricted open-shell Z-vector solver: the AO spin
// densities of the pair build and its results.
inline constexpr record_name<double> zr_Xa{"tmp.Xa"};
inline constexpr record_name<double> zr_Xb{"tmp.Xb"};
inline constexpr record_name<double> zr_Za{"tmp.Za"};
inline constexpr record_name<double> zr_Zb{"tmp.Zb"};
// Restricted open-shell MP2 gradient: alpha minus beta diagonal of the
// unrelaxed density (N doubles, set at the open orbitals).
inline constexpr record_name<double> lzab{"lzab"};

// RI-MP2 gradient: the half-transformed three-index gradient quantity
// (P|m k) of the occupied orbitals, each process its own rows.
inline constexpr record_name<mixed_layout> ri_Pmna{"ri.Pmna"};

// CIS-DFT excited states: orbital-energy differences, trial and residual
// amplitudes, state densities and their Fock matrices, DIIS history.
// Brueckner-orbital doubles (CC0D): the starting orbitals, the core
// rotation parameters and residuals, the subspace rotations of the last
// semicanonicalisation and the DIIS history of the four parameter blocks.
inline constexpr record_name<double> cc_Bno{"cc.Bno"};
inline constexpr record_name<double> cc_Toc{"cc.Toc"};
inline constexpr record_name<double> cc_Goc{"cc.Goc"};
inline constexpr record_name<double> cc_Tvc{"cc.Tvc"};
inline constexpr record_name<double> cc_Gvc{"cc.Gvc"};
inline constexpr record_name<double> cc_Ccc{"cc.Ccc"};
inline constexpr record_name<double> cc_Coo{"cc.Coo"};
inline constexpr record_name<double> cc_Cvv{"cc.Cvv"};
inline constexpr record_name<double> cc_Xoc{"cc.Xoc"};
inline constexpr record_name<double> cc_Yoc{"cc.Yoc"};
inline constexpr record_name<double> cc_Xvc{"cc.Xvc"};
inline constexpr record_name<double> cc_Yvc{"cc.Yvc"};
inline constexpr record_name<double> cc_Xvo{"cc.Xvo"};
inline constexpr record_name<double> cc_Yvo{"cc.Yvo"};
inline constexpr record_name<double> cc_Xvvoo{"cc.Xvvoo"};
inline constexpr record_name<double> cc_Yvvoo{"cc.Yvvoo"};

inline constexpr record_name<double> cis_A{"cis.A"};
inline constexpr record_name<double> cis_T{"cis.T"};
inline constexpr record_name<double> cis_G{"cis.G"};
inline constexpr record_name<double> cis_D{"cis.D"};
inline constexpr record_name<double> cis_F{"cis.F"};
inline constexpr record_name<double> cis_TK{"cis.TK"};
inline constexpr record_name<double> cis_GK{"cis.GK"};
inline constexpr record_name<double> cis_C{"cis.C"};
// Density-fitted CI singles: the orbital-energy differences (its trial and
// sigma vectors are "itX" and "itY"), the Ritz vectors and the projected
// matrix of the subspace.
inline constexpr record_name<double> itE0{"itE0"};
inline constexpr record_name<double> ricis_ritz{"ricis.X"};
inline constexpr record_name<double> ricis_subspace{"ricis.G"};

// Active-space CI: core density, core Fock operator and the first-index
// transformed integrals of the active orbitals.
inline constexpr record_name<double> ci_D0nn{"ci_D0nn"};
inline constexpr record_name<double> ci_Fnn{"ci_Fnn"};
inline constexpr record_name<double> ci_Rnnno{"ci_Rnnno"};
// Full-space Davidson iteration: trial vectors, their sigma vectors and the
// preconditioner.
inline constexpr record_name<double> ci_X{"ci.X"};
inline constexpr record_name<double> ci_Y{"ci.Y"};
inline constexpr record_name<double> ci_A{"ci.A"};

// Active-space CI of a state: its vector in level-block order and its
// alpha, beta, total one-particle and two-particle densities.
inline constexpr record_name<double> ci_TI{"ci_TI"};
inline constexpr record_name<double> ci_Da{"ci_Da"};
inline constexpr record_name<double> ci_Db{"ci_Db"};
inline constexpr record_name<double> ci_D{"ci_D"};
inline constexpr record_name<double> ci_P{"ci_P"};
// Configuration-class CI: integrals over the correlated orbitals, occupation
// lists, state vectors and energies, residuals, and the per-process
// Hamiltonian element list.
inline constexpr record_name<double> ci_Fm{"ci.Fm"};
inline constexpr record_name<double> ci_Rmm{"ci.Rmm"};
inline constexpr record_name<int> ci_Ko{"ci.Ko"};
inline constexpr record_name<int> ci_Kf{"ci.Kf"};
inline constexpr record_name<int> ci_Kn{"ci.Kn"};
inline constexpr record_name<double> ci_T{"ci.T"};
inline constexpr record_name<double> ci_E{"ci.E"};
inline constexpr record_name<double> ci_G{"ci.G"};
inline constexpr record_name<mixed_layout> ci_HI{"ci.HI"};
// Contracted CI: reference block, one determinant vector and its sigma.
inline constexpr record_name<double> cci_H0{"ci_H0"};
inline constexpr record_name<double> cci_T1{"ci_T1"};
inline constexpr record_name<double> cci_G1{"ci_G1"};
// CI singles over stored integrals: trial and sigma vectors of the
// subspace, the states and their sigma vectors (then the orbital
// Lagrangians; the orbital-energy differences behind them), response
// vectors, response matrices and densities of the vectors, transition
// densities, relaxed difference and energy-weighted densities.
inline constexpr record_name<double> TCISM{"TCISM"};
inline constexpr record_name<double> YCISM{"YCISM"};
inline constexpr record_name<double> TCIS{"TCIS"};
inline constexpr record_name<double> YCIS{"YCIS"};
inline constexpr record_name<double> XCIS{"XCIS"};
inline constexpr record_name<double> FaT{"FaT"};
inline constexpr record_name<double> FbT{"FbT"};
inline constexpr record_name<double> DaX{"DaX"};
inline constexpr record_name<double> DbX{"DbX"};
inline constexpr record_name<double> DaT{"DaT"};
inline constexpr record_name<double> DbT{"DbT"};
inline constexpr record_name<double> WaCIS{"WaCIS"};
inline constexpr record_name<double> WbCIS{"WbCIS"};
// Spin-flip CI singles: orbital-energy differences and the packed subspace
// matrix.
inline constexpr record_name<double> cis_Evo{"cis.Evo"};
inline constexpr record_name<double> cis_HKK{"cis.HKK"};
// Closed-shell CI singles of the distributed family: the packed subspace
// matrix of its Davidson iteration and the Ritz vectors of the roots it
// converges.
inline constexpr record_name<double> cis_H{"cis.H"};
inline constexpr record_name<double> cis_X{"cis.X"};

// TDDFT excited states: the selected state's vector, Ritz vectors, packed
// subspace matrix, orbital-energy differences, trial and product vectors,
// and the AO densities and response matrices of one batch.
inline constexpr record_name<double> td_XI{"td.XI"};
inline constexpr record_name<double> td_X{"td.X"};
inline constexpr record_name<double> td_H{"td.H"};
inline constexpr record_name<double> td_E0{"td.E0"};
inline constexpr record_name<double> td_XK{"td.XK"};
inline constexpr record_name<double> td_YK{"td.YK"};
inline constexpr record_name<double> td_Xa{"td.Xa"};
inline constexpr record_name<double> td_Xb{"td.Xb"};
inline constexpr record_name<double> td_Ya{"td.Ya"};
inline constexpr record_name<double> td_Yb{"td.Yb"};

// TDDFT gradient stage: energy-weighted terms per spin, Z-vector
// right-hand side and solution, reduced right-hand sides, and the first fit
// vectors of a response build.
inline constexpr record_name<double> td_Wa{"td.Wa"};
inline constexpr record_name<double> td_Wb{"td.Wb"};
inline constexpr record_name<double> td_Y{"td.Y"};
inline constexpr record_name<double> td_XY{"td.XY"};
inline constexpr record_name<double> td_dax{"td.dax"};
inline constexpr record_name<double> td_dbx{"td.dbx"};
inline constexpr record_name<double> td_fax{"td.fax"};
inline constexpr record_name<double> td_fbx{"td.fbx"};
// Doubles over records dealt by occupied orbital (closed shell): the
// first- and second-index transformed integrals, the (ai|bj), (ab|ij) and
// (ij|kl) pair blocks, amplitudes, residuals, the quadratic intermediates,
// the four-slot DIIS histories, the master's small intermediates, and the
// work records of the ladder through the AO basis.
inline constexpr record_name<double> Rnnnop{"Rnnnop"};
inline constexpr record_name<double> Rnonopq{"Rnonopq"};
inline constexpr record_name<double> Rnnoopq{"Rnnoopq"};
inline constexpr record_name<double> Rvovopq{"Rvovopq"};
inline constexpr record_name<double> Rvvoopq{"Rvvoopq"};
inline constexpr record_name<double> Roooopq{"Roooopq"};
inline constexpr record_name<double> Tvovopq{"Tvovopq"};
inline constexpr record_name<double> Gvovopq{"Gvovopq"};
inline constexpr record_name<double> Qoooopq{"Qoooopq"};
inline constexpr record_name<double> Qvovopp{"Qvovopp"};
inline constexpr record_name<double> Qvovop{"Qvovop"};
inline constexpr record_name<double> TpqK{"TpqK"};
inline constexpr record_name<double> GpqK{"GpqK"};
inline constexpr record_name<double> Qoopp{"Qoopp"};
inline constexpr record_name<double> Qooqq{"Qooqq"};
inline constexpr record_name<double> Qvvpp{"Qvvpp"};
inline constexpr record_name<double> Qvvqq{"Qvvqq"};
inline constexpr record_name<double> Anonopq{"Anonopq"};
inline constexpr record_name<double> Ann{"Ann"};
inline constexpr record_name<double> Dnn{"Dnn"};

// The same for an unrestricted reference: the beta first-index record, the
// spin blocks (pp alpha-alpha, qq beta-beta, pq and qp mixed), their
// quadratic intermediates and the back-transformed amplitude work records.
inline constexpr record_name<double> Rnnnoq{"Rnnnoq"};
inline constexpr record_name<double> Roooopp{"Roooopp"};
inline constexpr record_name<double> Rooooqq{"Rooooqq"};
inline constexpr record_name<double> Rvovopp{"Rvovopp"};
inline constexpr record_name<double> Rvovoqq{"Rvovoqq"};
inline constexpr record_name<double> Rvvoopp{"Rvvoopp"};
inline constexpr record_name<double> Rvvooqq{"Rvvooqq"};
inline constexpr record_name<double> Rvvooqp{"Rvvooqp"};
inline constexpr record_name<double> Tvovopp{"Tvovopp"};
inline constexpr record_name<double> Tvovoqq{"Tvovoqq"};
inline constexpr record_name<double> Gvovopp{"Gvovopp"};
inline constexpr record_name<double> Gvovoqq{"Gvovoqq"};
inline constexpr record_name<double> Qoooopp{"Qoooopp"};
inline constexpr record_name<double> Qooooqq{"Qooooqq"};
inline constexpr record_name<double> Qvovoqq{"Qvovoqq"};
inline constexpr record_name<double> Qvovopq{"Qvovopq"};
inline constexpr record_name<double> Qvovoqp{"Qvovoqp"};
inline constexpr record_name<double> Qvovoq{"Qvovoq"};
inline constexpr record_name<double> Anonopp{"Anonopp"};
inline constexpr record_name<double> Anonoqq{"Anonoqq"};

// The CI doubles over spin pairs: the mixed records dealt over alpha.
inline constexpr record_name<double> Rooooqp{"Rooooqp"};
inline constexpr record_name<double> Rvovoqp{"Rvovoqp"};
inline constexpr record_name<double> Tvovoqp{"Tvovoqp"};
inline constexpr record_name<double> Gvovoqp{"Gvovoqp"};

} // namespace talvero::rec

namespace talvero::rec {

// CAS-SCF: first-order AO densities and their Fock-type matrices, and the
// Krylov records of the orbital step (solution, gradient, trial vectors,
// their Hessian products, preconditioner, reduced matrix and right-hand
// side).
inline constexpr record_name<double> mc_D1nn{"mc.D1nn"};
inline constexpr record_name<double> mc_F1nn{"mc.F1nn"};
inline constexpr record_name<double> mc_Xvo{"mc.Xvo"};
inline constexpr record_name<double> mc_Gvo{"mc.Gvo"};
inline constexpr record_name<double> mc_XK{"mc.XK"};
inline constexpr record_name<double> mc_YK{"mc.YK"};
inline constexpr record_name<double> mc_Avo{"mc.Avo"};
inline constexpr record_name<double> mc_XY{"mc.XY"};
inline constexpr record_name<double> mc_XG{"mc.XG"};

} // namespace talvero::rec

namespace talvero::rec {

// MCSCF: orbital step, gradient history (current and previous gradient,
// previous inverse-Hessian product) and the quasi-Newton inverse Hessian
// (diagonal, then the update pairs).
inline constexpr record_name<double> mc_X{"mc.X"};
inline constexpr record_name<double> mc_G{"mc.G"};
inline constexpr record_name<double> mc_Z{"mc.Z"};

} // namespace talvero::rec

namespace talvero::rec {

// CAS-SCF two-particle density for the gradient: the two closed-density
// matrices, the two matching total-density combinations and one packed AO
// matrix per active pair.
inline constexpr record_name<double> mc_Dnnc{"mc.Dnnc"};
inline constexpr record_name<double> mc_Dnno{"mc.Dnno"};
inline constexpr record_name<double> mc_Pnnoo{"mc.Pnnoo"};
// Two-configuration SCF: the core mean field (then core Fock matrix) and
// the packed and full matrices of the three active pairs.
inline constexpr record_name<double> mc_Fnnc{"mc.Fnnc"};
inline constexpr record_name<double> mc_Rnnoo{"mc.Rnnoo"};
inline constexpr record_name<double> mc_Rnono{"mc.Rnono"};
// Local RI-MP2: Fock blocks of the localised occupied and virtual orbitals
// (packed), the exchange estimates K(v, o) (V per occupied orbital) and the
// virtual domains (int32: sizes, then lists of V slots).
inline constexpr record_name<double> loc_Foo{"loc_Foo"};
inline constexpr record_name<double> loc_Fvv{"loc_Fvv"};
inline constexpr record_name<double> loc_Rvo{"loc_Rvo"};
inline constexpr record_name<int> loc_Kvo{"loc_Kvo"};
// Local three-index chain of the local RI-MP2 (layout and value records of
// each process; the row, orbital and owned forms are those of the localised
// RI-HF, scf/record_names.hpp): the local virtual form (m|v o), also the
// occupied-virtual slices (P|a i) of the stored integrals in the local-fit
// MP2.
inline constexpr record_name<int> Imva{"Imva"};
inline constexpr record_name<double> Rmva{"Rmva"};
// Local-fit MP2: occupied half transform and occupied-virtual slices of the
// pair-fit coefficients, the amplitude contractions, the kernel's scratch
// slices and the diagonal of the unrelaxed density.
inline constexpr record_name<double> Smna{"Smna"};
inline constexpr record_name<double> Smva{"Smva"};
inline constexpr record_name<double> Pmva{"Pmva"};
inline constexpr record_name<double> Qmva{"Qmva"};
inline constexpr record_name<double> Amva{"Amva"};
inline constexpr record_name<double> ri_pa{"ri.pa"};
// Pair layout and pair-block records of the local RI-MP2: exchange
// integrals, amplitudes, residual, search direction and its product.
inline constexpr record_name<int> Innoo{"Innoo"};
inline constexpr record_name<double> Rnnoo{"Rnnoo"};
inline constexpr record_name<double> Tnnoo{"Tnnoo"};
inline constexpr record_name<double> Gnnoo{"Gnnoo"};
inline constexpr record_name<double> Xnnoo{"Xnnoo"};
inline constexpr record_name<double> Ynnoo{"Ynnoo"};
// Local RI-MP2 over projected atomic orbitals: all orbitals with the active
// occupied ones localised (loc_Ca, scf/record_names.hpp) and their rotation,
// the projected functions (n x n) with their packed overlap and Fock
// matrices, the atom domains (int32: sizes, then lists of natoms slots) and
// the pair-canonical bases.
inline constexpr record_name<double> loc_Caa{"loc_Caa"};
inline constexpr record_name<double> loc_Cnv{"loc_Cnv"};
inline constexpr record_name<double> loc_Snn{"loc_Snn"};
inline constexpr record_name<double> loc_Fnn{"loc_Fnn"};
inline constexpr record_name<int> loc_Kro{"loc_Kro"};
inline constexpr record_name<double> Cnnoo{"Cnnoo"};
// The projected-orbital pair layout over single functions, for the block
// steps of the orthogonal form (held only during one step).
inline constexpr record_name<int> tmp_Innoo{"tmp_Innoo"};
// Projected-function density and energy-weighted density of the local
// amplitudes (packed).
inline constexpr record_name<double> loc_Dnn{"loc_Dnn"};
inline constexpr record_name<double> loc_Wnn{"loc_Wnn"};
// Orbital-gradient check of the projected-orbital local RI-MP2: occupied
// density (packed), the derivative intermediates with respect to the
// projected-function coefficients and to the occupied orbitals (n x n).
inline constexpr record_name<double> loc_Doo{"loc_Doo"};
inline constexpr record_name<double> loc_Yvv{"loc_Yvv"};
inline constexpr record_name<double> loc_Yno{"loc_Yno"};

// Determinant CI set-up: trial vectors and their sigma vectors.
inline constexpr record_name<double> ci_TL{"ci.TL"};
inline constexpr record_name<double> ci_GL{"ci.GL"};
// Active-space determinant CI solver: trial vectors and their sigma vectors.
inline constexpr record_name<double> ci_TN{"ci.TN"};
inline constexpr record_name<double> ci_GN{"ci.GN"};
// Spin-orbital CI: integrals over the correlated orbitals, the same over
// their spin orbitals, and the reference eigenvectors.
inline constexpr record_name<double> ci_Hm{"ci.Hm"};
inline constexpr record_name<double> ci_Rm{"ci.Rm"};
inline constexpr record_name<double> sci_H{"ci.H"};
inline constexpr record_name<double> sci_R{"ci.R"};
inline constexpr record_name<double> ci_T0{"ci.T0"};
// Active-space CI of a restricted reference: active one-electron operator
// and integrals, state energies; half-transformed (nu la|t u) and
// third-index (mu v|t u) integrals of the active pairs.
inline constexpr record_name<double> ci_H{"ci_H"};
inline constexpr record_name<double> ci_R{"ci_R"};
inline constexpr record_name<double> ci_EI{"ci_EI"};
inline constexpr record_name<double> ci_Rnntu{"ci.Rnntu"};
inline constexpr record_name<double> ci_Rnvtu{"ci.Rnvtu"};

// CAS-SCF explicit CI step: active operator and integrals, the averaged
// one- and two-particle densities, all CI vectors and energies.
inline constexpr record_name<double> mc_Hoo{"mc.Hoo"};
inline constexpr record_name<double> mc_Roooo{"mc.Roooo"};
inline constexpr record_name<double> mc_D0oo{"mc.D0oo"};
inline constexpr record_name<double> mc_P0oooo{"mc.P0oooo"};
inline constexpr record_name<double> mc_TCI{"mc.TCI"};
inline constexpr record_name<double> mc_ECI{"mc.ECI"};
// CAS-SCF driver: Fock matrices of the target and of the average, the
// first-order orbitals, the Fock matrix of the CI-response density, the
// active three-index integrals and their change, the target's densities,
// the changes of the active Hamiltonian, the CI-response densities and the
// generalised Fock matrices of the target, the average and its change.
inline constexpr record_name<double> mc_Fnno{"mc.Fnno"};
inline constexpr record_name<double> mc_F0nno{"mc.F0nno"};
inline constexpr record_name<double> mc_C1{"mc.C1"};
inline constexpr record_name<double> mc_Fnn1{"mc.Fnn1"};
inline constexpr record_name<double> mc_Rnooo{"mc.Rnooo"};
inline constexpr record_name<double> mc_R1nooo{"mc.R1nooo"};
inline constexpr record_name<double> mc_Doo{"mc.Doo"};
// Half the total MCSCF density over basis functions (packed).
inline constexpr record_name<double> mc_Do{"mc.Do"};
inline constexpr record_name<double> mc_Poooo{"mc.Poooo"};
// MCSCF gradient densities: the averaged active two-particle density
// (packed pairs of packed pairs, master) and its back-transformations
// dealt by one active index ("Rnnoo" is shared with the local RI-MP2).
inline constexpr record_name<double> ci_Pw{"ci.Pw"};
inline constexpr record_name<double> Poooo{"Poooo"};
inline constexpr record_name<double> Rnooo{"Rnooo"};
inline constexpr record_name<double> Rnnno{"Rnnno"};
inline constexpr record_name<double> mc_H1oo{"mc.H1oo"};
inline constexpr record_name<double> mc_R1oooo{"mc.R1oooo"};
inline constexpr record_name<double> mc_D1oo{"mc.D1oo"};
inline constexpr record_name<double> mc_P1oooo{"mc.P1oooo"};
inline constexpr record_name<double> mc_Gno{"mc.Gno"};
inline constexpr record_name<double> mc_G0no{"mc.G0no"};
inline constexpr record_name<double> mc_G1no{"mc.G1no"};

// Orbital response of the determinant CI gradient: alpha and beta AO
// densities, their two-electron Fock parts, and the exchange pair of an
// open shell.
inline constexpr record_name<double> ci_zDa{"ci.zDa"};
inline constexpr record_name<double> ci_zDb{"ci.zDb"};
inline constexpr record_name<double> ci_zGa{"ci.zGa"};
inline constexpr record_name<double> ci_zGb{"ci.zGb"};
inline constexpr record_name<double> ci_zP{"ci.zP"};
// Local-fit MP2 response: trial columns, their occupied half transforms
// (coefficient and integral side) and the exchange-type product.
inline constexpr record_name<double> ri_Dna{"ri.Dna"};
inline constexpr record_name<double> Pmna{"Pmna"};
inline constexpr record_name<double> ri_Fna{"ri.Fna"};
// Local-fit MP2 gradient: half the density the exchange-type gradient
// densities are formed with (packed).
inline constexpr record_name<double> ri_D0a{"ri.D0a"};

// Local-fit MP2 relaxed density: the AO x MO Lagrangian intermediate, the
// MO relaxed and energy-weighted densities (packed), the two reference
// densities of the Coulomb-type gradient terms (two packed blocks), the
// Coulomb matrix and the fitted-residual Coulomb-type matrix (packed), the
// response solution, trial vectors, products, right-hand side, inverse
// diagonal and reduced problem of the subspace solver, the fit vectors of the
// Coulomb builds (2 and 3 vectors: dm, vm) and the occupied-occupied slices
// (P|j i) of the pair-fit coefficients and of the stored integrals (Smaa;
// Rmaa). dm, vm and Rmaa are the local-exchange HF's (scf/record_names.hpp).
inline constexpr record_name<double> ri_Ya{"ri.Ya"};
inline constexpr record_name<double> ri_Da{"ri.Da"};
inline constexpr record_name<double> ri_Wa{"ri.Wa"};
inline constexpr record_name<double> ri_D0{"ri.D0"};
inline constexpr record_name<double> ri_Jnn{"ri.Jnn"};
inline constexpr record_name<double> ri_Fnn{"ri.Fnn"};
inline constexpr record_name<double> ri_X{"ri.X"};
inline constexpr record_name<double> ri_YK{"ri.YK"};
inline constexpr record_name<double> ri_Z{"ri.Z"};
inline constexpr record_name<double> ri_A{"ri.A"};
inline constexpr record_name<double> ri_XK{"ri.XK"};
inline constexpr record_name<double> ri_XY{"ri.XY"};
inline constexpr record_name<double> ri_XZ{"ri.XZ"};
inline constexpr record_name<double> Smaa{"Smaa"};

} // namespace talvero::rec

namespace talvero::rec {

// Closed-shell distributed family: the Fock blocks (replicated, column-major;
// Fno = F Co, Foo = Co^T F Co, ...), the orbital energies of the core,
// active occupied and virtual orbitals, and the integral records of the
// conventional transformation ("ci.R" + pqrs holds <pq|rs> = (pr|qs), n an
// AO index, the fourth letter dealt; layouts in
// correlation/cc_kernels/integral_transformation.hpp).
inline constexpr record_name<double> dcc_Fnc{"ci.Fnc"};
inline constexpr record_name<double> dcc_Fno{"ci.Fno"};
inline constexpr record_name<double> dcc_Fnv{"ci.Fnv"};
inline constexpr record_name<double> dcc_Fcc{"ci.Fcc"};
inline constexpr record_name<double> dcc_Foc{"ci.Foc"};
inline constexpr record_name<double> dcc_Fvc{"ci.Fvc"};
inline constexpr record_name<double> dcc_Foo{"ci.Foo"};
inline constexpr record_name<double> dcc_Fvo{"ci.Fvo"};
inline constexpr record_name<double> dcc_Fvv{"ci.Fvv"};
inline constexpr record_name<double> dcc_ec{"ci.ec"};
inline constexpr record_name<double> dcc_eo{"ci.eo"};
inline constexpr record_name<double> dcc_ev{"ci.ev"};
inline constexpr record_name<double> dcc_Rnnno{"ci.Rnnno"};
inline constexpr record_name<double> dcc_Rnnnv{"ci.Rnnnv"};
inline constexpr record_name<double> dcc_Rnnoo{"ci.Rnnoo"};
inline constexpr record_name<double> dcc_Rnono{"ci.Rnono"};
inline constexpr record_name<double> dcc_Rnvno{"ci.Rnvno"};
inline constexpr record_name<double> dcc_Rnvnv{"ci.Rnvnv"};
inline constexpr record_name<double> dcc_Rnooo{"ci.Rnooo"};
inline constexpr record_name<double> dcc_Rnvoo{"ci.Rnvoo"};
inline constexpr record_name<double> dcc_Rnovo{"ci.Rnovo"};
inline constexpr record_name<double> dcc_Rnvvo{"ci.Rnvvo"};
inline constexpr record_name<double> dcc_Rnvvv{"ci.Rnvvv"};
inline constexpr record_name<double> dcc_Roooo{"ci.Roooo"};
inline constexpr record_name<double> dcc_Rvooo{"ci.Rvooo"};
inline constexpr record_name<double> dcc_Rvvoo{"ci.Rvvoo"};
inline constexpr record_name<double> dcc_Rvovo{"ci.Rvovo"};
inline constexpr record_name<double> dcc_Rvvvo{"ci.Rvvvo"};
inline constexpr record_name<double> dcc_Rvvvv{"ci.Rvvvv"};
// The density-fitted transformation of the same family: the half-transformed
// three-index records (P|mu i) and (P|mu a) of the occupied and virtual
// columns (per process), the metric-multiplied K-row slices B(K|j i),
// B(K|a i) (dealt over i) and B(K|b a) (dealt over a), and the fit-metric
// record of two packed K x K blocks, the inverse metric and its symmetric
// square root (master).
inline constexpr record_name<mixed_layout> dcc_Rmno{"ci.Rmno"};
inline constexpr record_name<mixed_layout> dcc_Rmnv{"ci.Rmnv"};
inline constexpr record_name<double> dcc_Rmoo{"ci.Rmoo"};
inline constexpr record_name<double> dcc_Rmvo{"ci.Rmvo"};
inline constexpr record_name<double> dcc_Rmvv{"ci.Rmvv"};
inline constexpr record_name<double> dcc_VMM{"ci.VMM"};

// Orbital steps of the optimised virtual space (master): the rotation
// gradient, the step, the inverse diagonal of the Hessian, the trial vectors
// and their Hessian products (33 vectors each), the reduced matrix and the
// reduced right-hand side of the subspace solver.
inline constexpr record_name<double> Guv{"Guv"};
inline constexpr record_name<double> Xuv{"Xuv"};
inline constexpr record_name<double> Auv{"Auv"};
inline constexpr record_name<double> X1uv{"X1uv"};
inline constexpr record_name<double> Y1uv{"Y1uv"};
inline constexpr record_name<double> ociXY{"ociXY"};
inline constexpr record_name<double> ociXG{"ociXG"};
// The master's records of one optimised-virtual-space cycle: the gradient
// intermediate (orbital p the vector Y[p][.]), the first-order orbitals of
// a trial rotation and the intermediate's change along them, the packed
// correlation density over the orbitals (the SCF density records stay) and
// the occupied orbitals next to the unit vectors for half-transformations.
inline constexpr record_name<double> Ynop{"Ynop"};
inline constexpr record_name<double> C1p{"C1p"};
inline constexpr record_name<double> Y1p{"Y1p"};
inline constexpr record_name<double> ovos_D{"ovos.D"};
inline constexpr record_name<double> ovos_Cw{"ovos.Cw"};

// The response part of closed-shell CI doubles (with "Ynop", its
// Lagrangian): the reference density and the energy-weighted density in
// the orbital basis the response solver writes, the normalised amplitudes,
// the oooo, vovo and vvoo two-particle density blocks (dealt as the
// amplitudes) and the vovo and vvoo blocks with two indices in the atomic
// basis.
inline constexpr record_name<double> D0p{"D0p"};
inline constexpr record_name<double> Woop{"Woop"};
inline constexpr record_name<double> Svovopq{"Svovopq"};
inline constexpr record_name<double> Poooopq{"Poooopq"};
inline constexpr record_name<double> Pvovopq{"Pvovopq"};
inline constexpr record_name<double> Pvvoopq{"Pvvoopq"};
inline constexpr record_name<double> Pnonopq{"Pnonopq"};
inline constexpr record_name<double> Pnnoopq{"Pnnoopq"};
// The vvvv counterparts of the optimised-virtual-space CI doubles, dealt
// over a correlated virtual orbital: first- and second-index integrals
// with that index virtual, and the vvvv two-particle density block.
inline constexpr record_name<double> Rnnnvp{"Rnnnvp"};
inline constexpr record_name<double> Rnvnvpq{"Rnvnvpq"};
inline constexpr record_name<double> Rnnvvpq{"Rnnvvpq"};
inline constexpr record_name<double> Pvvvvpq{"Pvvvvpq"};

// The in-core correlated family (one process): Fock and dipole blocks over
// the active occupied (o) and virtual (v) orbitals, the two-electron blocks
// <pq|rs>, the density blocks (derivatives of the energy by the block of the
// same letters), amplitudes, second vectors, the virtual overlap and the
// blocks of a zeroth-order operator. The letters after "ci_" name the index
// blocks from the fastest to the slowest; arrays are row-major.
inline constexpr record_name<double> ci_Foo{"ci_Foo"};
inline constexpr record_name<double> ci_Fvo{"ci_Fvo"};
inline constexpr record_name<double> ci_Fvv{"ci_Fvv"};
inline constexpr record_name<double> ci_Roooo{"ci_Roooo"};
inline constexpr record_name<double> ci_Rvooo{"ci_Rvooo"};
inline constexpr record_name<double> ci_Rvovo{"ci_Rvovo"};
inline constexpr record_name<double> ci_Rvvoo{"ci_Rvvoo"};
inline constexpr record_name<double> ci_Rvvvo{"ci_Rvvvo"};
inline constexpr record_name<double> ci_Rvvvv{"ci_Rvvvv"};
inline constexpr record_name<double> ci_Doo{"ci_Doo"};
inline constexpr record_name<double> ci_Dvo{"ci_Dvo"};
inline constexpr record_name<double> ci_Dvv{"ci_Dvv"};
inline constexpr record_name<double> ci_Poooo{"ci_Poooo"};
inline constexpr record_name<double> ci_Pvooo{"ci_Pvooo"};
inline constexpr record_name<double> ci_Pvovo{"ci_Pvovo"};
inline constexpr record_name<double> ci_Pvvoo{"ci_Pvvoo"};
inline constexpr record_name<double> ci_Pvvvo{"ci_Pvvvo"};
inline constexpr record_name<double> ci_Pvvvv{"ci_Pvvvv"};
inline constexpr record_name<double> ci_Tvo{"ci_Tvo"};
inline constexpr record_name<double> ci_Tvvoo{"ci_Tvvoo"};
inline constexpr record_name<double> ci_Yvo{"ci_Yvo"};
// Left vectors of the spin-orbital family.
inline constexpr record_name<double> ci_Zvo{"ci_Zvo"};
inline constexpr record_name<double> ci_Zvvoo{"ci_Zvvoo"};
// Trial and sigma vectors of the spin-orbital CISDT states.
inline constexpr record_name<double> so_ci_TN{"ci_TN"};
inline constexpr record_name<double> so_ci_GN{"ci_GN"};
// The spin-orbital blocks builder: first-index transformed integrals
// (i mu|nu lambda) of the non-core alpha and beta orbitals.
inline constexpr record_name<double> ci_Rnnna{"ci_Rnnna"};
inline constexpr record_name<double> ci_Rnnnb{"ci_Rnnnb"};
inline constexpr record_name<double> ci_Yvvoo{"ci_Yvvoo"};
inline constexpr record_name<double> ci_Svv{"ci_Svv"};
inline constexpr record_name<double> ci_Voo{"ci_Voo"};
inline constexpr record_name<double> ci_Vvv{"ci_Vvv"};
// Derivatives by the blocks of a zeroth-order operator.
inline constexpr record_name<double> ci_Xoo{"ci_Xoo"};
inline constexpr record_name<double> ci_Xvv{"ci_Xvv"};
// Fourth order with rotated virtual orbitals: their orbital energies (the
// first Nv of Nbasis doubles), and the driver's copies of the orbitals and
// orbital energies that it rotates (the caller's records stay as they are).
inline constexpr record_name<double> pt_ev{"pt_ev"};
inline constexpr record_name<double> pt_Ca{"pt_Ca"};
inline constexpr record_name<double> pt_ea{"pt_ea"};
// Scaled copies of the ov Fock block and the two-electron blocks while the
// in-core dispatcher runs with an integral scale.
inline constexpr record_name<double> sFvo{"sFvo"};
inline constexpr record_name<double> sRoooo{"sRoooo"};
inline constexpr record_name<double> sRvooo{"sRvooo"};
inline constexpr record_name<double> sRvovo{"sRvovo"};
inline constexpr record_name<double> sRvvoo{"sRvvoo"};
inline constexpr record_name<double> sRvvvo{"sRvvvo"};
inline constexpr record_name<double> sRvvvv{"sRvvvv"};
// In-core integral preparation (with ci_Rnnno, the first-index transformed
// integrals): the active coefficients (Nbasis x Nact), the pair blocks
// (t mu|nu u) and their packed companion (t u|nu lambda).
inline constexpr record_name<double> ci_Cno_tmp{"ci_Cno_tmp"};
inline constexpr record_name<double> ci_Rnono{"ci_Rnono"};
inline constexpr record_name<double> ci_Rnnoo_tmp{"ci_Rnnoo_tmp"};
// In-core words on localised orbitals: the orbitals with their occupied and
// virtual columns Boys-localised, and the two rotations.
inline constexpr record_name<double> loc_Cno{"loc_Cno"};
inline constexpr record_name<double> loc_Coo{"loc_Coo"};
inline constexpr record_name<double> loc_Cvv{"loc_Cvv"};
// Local MP2: the complement projector B = 1 - C_occ (S C_occ)^T (column mu
// the projected basis function mu), B^T S B and B^T F B (packed).
inline constexpr record_name<double> loc_Bmm{"loc_Bmm"};
inline constexpr record_name<double> loc_Smm{"loc_Smm"};
inline constexpr record_name<double> loc_Fmm{"loc_Fmm"};

} // namespace talvero::rec

namespace talvero::rec {

// Closed-shell distributed family: amplitudes (T), residuals (G), first-order
// and normalised amplitudes (Z), right-hand sides (Y), work records (A, B, Q)
// and the DIIS histories of the amplitude solvers. Doubles records are
// (v, v, o, o) dealt over the last occupied index, singles and the oo, vv, vo
// work matrices replicated; "ci.Tnnoo"/"ci.Gnnoo" hold AO-basis pair blocks.
inline constexpr record_name<double> dcc_Tvvoo{"ci.Tvvoo"};
inline constexpr record_name<double> dcc_Gvvoo{"ci.Gvvoo"};
inline constexpr record_name<double> dcc_Zvvoo{"ci.Zvvoo"};
inline constexpr record_name<double> dcc_Yvvoo{"ci.Yvvoo"};
inline constexpr record_name<double> dcc_Avvoo{"ci.Avvoo"};
inline constexpr record_name<double> dcc_Bvvoo{"ci.Bvvoo"};
inline constexpr record_name<double> dcc_Tnnoo{"ci.Tnnoo"};
inline constexpr record_name<double> dcc_Gnnoo{"ci.Gnnoo"};
inline constexpr record_name<double> dcc_Tvo{"ci.Tvo"};
inline constexpr record_name<double> dcc_Gvo{"ci.Gvo"};
inline constexpr record_name<double> dcc_Zvo{"ci.Zvo"};
inline constexpr record_name<double> dcc_Yvo{"ci.Yvo"};
// The shifted amplitudes T + hU of the excited-state density.
inline constexpr record_name<double> dcc_Svo{"ci.Svo"};
inline constexpr record_name<double> dcc_Svvoo{"ci.Svvoo"};
inline constexpr record_name<double> dcc_Qoo{"ci.Qoo"};
inline constexpr record_name<double> dcc_Qvv{"ci.Qvv"};
inline constexpr record_name<double> dcc_Qvo{"ci.Qvo"};
inline constexpr record_name<double> dcc_Qoooo{"ci.Qoooo"};
inline constexpr record_name<double> dcc_Qvooo{"ci.Qvooo"};
inline constexpr record_name<double> dcc_Qvvoo{"ci.Qvvoo"};
inline constexpr record_name<double> dcc_T2K{"ci.T2K"};
inline constexpr record_name<double> dcc_G2K{"ci.G2K"};
inline constexpr record_name<double> dcc_T1K{"ci.T1K"};
inline constexpr record_name<double> dcc_G1K{"ci.G1K"};

} // namespace talvero::rec

namespace talvero::rec {

// Closed-shell distributed family, the dispatcher's further records: one-
// particle density blocks (replicated, "ci.do"/"ci.dv" their diagonals), the
// triples response blocks (P), excited-state vectors (U, V; "ci.U0" and
// "ci.U1" one slot per state), the orbital-response and Lagrangian records
// (n x n replicated), the AO pair records of the first-order equations and
// of the excited states, and the work records of the MP3 and MP4 solvers
// (second- and third-order, quadruples, triples, quadruples-response and
// renormalisation doubles).
inline constexpr record_name<double> dcc_Doo{"ci.Doo"};
inline constexpr record_name<double> dcc_Dvo{"ci.Dvo"};
inline constexpr record_name<double> dcc_Dvv{"ci.Dvv"};
inline constexpr record_name<double> dcc_do{"ci.do"};
inline constexpr record_name<double> dcc_dv{"ci.dv"};
inline constexpr record_name<double> dcc_Pvvoo{"ci.Pvvoo"};
inline constexpr record_name<double> dcc_Pvooo{"ci.Pvooo"};
inline constexpr record_name<double> dcc_Pvvvo{"ci.Pvvvo"};
inline constexpr record_name<double> dcc_Znnoo{"ci.Znnoo"};
inline constexpr record_name<double> dcc_Ynnoo{"ci.Ynnoo"};
inline constexpr record_name<double> dcc_T1nnoo{"ci.T1nnoo"};
inline constexpr record_name<double> dcc_G1nnoo{"ci.G1nnoo"};
inline constexpr record_name<double> dcc_Z1nnoo{"ci.Z1nnoo"};
inline constexpr record_name<double> dcc_Y1nnoo{"ci.Y1nnoo"};
inline constexpr record_name<double> dcc_Uvo{"ci.Uvo"};
inline constexpr record_name<double> dcc_Uvvoo{"ci.Uvvoo"};
// Ionised states: one-hole vectors (o, replicated) and two-hole-one-particle
// vectors (v, o, o dealt over the second hole) of the trial, sigma and
// residual sets.
inline constexpr record_name<double> dcc_Xo{"ci.Xo"};
inline constexpr record_name<double> dcc_Yo{"ci.Yo"};
inline constexpr record_name<double> dcc_Go{"ci.Go"};
inline constexpr record_name<double> dcc_Xvoo{"ci.Xvoo"};
inline constexpr record_name<double> dcc_Yvoo{"ci.Yvoo"};
inline constexpr record_name<double> dcc_Gvoo{"ci.Gvoo"};
// The CCSD ionised states as excitations into one more virtual orbital that
// has no integrals (index class x: the v virtuals, then the detached
// orbital): the blocks and amplitudes with that orbital added as zeros, the
// trial vector and its image, and the work records of the excited-state
// assembler on that set.
inline constexpr record_name<double> dcc_ex{"ci.ex"};
inline constexpr record_name<double> dcc_Fxo{"ci.Fxo"};
inline constexpr record_name<double> dcc_Rxooo{"ci.Rxooo"};
inline constexpr record_name<double> dcc_Rxxoo{"ci.Rxxoo"};
inline constexpr record_name<double> dcc_Rxoxo{"ci.Rxoxo"};
inline constexpr record_name<double> dcc_Rxxxo{"ci.Rxxxo"};
inline constexpr record_name<double> dcc_Txo{"ci.Txo"};
inline constexpr record_name<double> dcc_Txxoo{"ci.Txxoo"};
inline constexpr record_name<double> dcc_Uxo{"ci.Uxo"};
inline constexpr record_name<double> dcc_Uxxoo{"ci.Uxxoo"};
inline constexpr record_name<double> dcc_Gxo{"ci.Gxo"};
inline constexpr record_name<double> dcc_Gxxoo{"ci.Gxxoo"};
inline constexpr record_name<double> dcc_Xoo{"ci.Xoo"};
inline constexpr record_name<double> dcc_Qxx{"ci.Qxx"};
inline constexpr record_name<double> dcc_Qxo{"ci.Qxo"};
inline constexpr record_name<double> dcc_Xoooo{"ci.Xoooo"};
inline constexpr record_name<double> dcc_Qxooo{"ci.Qxooo"};
inline constexpr record_name<double> dcc_Qxxoo{"ci.Qxxoo"};
inline constexpr record_name<double> dcc_Axxoo{"ci.Axxoo"};
// Fourth order with its own zeroth-order orbital energies: the packed
// density of the occupied orbitals and the reference Fock matrix plus the
// exchange-correlation matrix of that density (master only).
inline constexpr record_name<double> dcc_Dnno{"ci.Dnno"};
inline constexpr record_name<double> dcc_Fnno{"ci.Fnno"};
inline constexpr record_name<double> dcc_Vvo{"ci.Vvo"};
inline constexpr record_name<double> dcc_Vvvoo{"ci.Vvvoo"};
inline constexpr record_name<double> dcc_U0{"ci.U0"};
inline constexpr record_name<double> dcc_U1{"ci.U1"};
inline constexpr record_name<double> dcc_Wno{"ci.Wno"};
inline constexpr record_name<double> dcc_Wvo{"ci.Wvo"};
inline constexpr record_name<double> dcc_Xvo{"ci.Xvo"};
inline constexpr record_name<double> dcc_D0nn{"ci.D0nn"};
inline constexpr record_name<double> dcc_D1nn{"ci.D1nn"};
inline constexpr record_name<double> dcc_F1nn{"ci.F1nn"};
// Work vectors of the orbital-response conjugate gradient (master only):
// direction, operator times direction, residual.
inline constexpr record_name<double> dcc_tmp_Zvo{"tmp.Zvo"};
inline constexpr record_name<double> dcc_Jnn{"ci.Jnn"};
inline constexpr record_name<double> dcc_T22{"ci.T22"};
inline constexpr record_name<double> dcc_T23{"ci.T23"};
inline constexpr record_name<double> dcc_X23{"ci.X23"};
inline constexpr record_name<double> dcc_Y23{"ci.Y23"};
inline constexpr record_name<double> dcc_U23{"ci.U23"};
inline constexpr record_name<double> dcc_Q23{"ci.Q23"};

// The transformation drivers of the dual-basis and local methods: Fock
// blocks and orbital energies of all virtuals (u) and of the molecule's
// occupied (O) and virtual (V) sets, and their integral records.
inline constexpr record_name<double> dcc_Fnu{"ci.Fnu"};
inline constexpr record_name<double> dcc_Fuu{"ci.Fuu"};
inline constexpr record_name<double> dcc_eu{"ci.eu"};
inline constexpr record_name<double> dcc_Rnuoo{"ci.Rnuoo"};
inline constexpr record_name<double> dcc_Ruuoo{"ci.Ruuoo"};
// The dual-basis method: occupied plus partitioned virtual orbitals, and the
// amplitudes and residuals over all virtuals.
inline constexpr record_name<double> dcc_Cno{"ci.Cno"};
inline constexpr record_name<double> dcc_Tuuoo{"ci.Tuuoo"};
inline constexpr record_name<double> dcc_Guuoo{"ci.Guuoo"};
inline constexpr record_name<double> dcc_FnO{"ci.FnO"};
inline constexpr record_name<double> dcc_FnV{"ci.FnV"};
inline constexpr record_name<double> dcc_FOO{"ci.FOO"};
inline constexpr record_name<double> dcc_FVV{"ci.FVV"};
inline constexpr record_name<double> dcc_RnnnO{"ci.RnnnO"};
inline constexpr record_name<double> dcc_RnnOO{"ci.RnnOO"};
inline constexpr record_name<double> dcc_RnVOO{"ci.RnVOO"};
inline constexpr record_name<double> dcc_RVVOO{"ci.RVVOO"};
// The local-correlation drivers: the localised orbitals (columns from the
// first active occupied one), the molecule's amplitudes and residuals
// (RVVOO-shaped), the occupied-orbital and pair domains of virtual orbitals
// (32-bit integers, master only: counts, then lists of v slots; the pair
// domains in the layout of dcc_mask_pair_domains) and the work records of
// the local MP2 conjugate gradient.
inline constexpr record_name<double> dcc_Cno_loc{"ci.Cno_loc"};
inline constexpr record_name<double> dcc_TVVOO{"ci.TVVOO"};
inline constexpr record_name<double> dcc_GVVOO{"ci.GVVOO"};
// Multipliers of the embedded CCD+MP2 energy and its derivatives by the
// occupied and virtual Fock blocks (the finite-difference check).
inline constexpr record_name<double> dcc_ZVVOO{"ci.ZVVOO"};
inline constexpr record_name<double> dcc_DOO{"ci.DOO"};
inline constexpr record_name<double> dcc_DVV{"ci.DVV"};
inline constexpr record_name<int> dcc_Kvo{"ci.Kvo"};
inline constexpr record_name<int> dcc_Kvoo{"ci.Kvoo"};
inline constexpr record_name<double> dcc_Gvvoo_tmp{"ci.Gvvoo_tmp"};
inline constexpr record_name<double> dcc_Xvvoo_tmp{"ci.Xvvoo_tmp"};
inline constexpr record_name<double> dcc_Yvvoo_tmp{"ci.Yvvoo_tmp"};
inline constexpr record_name<double> dcc_Zvvoo_tmp{"ci.Zvvoo_tmp"};
// Gradients of the local words: the fragment's copies of the molecule's
// integral blocks (then their density blocks); the localisation weights of
// the dipole matrices are "Wxyz" (scf record names).
inline constexpr record_name<double> dcc_Roooo_frag{"ci.Roooo_frag"};
inline constexpr record_name<double> dcc_Rvvoo_frag{"ci.Rvvoo_frag"};
inline constexpr record_name<double> dcc_Rvovo_frag{"ci.Rvovo_frag"};
inline constexpr record_name<double> dcc_Rvvvv_frag{"ci.Rvvvv_frag"};
// The amplitude listing of the local words: the overlaps <canonical | local>
// of the active occupied and of the virtual orbitals, the amplitudes
// carried to the canonical orbitals and a work record of their shape.
inline constexpr record_name<double> dcc_Coo_can{"ci.Coo_can"};
inline constexpr record_name<double> dcc_Cvv_can{"ci.Cvv_can"};
inline constexpr record_name<double> dcc_TVVOO_can{"ci.TVVOO_can"};
inline constexpr record_name<double> dcc_XVVOO_can{"ci.XVVOO_can"};
// The step of the local solvers in the eigenbasis of their Fock blocks:
// the occupied and virtual eigenvectors and eigenvalues and two work
// records of the doubles' shape.
inline constexpr record_name<double> dcc_Uoo_fock{"ci.Uoo_fock"};
inline constexpr record_name<double> dcc_Uvv_fock{"ci.Uvv_fock"};
inline constexpr record_name<double> dcc_eo_fock{"ci.eo_fock"};
inline constexpr record_name<double> dcc_ev_fock{"ci.ev_fock"};
inline constexpr record_name<double> dcc_XVVOO_fock{"ci.XVVOO_fock"};
inline constexpr record_name<double> dcc_YVVOO_fock{"ci.YVVOO_fock"};
inline constexpr record_name<double> dcc_ZVVOO_fock{"ci.ZVVOO_fock"};
// The pair variant of local MP2 and local CCD: the occupied and virtual
// localisation rotations, the nine moments of each localised occupied
// orbital (x, y, z, xx, yy, zz, xy, xz, yz), the pair energies and the
// response tensors of the localised occupied orbitals (master only).
inline constexpr record_name<double> dcc_Coo_loc{"ci.Coo_loc"};
inline constexpr record_name<double> dcc_Cvv_loc{"ci.Cvv_loc"};
inline constexpr record_name<double> dcc_xo_loc{"ci.xo_loc"};
inline constexpr record_name<double> dcc_Eoo{"ci.Eoo"};
inline constexpr record_name<double> dcc_A_o{"A_o"};

} // namespace talvero::rec

namespace talvero::rec {

// The spin-blocked correlated family (unrestricted references): Fock
// blocks, orbital energies and density diagonals of each spin, the
// half-transformed and MO integral records ("aa"/"bb" antisymmetrised,
// "ab"/"ba" plain), the density records of the triples words (P), the
// AO-pair records of the stored-ladder route, amplitudes, response
// amplitudes, one-particle densities and the orbital-response work. The
// letters name the index classes (n AO, o occupied, v virtual), then the
// spins; layouts and creation in correlation/spin_blocked/record_set.hpp.
inline constexpr record_name<double> sb_Fnoa{"ci.Fnoa"};
inline constexpr record_name<double> sb_Fnob{"ci.Fnob"};
inline constexpr record_name<double> sb_Fnva{"ci.Fnva"};
inline constexpr record_name<double> sb_Fnvb{"ci.Fnvb"};
inline constexpr record_name<double> sb_Fooa{"ci.Fooa"};
inline constexpr record_name<double> sb_Foob{"ci.Foob"};
inline constexpr record_name<double> sb_Fvoa{"ci.Fvoa"};
inline constexpr record_name<double> sb_Fvob{"ci.Fvob"};
inline constexpr record_name<double> sb_Fvva{"ci.Fvva"};
inline constexpr record_name<double> sb_Fvvb{"ci.Fvvb"};
inline constexpr record_name<double> sb_eoa{"ci.eoa"};
inline constexpr record_name<double> sb_eob{"ci.eob"};
inline constexpr record_name<double> sb_eva{"ci.eva"};
inline constexpr record_name<double> sb_evb{"ci.evb"};
inline constexpr record_name<double> sb_doa{"ci.doa"};
inline constexpr record_name<double> sb_dob{"ci.dob"};
inline constexpr record_name<double> sb_dva{"ci.dva"};
inline constexpr record_name<double> sb_dvb{"ci.dvb"};
inline constexpr record_name<double> sb_Rnnnoa{"ci.Rnnnoa"};
inline constexpr record_name<double> sb_Rnnnob{"ci.Rnnnob"};
inline constexpr record_name<double> sb_Rnonoa{"ci.Rnonoa"};
inline constexpr record_name<double> sb_Rnonob{"ci.Rnonob"};
inline constexpr record_name<double> sb_Rnvnoa{"ci.Rnvnoa"};
inline constexpr record_name<double> sb_Rnvnob{"ci.Rnvnob"};
inline constexpr record_name<double> sb_Rnoooaa{"ci.Rnoooaa"};
inline constexpr record_name<double> sb_Rnooobb{"ci.Rnooobb"};
inline constexpr record_name<double> sb_Rnoooab{"ci.Rnoooab"};
inline constexpr record_name<double> sb_Rnoooba{"ci.Rnoooba"};
inline constexpr record_name<double> sb_Rnvooaa{"ci.Rnvooaa"};
inline constexpr record_name<double> sb_Rnvoobb{"ci.Rnvoobb"};
inline constexpr record_name<double> sb_Rnvooab{"ci.Rnvooab"};
inline constexpr record_name<double> sb_Rnovoaa{"ci.Rnovoaa"};
inline constexpr record_name<double> sb_Rnovobb{"ci.Rnovobb"};
inline constexpr record_name<double> sb_Rnovoab{"ci.Rnovoab"};
inline constexpr record_name<double> sb_Rnovoba{"ci.Rnovoba"};
inline constexpr record_name<double> sb_Rnvvoaa{"ci.Rnvvoaa"};
inline constexpr record_name<double> sb_Rnvvobb{"ci.Rnvvobb"};
inline constexpr record_name<double> sb_Rnvvoab{"ci.Rnvvoab"};
inline constexpr record_name<double> sb_Rnvvoba{"ci.Rnvvoba"};
inline constexpr record_name<double> sb_Rooooaa{"ci.Rooooaa"};
inline constexpr record_name<double> sb_Roooobb{"ci.Roooobb"};
inline constexpr record_name<double> sb_Rooooab{"ci.Rooooab"};
inline constexpr record_name<double> sb_Rvoooaa{"ci.Rvoooaa"};
inline constexpr record_name<double> sb_Rvooobb{"ci.Rvooobb"};
inline constexpr record_name<double> sb_Rvoooab{"ci.Rvoooab"};
inline constexpr record_name<double> sb_Rvoooba{"ci.Rvoooba"};
inline constexpr record_name<double> sb_Rvvooaa{"ci.Rvvooaa"};
inline constexpr record_name<double> sb_Rvvoobb{"ci.Rvvoobb"};
inline constexpr record_name<double> sb_Rvvooab{"ci.Rvvooab"};
inline constexpr record_name<double> sb_Rvvooba{"ci.Rvvooba"};
inline constexpr record_name<double> sb_Rvovoaa{"ci.Rvovoaa"};
inline constexpr record_name<double> sb_Rvovobb{"ci.Rvovobb"};
inline constexpr record_name<double> sb_Rvovoab{"ci.Rvovoab"};
inline constexpr record_name<double> sb_Rvovoba{"ci.Rvovoba"};
inline constexpr record_name<double> sb_Rvvvoaa{"ci.Rvvvoaa"};
inline constexpr record_name<double> sb_Rvvvobb{"ci.Rvvvobb"};
inline constexpr record_name<double> sb_Rvvvoab{"ci.Rvvvoab"};
inline constexpr record_name<double> sb_Rvvvoba{"ci.Rvvvoba"};
inline constexpr record_name<double> sb_Rnnnva{"ci.Rnnnva"};
inline constexpr record_name<double> sb_Rnnnvb{"ci.Rnnnvb"};
inline constexpr record_name<double> sb_Rnvnva{"ci.Rnvnva"};
inline constexpr record_name<double> sb_Rnvnvb{"ci.Rnvnvb"};
inline constexpr record_name<double> sb_Rnvvvaa{"ci.Rnvvvaa"};
inline constexpr record_name<double> sb_Rnvvvbb{"ci.Rnvvvbb"};
inline constexpr record_name<double> sb_Rnvvvab{"ci.Rnvvvab"};
inline constexpr record_name<double> sb_Rvvvvaa{"ci.Rvvvvaa"};
inline constexpr record_name<double> sb_Rvvvvbb{"ci.Rvvvvbb"};
inline constexpr record_name<double> sb_Rvvvvab{"ci.Rvvvvab"};
inline constexpr record_name<double> sb_Pvoooaa{"ci.Pvoooaa"};
inline constexpr record_name<double> sb_Pvooobb{"ci.Pvooobb"};
inline constexpr record_name<double> sb_Pvoooab{"ci.Pvoooab"};
inline constexpr record_name<double> sb_Pvoooba{"ci.Pvoooba"};
inline constexpr record_name<double> sb_Pvvooaa{"ci.Pvvooaa"};
inline constexpr record_name<double> sb_Pvvoobb{"ci.Pvvoobb"};
inline constexpr record_name<double> sb_Pvvooab{"ci.Pvvooab"};
inline constexpr record_name<double> sb_Pvvvoaa{"ci.Pvvvoaa"};
inline constexpr record_name<double> sb_Pvvvobb{"ci.Pvvvobb"};
inline constexpr record_name<double> sb_Pvvvoab{"ci.Pvvvoab"};
inline constexpr record_name<double> sb_Pvvvoba{"ci.Pvvvoba"};
inline constexpr record_name<double> sb_Tnnooaa{"ci.Tnnooaa"};
inline constexpr record_name<double> sb_Tnnoobb{"ci.Tnnoobb"};
inline constexpr record_name<double> sb_Tnnooab{"ci.Tnnooab"};
inline constexpr record_name<double> sb_Znnooaa{"ci.Znnooaa"};
inline constexpr record_name<double> sb_Znnoobb{"ci.Znnoobb"};
inline constexpr record_name<double> sb_Znnooab{"ci.Znnooab"};
inline constexpr record_name<double> sb_Gnnooaa{"ci.Gnnooaa"};
inline constexpr record_name<double> sb_Gnnoobb{"ci.Gnnoobb"};
inline constexpr record_name<double> sb_Gnnooab{"ci.Gnnooab"};
inline constexpr record_name<double> sb_Ynnooaa{"ci.Ynnooaa"};
inline constexpr record_name<double> sb_Ynnoobb{"ci.Ynnoobb"};
inline constexpr record_name<double> sb_Ynnooab{"ci.Ynnooab"};
inline constexpr record_name<double> sb_Tvoa{"ci.Tvoa"};
inline constexpr record_name<double> sb_Tvob{"ci.Tvob"};
inline constexpr record_name<double> sb_Tvvooaa{"ci.Tvvooaa"};
inline constexpr record_name<double> sb_Tvvoobb{"ci.Tvvoobb"};
inline constexpr record_name<double> sb_Tvvooab{"ci.Tvvooab"};
inline constexpr record_name<double> sb_Tvvooba{"ci.Tvvooba"};
inline constexpr record_name<double> sb_Zvoa{"ci.Zvoa"};
inline constexpr record_name<double> sb_Zvob{"ci.Zvob"};
inline constexpr record_name<double> sb_Zvvooaa{"ci.Zvvooaa"};
inline constexpr record_name<double> sb_Zvvoobb{"ci.Zvvoobb"};
inline constexpr record_name<double> sb_Zvvooab{"ci.Zvvooab"};
inline constexpr record_name<double> sb_Zvvooba{"ci.Zvvooba"};
inline constexpr record_name<double> sb_Dooa{"ci.Dooa"};
inline constexpr record_name<double> sb_Doob{"ci.Doob"};
inline constexpr record_name<double> sb_Dvoa{"ci.Dvoa"};
inline constexpr record_name<double> sb_Dvob{"ci.Dvob"};
inline constexpr record_name<double> sb_Dvva{"ci.Dvva"};
inline constexpr record_name<double> sb_Dvvb{"ci.Dvvb"};
inline constexpr record_name<double> sb_Wnoa{"ci.Wnoa"};
inline constexpr record_name<double> sb_Wnob{"ci.Wnob"};
inline constexpr record_name<double> sb_Wvoa{"ci.Wvoa"};
inline constexpr record_name<double> sb_Wvob{"ci.Wvob"};
inline constexpr record_name<double> sb_Xvoa{"ci.Xvoa"};
inline constexpr record_name<double> sb_Xvob{"ci.Xvob"};
inline constexpr record_name<double> sb_Wnna{"ci.Wnna"};
inline constexpr record_name<double> sb_Wnnb{"ci.Wnnb"};
inline constexpr record_name<double> sb_D0nna{"ci.D0nna"};
inline constexpr record_name<double> sb_D0nnb{"ci.D0nnb"};
inline constexpr record_name<double> sb_D1nna{"ci.D1nna"};
inline constexpr record_name<double> sb_D1nnb{"ci.D1nnb"};
inline constexpr record_name<double> sb_F1nna{"ci.F1nna"};
inline constexpr record_name<double> sb_F1nnb{"ci.F1nnb"};

} // namespace talvero::rec

namespace talvero::rec {

// Work records of the spin-blocked amplitude solvers: the intermediates of
// the residual builders, the residuals and the five-slot DIIS histories of
// the doubles amplitudes and residuals.
inline constexpr record_name<double> sb_Qooooaa{"ci.Qooooaa"};
inline constexpr record_name<double> sb_Qoooobb{"ci.Qoooobb"};
inline constexpr record_name<double> sb_Qooooab{"ci.Qooooab"};
inline constexpr record_name<double> sb_Qvovoaaaa{"ci.Qvovoaaaa"};
inline constexpr record_name<double> sb_Qvovobbbb{"ci.Qvovobbbb"};
inline constexpr record_name<double> sb_Qvovoaabb{"ci.Qvovoaabb"};
inline constexpr record_name<double> sb_Qvovobbaa{"ci.Qvovobbaa"};
inline constexpr record_name<double> sb_Qvovoabab{"ci.Qvovoabab"};
inline constexpr record_name<double> sb_Qvovobaba{"ci.Qvovobaba"};
inline constexpr record_name<double> sb_Qooa{"ci.Qooa"};
inline constexpr record_name<double> sb_Qoob{"ci.Qoob"};
inline constexpr record_name<double> sb_Qvva{"ci.Qvva"};
inline constexpr record_name<double> sb_Qvvb{"ci.Qvvb"};
inline constexpr record_name<double> sb_Gvvooaa{"ci.Gvvooaa"};
inline constexpr record_name<double> sb_Gvvoobb{"ci.Gvvoobb"};
inline constexpr record_name<double> sb_Gvvooab{"ci.Gvvooab"};
inline constexpr record_name<double> sb_T2aa{"ci.T2aa"};
inline constexpr record_name<double> sb_T2bb{"ci.T2bb"};
inline constexpr record_name<double> sb_T2ab{"ci.T2ab"};
inline constexpr record_name<double> sb_G2aa{"ci.G2aa"};
inline constexpr record_name<double> sb_G2bb{"ci.G2bb"};
inline constexpr record_name<double> sb_G2ab{"ci.G2ab"};

} // namespace talvero::rec

namespace talvero::rec {

// Singles residuals and the five-slot singles DIIS histories of the
// spin-blocked singles-and-doubles solvers.
inline constexpr record_name<double> sb_Gvoa{"ci.Gvoa"};
inline constexpr record_name<double> sb_Gvob{"ci.Gvob"};
inline constexpr record_name<double> sb_T1a{"ci.T1a"};
inline constexpr record_name<double> sb_T1b{"ci.T1b"};
inline constexpr record_name<double> sb_G1a{"ci.G1a"};
inline constexpr record_name<double> sb_G1b{"ci.G1b"};

} // namespace talvero::rec

namespace talvero::rec {

// Work records of the spin-blocked CCSD residual: T2 minus the products of
// the singles, the vooo intermediates and the virtual-occupied ones.
inline constexpr record_name<double> sb_Avvooaa{"ci.Avvooaa"};
inline constexpr record_name<double> sb_Avvoobb{"ci.Avvoobb"};
inline constexpr record_name<double> sb_Avvooab{"ci.Avvooab"};
inline constexpr record_name<double> sb_Avvooba{"ci.Avvooba"};
inline constexpr record_name<double> sb_Qvoooaa{"ci.Qvoooaa"};
inline constexpr record_name<double> sb_Qvooobb{"ci.Qvooobb"};
inline constexpr record_name<double> sb_Qvoooab{"ci.Qvoooab"};
inline constexpr record_name<double> sb_Qvoooba{"ci.Qvoooba"};
inline constexpr record_name<double> sb_Qvoa{"ci.Qvoa"};
inline constexpr record_name<double> sb_Qvob{"ci.Qvob"};

// The unrestricted spin-orbital family (one process): Fock, two-electron,
// amplitude and density blocks over the active occupied (o) and virtual (v)
// orbitals of each spin. The letters after "ci_" and the kind letter name the
// index classes fastest first; the suffix gives the spin of both indices of
// a two-index block, or of electron 1 (indices 1 and 3) and electron 2
// (indices 2 and 4) of a four-index block. Same-spin integral blocks hold
// <pq||rs>, mixed-spin ones <pq|rs>.
inline constexpr record_name<double> ci_Fooa{"ci_Fooa"};
inline constexpr record_name<double> ci_Foob{"ci_Foob"};
inline constexpr record_name<double> ci_Fvoa{"ci_Fvoa"};
inline constexpr record_name<double> ci_Fvob{"ci_Fvob"};
inline constexpr record_name<double> ci_Fvva{"ci_Fvva"};
inline constexpr record_name<double> ci_Fvvb{"ci_Fvvb"};
inline constexpr record_name<double> ci_Rooooaa{"ci_Rooooaa"};
inline constexpr record_name<double> ci_Rooooba{"ci_Rooooba"};
inline constexpr record_name<double> ci_Roooobb{"ci_Roooobb"};
inline constexpr record_name<double> ci_Rooooab{"ci_Rooooab"};
inline constexpr record_name<double> ci_Rvoooaa{"ci_Rvoooaa"};
inline constexpr record_name<double> ci_Rvoooba{"ci_Rvoooba"};
inline constexpr record_name<double> ci_Rvooobb{"ci_Rvooobb"};
inline constexpr record_name<double> ci_Rvoooab{"ci_Rvoooab"};
inline constexpr record_name<double> ci_Rvvooaa{"ci_Rvvooaa"};
inline constexpr record_name<double> ci_Rvvooba{"ci_Rvvooba"};
inline constexpr record_name<double> ci_Rvvoobb{"ci_Rvvoobb"};
inline constexpr record_name<double> ci_Rvvooab{"ci_Rvvooab"};
inline constexpr record_name<double> ci_Rvovoaa{"ci_Rvovoaa"};
inline constexpr record_name<double> ci_Rvovoba{"ci_Rvovoba"};
inline constexpr record_name<double> ci_Rvovobb{"ci_Rvovobb"};
inline constexpr record_name<double> ci_Rvovoab{"ci_Rvovoab"};
inline constexpr record_name<double> ci_Rvvvoaa{"ci_Rvvvoaa"};
inline constexpr record_name<double> ci_Rvvvoba{"ci_Rvvvoba"};
inline constexpr record_name<double> ci_Rvvvobb{"ci_Rvvvobb"};
inline constexpr record_name<double> ci_Rvvvoab{"ci_Rvvvoab"};
inline constexpr record_name<double> ci_Rvvvvaa{"ci_Rvvvvaa"};
inline constexpr record_name<double> ci_Rvvvvba{"ci_Rvvvvba"};
inline constexpr record_name<double> ci_Rvvvvbb{"ci_Rvvvvbb"};
inline constexpr record_name<double> ci_Rvvvvab{"ci_Rvvvvab"};
inline constexpr record_name<double> ci_Tvoa{"ci_Tvoa"};
inline constexpr record_name<double> ci_Tvob{"ci_Tvob"};
inline constexpr record_name<double> ci_Tvvooaa{"ci_Tvvooaa"};
inline constexpr record_name<double> ci_Tvvoobb{"ci_Tvvoobb"};
inline constexpr record_name<double> ci_Tvvooab{"ci_Tvvooab"};
inline constexpr record_name<double> ci_Dooa{"ci_Dooa"};
inline constexpr record_name<double> ci_Doob{"ci_Doob"};
inline constexpr record_name<double> ci_Dvoa{"ci_Dvoa"};
inline constexpr record_name<double> ci_Dvob{"ci_Dvob"};
inline constexpr record_name<double> ci_Dvva{"ci_Dvva"};
inline constexpr record_name<double> ci_Dvvb{"ci_Dvvb"};
inline constexpr record_name<double> ci_Pooooaa{"ci_Pooooaa"};
inline constexpr record_name<double> ci_Poooobb{"ci_Poooobb"};
inline constexpr record_name<double> ci_Pooooab{"ci_Pooooab"};
inline constexpr record_name<double> ci_Pvoooaa{"ci_Pvoooaa"};
inline constexpr record_name<double> ci_Pvooobb{"ci_Pvooobb"};
inline constexpr record_name<double> ci_Pvoooab{"ci_Pvoooab"};
inline constexpr record_name<double> ci_Pvoooba{"ci_Pvoooba"};
inline constexpr record_name<double> ci_Pvvooaa{"ci_Pvvooaa"};
inline constexpr record_name<double> ci_Pvvoobb{"ci_Pvvoobb"};
inline constexpr record_name<double> ci_Pvvooab{"ci_Pvvooab"};
inline constexpr record_name<double> ci_Pvovoaa{"ci_Pvovoaa"};
inline constexpr record_name<double> ci_Pvovobb{"ci_Pvovobb"};
inline constexpr record_name<double> ci_Pvovoab{"ci_Pvovoab"};
inline constexpr record_name<double> ci_Pvovoba{"ci_Pvovoba"};
inline constexpr record_name<double> ci_Pvvvoaa{"ci_Pvvvoaa"};
inline constexpr record_name<double> ci_Pvvvobb{"ci_Pvvvobb"};
inline constexpr record_name<double> ci_Pvvvoab{"ci_Pvvvoab"};
inline constexpr record_name<double> ci_Pvvvoba{"ci_Pvvvoba"};
inline constexpr record_name<double> ci_Pvvvvaa{"ci_Pvvvvaa"};
inline constexpr record_name<double> ci_Pvvvvbb{"ci_Pvvvvbb"};
inline constexpr record_name<double> ci_Pvvvvab{"ci_Pvvvvab"};
// Integral transformation of the family: (i mu|nu lambda) of the active
// alpha (p) and beta (q) orbitals, then (i mu|nu j) blocks by the spins of
// j and i ("ci_Rnqnp": j beta, i alpha).
inline constexpr record_name<double> ci_Rnnnp{"ci_Rnnnp"};
inline constexpr record_name<double> ci_Rnnnq{"ci_Rnnnq"};
inline constexpr record_name<double> ci_Rnpnp{"ci_Rnpnp"};
inline constexpr record_name<double> ci_Rnqnp{"ci_Rnqnp"};
inline constexpr record_name<double> ci_Rnqnq{"ci_Rnqnq"};
inline constexpr record_name<double> ci_Rnpnq{"ci_Rnpnq"};

} // namespace talvero::rec

namespace talvero::rec {

// The doubles-space contributions of the fourth-order singles of the
// spin-blocked CCD4S and CCD4ST words.
inline constexpr record_name<double> sb_Yvvooaa{"ci.Yvvooaa"};
inline constexpr record_name<double> sb_Yvvoobb{"ci.Yvvoobb"};
inline constexpr record_name<double> sb_Yvvooab{"ci.Yvvooab"};
inline constexpr record_name<double> sb_Yvvooba{"ci.Yvvooba"};
// The singles-space derivatives of the triples energy (CCSD4T words).
inline constexpr record_name<double> sb_Yvoa{"ci.Yvoa"};
inline constexpr record_name<double> sb_Yvob{"ci.Yvob"};
// The mixed vvoo density of the CCSD4T triples with its pairs swapped.
inline constexpr record_name<double> sb_Pvvooba{"ci.Pvvooba"};
// The mixed hole-hole intermediate of the CCSD densities with its pairs swapped.
inline constexpr record_name<double> sb_Qooooba{"ci.Qooooba"};
// Pair intermediates of the E1(CCSD) residual.
inline constexpr record_name<double> sb_Uvvooaa{"ci.Uvvooaa"};
inline constexpr record_name<double> sb_Uvvoobb{"ci.Uvvoobb"};
inline constexpr record_name<double> sb_Uvvooab{"ci.Uvvooab"};

} // namespace talvero::rec

namespace talvero::rec {

// Two-spinor path: packed Hermitian spinor matrices (overlap, kinetic, core
// Hamiltonian, energy-weighted density), the shell-pair estimates and every
// process's two-electron integral stream; the complex SCF's gradient
// history, step, preconditioner and BFGS pairs.
inline constexpr record_name<double> Snn{"Snn"};
inline constexpr record_name<double> Tnn{"Tnn"};
inline constexpr record_name<double> Hnn{"Hnn"};
inline constexpr record_name<double> Wnn{"Wnn"};
inline constexpr record_name<double> Qnn{"Qnn"};
inline constexpr record_name<double> Vnnnn{"Vnnnn"};
inline constexpr record_name<double> scf_Gvo{"scf_Gvo"};
inline constexpr record_name<double> scf_Xvo{"scf_Xvo"};
inline constexpr record_name<double> scf_Avo{"scf_Avo"};
inline constexpr record_name<double> scf_Zvo{"scf_Zvo"};
// Two-spinor MP2 gradient: the Lagrangian intermediate (N x N), the
// diagonal of the density correction, and an AO matrix with its
// two-electron matrix G[X] for the response.
inline constexpr record_name<double> Yno{"Yno"};
inline constexpr record_name<double> po{"po"};
inline constexpr record_name<double> Xnn{"Xnn"};
inline constexpr record_name<double> Ynn{"Ynn"};
// Density-fitted two-spinor path: every process's three-index index and
// value records, the inverse fit metric and the Coulomb matrix of the SCF.
inline constexpr record_name<double> Imnn{"Imnn"};
inline constexpr record_name<double> Vmnn{"Vmnn"};
inline constexpr record_name<double> Vmm{"Vmm"};
inline constexpr record_name<double> scf_Jnn{"scf_Jnn"};
// Two-spinor RI-MP2: every process's half-transformed three-index pair
// (index, values) and the distributed virtual-occupied fitted quantities
// with the inverse metric applied.
inline constexpr record_name<double> Imon{"Imon"};
inline constexpr record_name<double> Rmon{"Rmon"};
inline constexpr record_name<double> Rmvo{"Rmvo"};
inline constexpr record_name<double> Qmvo{"Qmvo"};
// Two-spinor integral checks: the full four-index array (N^4 complex) and
// the dense three-index array of the fit functions.
inline constexpr record_name<double> Rnnnn{"Rnnnn"};
inline constexpr record_name<double> Rmnn{"Rmnn"};
// The spin-orbital sequence of the two-spinor path: full overlap and core
// Hamiltonian, the two reserved matrices, the full integral array and the
// reserved four-index array.
inline constexpr record_name<double> ci_Snn{"ci_Snn"};
inline constexpr record_name<double> ci_Hnn{"ci_Hnn"};
inline constexpr record_name<double> ci_Wnn{"ci_Wnn"};
inline constexpr record_name<double> ci_Dnn{"ci_Dnn"};
inline constexpr record_name<double> ci_Vnnnn{"ci_Vnnnn"};
// Magnetic finite-field driver: nuclear-moment integrals (per atom three
// packed antisymmetric, nine packed symmetric moment-field matrices) and the
// expanded two-electron arrays of one Hamiltonian assembly.
inline constexpr record_name<double> Vqm{"Vqm"};
inline constexpr record_name<double> Vqmh{"Vqmh"};
inline constexpr record_name<double> tmp_V{"tmp_V"};
inline constexpr record_name<double> tmp_Vh{"tmp_Vh"};
inline constexpr record_name<double> ci_Pnnnn{"ci_Pnnnn"};
// Atom-projected local orbitals of the model family: the virtual set (the
// occupied set is "Co") and the cumulative per-atom counts of both sets.
inline constexpr record_name<double> Cv{"Cv"};
inline constexpr record_name<int> loc_no{"no"};
inline constexpr record_name<int> loc_nv{"nv"};
// The full-spin-basis family: spin-orbital coefficients over the 2N spin
// basis functions and the spin-blocked overlaps with the second basis.
inline constexpr record_name<double> ci_Cno{"ci_Cno"};
inline constexpr record_name<double> ci_Snm{"ci_Snm"};
inline constexpr record_name<double> ci_Smm{"ci_Smm"};
inline constexpr record_name<double> ci_Wnm{"ci_Wnm"};
inline constexpr record_name<double> ci_Wmm{"ci_Wmm"};
// The model correlated family: the packed-packed two-particle derivative
// density on its way into the layout of the stored integral record.
inline constexpr record_name<double> P_tmp{"P_tmp"};

} // namespace talvero::rec
