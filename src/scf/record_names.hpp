// Names of the records that the SCF layer writes or is the lowest layer to
// read: settings and counts, orbitals, densities, matrices and energies.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/scf_data.hpp"

namespace talvero::rec {

inline constexpr record_name<double> atomic_d{"atomic_d"};
inline constexpr record_name<atom_config_rec> Atoms{"Atoms"};
inline constexpr record_name<double> C_core{"C_core"};
// Number of basis functions of the run.
inline constexpr record_name<int> Nbasis{"Nbasis"};
inline constexpr record_name<double> Ca{"Ca"};
inline constexpr record_name<double> Cb{"Cb"};
inline constexpr record_name<int> closed{"closed"};
inline constexpr record_name<double> Cnf{"Cnf"};
inline constexpr record_name<double> Co{"Co"};
inline constexpr record_name<double> D{"D"};
inline constexpr record_name<double> DJ{"DJ"};
inline constexpr record_name<double> dJ{"dJ"};
inline constexpr record_name<double> d{"d"};
inline constexpr record_name<double> Da{"Da"};
inline constexpr record_name<double> da{"da"};
inline constexpr record_name<double> DaN{"DaN"};
inline constexpr record_name<double> Db{"Db"};
inline constexpr record_name<double> db{"db"};
inline constexpr record_name<double> DbN{"DbN"};
inline constexpr record_name<double> diisCa{"diisCa"};
inline constexpr record_name<double> diisCb{"diisCb"};
inline constexpr record_name<double> diisFa{"diisFa"};
inline constexpr record_name<double> diisFb{"diisFb"};
inline constexpr record_name<double> diisGa{"diisGa"};
inline constexpr record_name<double> diisGb{"diisGb"};
inline constexpr record_name<double> df_Va{"df_Va"};
inline constexpr record_name<double> df_Vb{"df_Vb"};
inline constexpr record_name<double> Dipole{"Dipole"};
inline constexpr record_name<int> direct{"direct"};
inline constexpr record_name<double> E6{"E6"};
inline constexpr record_name<double> ea{"ea"};
inline constexpr record_name<double> eb{"eb"};
// Occupation numbers of the fractional-occupation SCF (alpha, beta).
inline constexpr record_name<double> oa{"oa"};
inline constexpr record_name<double> ob{"ob"};
inline constexpr record_name<double> Ec{"Ec"};
inline constexpr record_name<double> EJ{"EJ"};
inline constexpr record_name<double> Energy{"Energy"};
inline constexpr record_name<double> ESCF{"ESCF"};
inline constexpr record_name<double> ET{"ET"};
inline constexpr record_name<double> Ev{"Ev"};
inline constexpr record_name<double> Ex{"Ex"};
inline constexpr record_name<double> Fa{"Fa"};
inline constexpr record_name<double> fa{"fa"};
inline constexpr record_name<double> Fb{"Fb"};
inline constexpr record_name<double> fb{"fb"};
inline constexpr record_name<double> Fh{"Fh"};
inline constexpr record_name<double> field{"field"};
inline constexpr record_name<int> fit{"fit"};
inline constexpr record_name<int> fitxc{"fitxc"};
inline constexpr record_name<double> FJ{"FJ"};
inline constexpr record_name<double> FKa{"FKa"};
inline constexpr record_name<double> FKb{"FKb"};
inline constexpr record_name<double> Fooa{"Fooa"};
inline constexpr record_name<double> Foob{"Foob"};
inline constexpr record_name<int> four{"four"};
inline constexpr record_name<double> Fvoa{"Fvoa"};
inline constexpr record_name<double> Fvob{"Fvob"};
inline constexpr record_name<double> Fvva{"Fvva"};
inline constexpr record_name<double> Fvvb{"Fvvb"};
inline constexpr record_name<int> grid_adapt{"grid_adapt"};
inline constexpr record_name<double> grid_W{"grid_W"};
inline constexpr record_name<double> grid_W1{"grid_W1"};
// Work of the nonlocal C6 terms of the analytic second derivatives: the
// derivative potential matrices, perturbed densities and their responses.
inline constexpr record_name<double> c6_Fx{"c6_Fx"};
inline constexpr record_name<double> c6_Dax{"c6_Dax"};
inline constexpr record_name<double> c6_Dbx{"c6_Dbx"};
inline constexpr record_name<double> c6_Bx{"c6_Bx"};
inline constexpr record_name<int> guess_g{"guess.g"};
inline constexpr record_name<int> guess_loc{"guess.loc"};
inline constexpr record_name<int> guess_mix{"guess.mix"};
inline constexpr record_name<int> guess_type{"guess.type"};
inline constexpr record_name<double> guess_a{"guess_a"};
inline constexpr record_name<double> guess_Ca{"guess_Ca"};
inline constexpr record_name<double> guess_Cb{"guess_Cb"};
inline constexpr record_name<int> guess_na{"guess_na"};
inline constexpr record_name<int> guess_nb{"guess_nb"};
inline constexpr record_name<double> H{"H"};
inline constexpr record_name<double> Hh{"Hh"};
inline constexpr record_name<double> invA{"invA"};
inline constexpr record_name<int> Kpr{"Kpr"};
inline constexpr record_name<int> Krr{"Krr"};
inline constexpr record_name<double> loc_Eaa{"loc_Eaa"};
// Boys-localised occupied orbitals (alpha, beta) of the property report.
inline constexpr record_name<double> loc_Cna{"loc_Cna"};
inline constexpr record_name<double> loc_Cnb{"loc_Cnb"};
inline constexpr record_name<double> VMM{"VMM"};
// Fit-basis metrics of RI-DFT (blocks of packed M x M) and the fit
// densities of its nonlocal C6 term.
inline constexpr record_name<double> UMM{"UMM"};
inline constexpr record_name<double> d6{"d6"};
// Work records of the C6 potential check: the stepped densities and their
// potentials.
inline constexpr record_name<double> da_tmp{"da_tmp"};
inline constexpr record_name<double> db_tmp{"db_tmp"};
inline constexpr record_name<double> va_tmp{"va_tmp"};
inline constexpr record_name<double> vb_tmp{"vb_tmp"};
// Sparse three-index records of the RI set-up (each process its own) and
// the intermediates of the RI-HF gradient.
inline constexpr record_name<mixed_layout> IMNN{"IMNN"};
// Pair fit: index record (int32) and coefficient blocks, per process.
inline constexpr record_name<int> ICmnn{"ICmnn"};
inline constexpr record_name<double> Cmnn{"Cmnn"};
inline constexpr record_name<double> VMNN{"VMNN"};
inline constexpr record_name<double> PMM{"PMM"};
inline constexpr record_name<mixed_layout> VmnoA{"VmnoA"};
inline constexpr record_name<mixed_layout> VmnoB{"VmnoB"};
inline constexpr record_name<double> VmooA{"VmooA"};
inline constexpr record_name<double> VmooB{"VmooB"};
inline constexpr record_name<double> PmooA{"PmooA"};
inline constexpr record_name<double> PmooB{"PmooB"};
inline constexpr record_name<mixed_layout> PmnoA{"PmnoA"};
inline constexpr record_name<mixed_layout> PmnoB{"PmnoB"};
inline constexpr record_name<double> loc_Ebb{"loc_Ebb"};
inline constexpr record_name<int> magnetic{"magnetic"};
// Density of the occupied orbitals for the magnetic Fock step.
inline constexpr record_name<double> D1mag{"D1mag"};
// Magnetic three-index pair of the fitted reference, the half-transformed
// occupied records and the exchange-type magnetic matrices.
inline constexpr record_name<mixed_layout> IhMNN{"IhMNN"};
inline constexpr record_name<double> VhMNN{"VhMNN"};
inline constexpr record_name<mixed_layout> Vmno{"Vmno"};
inline constexpr record_name<mixed_layout> Vhmno{"Vhmno"};
inline constexpr record_name<double> F1mag{"F1mag"};
inline constexpr record_name<int> n_cov{"n_cov"};
inline constexpr record_name<double> n_o1{"n_o1"};
inline constexpr record_name<int> Na{"Na"};
inline constexpr record_name<int> Ncore{"Ncore"};
inline constexpr record_name<char> theory{"theory"};
inline constexpr record_name<int> Nb{"Nb"};
inline constexpr record_name<int> Necp{"Necp"};
inline constexpr record_name<int> NevalF{"NevalF"};
inline constexpr record_name<int> nn_b{"nn_b"};
inline constexpr record_name<int> nr_b{"nr_b"};
inline constexpr record_name<int> nwave{"nwave"};
inline constexpr record_name<double> on{"on"};
inline constexpr record_name<int> polariz{"polariz"};
inline constexpr record_name<char> PRINT{"PRINT"};
inline constexpr record_name<mixed_layout> QNN{"QNN"};
inline constexpr record_name<double> S{"S"};
inline constexpr record_name<double> S12{"S12"};
inline constexpr record_name<scf_data_rec> scf_data{"scf_data"};
inline constexpr record_name<double> scf_Gmax{"scf_Gmax"};
inline constexpr record_name<double> scfCa0{"scfCa0"};
inline constexpr record_name<double> scfCb0{"scfCb0"};
inline constexpr record_name<double> scfDa1{"scfDa1"};
inline constexpr record_name<double> scfDb1{"scfDb1"};
inline constexpr record_name<double> scfJ1{"scfJ1"};
inline constexpr record_name<double> scfG{"scfG"};
inline constexpr record_name<double> scfH{"scfH"};
inline constexpr record_name<char> scfsave{"scfsave"};
inline constexpr record_name<double> scfX{"scfX"};
inline constexpr record_name<double> scfZ{"scfZ"};
inline constexpr record_name<double> Sh{"Sh"};
inline constexpr record_name<int> state{"state"}; // selected pair, number of states
inline constexpr record_name<double> Sxyz{"Sxyz"};
inline constexpr record_name<double> T{"T"};
inline constexpr record_name<int> v_alg{"v_alg"};
inline constexpr record_name<mixed_layout> VhNNNN{"VhNNNN"};
inline constexpr record_name<mixed_layout> VNNNN{"VNNNN"};
inline constexpr record_name<double> W{"W"};
inline constexpr record_name<double> wave{"wave"};
inline constexpr record_name<double> weight{"weight"}; // the weights of the states

inline constexpr record_name<double> Fa_tmp{"Fa_tmp"};
inline constexpr record_name<double> Fax_tmp{"Fax_tmp"};
inline constexpr record_name<double> Fb_tmp{"Fb_tmp"};
inline constexpr record_name<double> Fbx_tmp{"Fbx_tmp"};
inline constexpr record_name<double> G_tmp{"G_tmp"};
inline constexpr record_name<double> H_tmp{"H_tmp"};
inline constexpr record_name<double> Hx_tmp{"Hx_tmp"};
inline constexpr record_name<int> Kll{"Kll"};

// Analytic second derivatives and the coupled-perturbed response.
inline constexpr record_name<double> S1{"S1"};
inline constexpr record_name<double> W1{"W1"};
inline constexpr record_name<double> X{"X"};
inline constexpr record_name<double> Y{"Y"};
inline constexpr record_name<double> leX{"leX"};
inline constexpr record_name<double> leAX{"leAX"};
inline constexpr record_name<double> Ca1{"Ca1"};
inline constexpr record_name<double> Cb1{"Cb1"};
inline constexpr record_name<double> F1Ca{"F1Ca"};
inline constexpr record_name<double> F1Cb{"F1Cb"};
inline constexpr record_name<double> da1{"da1"};
inline constexpr record_name<double> db1{"db1"};
inline constexpr record_name<double> fa1{"fa1"};
inline constexpr record_name<double> fb1{"fb1"};
inline constexpr record_name<double> faa{"faa"};
inline constexpr record_name<double> fbb{"fbb"};
inline constexpr record_name<double> fab{"fab"};
// Four-centre Hartree-Fock second derivatives: two-electron derivative and
// response matrices, first-order densities.
inline constexpr record_name<double> Fax{"Fax"};
inline constexpr record_name<double> Fbx{"Fbx"};
inline constexpr record_name<double> Dax{"Dax"};
inline constexpr record_name<double> Dbx{"Dbx"};

// Fractional-occupation SCF: the fixed basis of the starting orbitals, the
// Fock matrix in it, its change, and their DIIS histories.
inline constexpr record_name<double> C0{"C0"};
inline constexpr record_name<double> scf_F{"scf_F"};
inline constexpr record_name<double> scf_G{"scf_G"};
inline constexpr record_name<double> scf_FI{"scf_FI"};
inline constexpr record_name<double> scf_GI{"scf_GI"};
// Its fitted exchange: the occupied orbitals scaled by the square roots of
// their occupations and their half-transformed three-index integrals.
inline constexpr record_name<double> scf_Co{"scf_Co"};
inline constexpr record_name<mixed_layout> scf_Vmno{"scf_Vmno"};

// Open-shell singlet SCF: the spin densities and Fock matrices of its two
// determinants (two packed matrices each), its step records.
inline constexpr record_name<double> os_Da{"os.Da"};
inline constexpr record_name<double> os_Db{"os.Db"};
inline constexpr record_name<double> os_Fa{"os.Fa"};
inline constexpr record_name<double> os_Fb{"os.Fb"};
// ... and their fit coefficients and fitted potentials (alpha 0, alpha 1,
// beta 0, beta 1).
inline constexpr record_name<double> os_c{"os.c"};
inline constexpr record_name<double> os_f{"os.f"};
inline constexpr record_name<double> os_G{"scf.G"};
inline constexpr record_name<double> os_X{"scf.X"};
inline constexpr record_name<double> os_Z{"scf.Z"};

// Local correlation potential: densities, Fock, Coulomb, target-Coulomb,
// orbital-basis Fock, density-error and response matrices per spin (packed),
// the orbitals at the start of the line search, the orbital gradient, the
// three rotation vectors (direction, previous direction, accumulated step),
// the Hessian product and the half-transformed three-index records of the
// fitted exchange.
inline constexpr record_name<double> itDa{"itDa"};
inline constexpr record_name<double> itDb{"itDb"};
inline constexpr record_name<double> itFa{"itFa"};
inline constexpr record_name<double> itFb{"itFb"};
inline constexpr record_name<double> itVa{"itVa"};
inline constexpr record_name<double> itVb{"itVb"};
inline constexpr record_name<double> itUa{"itUa"};
inline constexpr record_name<double> itUb{"itUb"};
inline constexpr record_name<double> itHa{"itHa"};
inline constexpr record_name<double> itHb{"itHb"};
inline constexpr record_name<double> itXa{"itXa"};
inline constexpr record_name<double> itXb{"itXb"};
inline constexpr record_name<double> itYa{"itYa"};
inline constexpr record_name<double> itYb{"itYb"};
inline constexpr record_name<double> itC0a{"itC0a"};
inline constexpr record_name<double> itC0b{"itC0b"};
inline constexpr record_name<double> itG{"itG"};
inline constexpr record_name<double> itX{"itX"};
inline constexpr record_name<double> itY{"itY"};
inline constexpr record_name<mixed_layout> itVmna{"itVmna"};
inline constexpr record_name<mixed_layout> itVmnb{"itVmnb"};
// The stored integrals computed again when a method has overwritten them.
inline constexpr record_name<mixed_layout> itVNNNN{"itVNNNN"};
// Four-component Dirac-Coulomb SCF: packed Hermitian spinor matrices
// (overlap, kinetic-type, one-electron Hamiltonian, Fock, density,
// energy-weighted density), the starting spinors and the DIIS histories;
// the nuclear-attraction matrix of the stand-alone Fock build.
inline constexpr record_name<double> df4_S{"df4.S"};
inline constexpr record_name<double> df4_T{"df4.T"};
inline constexpr record_name<double> df4_H{"df4.H"};
inline constexpr record_name<double> df4_V{"df4.V"};
inline constexpr record_name<double> df4_F{"df4.F"};
inline constexpr record_name<double> df4_D{"df4.D"};
inline constexpr record_name<double> df4_W{"df4.W"};
inline constexpr record_name<double> df4_C0{"df4.C0"};
inline constexpr record_name<double> df4_FI{"df4.FI"};
inline constexpr record_name<double> df4_GI{"df4.GI"};
// Two-component test run over the real functions: its 2n spinors of 2n
// complex components and their energies.
inline constexpr record_name<double> df4_C{"df4.C"};
inline constexpr record_name<double> df4_e{"df4.e"};

// Four-component test SCF: block matrices over large- and small-component
// functions, its spinors, energies and density, the LDL^T factor of the fit
// metric, and the DIIS histories.
inline constexpr record_name<double> test_S{"test.S"};
inline constexpr record_name<double> test_T{"test.T"};
inline constexpr record_name<double> test_V{"test.V"};
inline constexpr record_name<double> test_C{"test.C"};
inline constexpr record_name<double> test_e{"test.e"};
inline constexpr record_name<double> test_D{"test.D"};
inline constexpr record_name<double> test_A{"test.A"};
inline constexpr record_name<double> diis_F{"diis.F"};
inline constexpr record_name<double> diis_G{"diis.G"};
// Dirac-Coulomb Kohn-Sham SCF: F C of the occupied orbitals, DIIS stores of
// the Fock blocks and residuals, their overlaps, the inverse square roots of
// the overlap blocks.
inline constexpr record_name<double> FCa{"FCa"};
inline constexpr record_name<double> FCb{"FCb"};
inline constexpr record_name<double> scf_Fa{"scf.Fa"};
inline constexpr record_name<double> scf_Fb{"scf.Fb"};
inline constexpr record_name<double> scf_Ra{"scf.Ra"};
inline constexpr record_name<double> scf_Rb{"scf.Rb"};
inline constexpr record_name<double> scf_RR{"scf.RR"};
inline constexpr record_name<double> scf_Co_blocks{"scf.Co"};
// Its energy parts, one-electron blocks and iteration flags.
inline constexpr record_name<double> Enn{"Enn"};
inline constexpr record_name<double> H0{"H0"};
inline constexpr record_name<double> Q1{"Q1"};
inline constexpr record_name<int> scf_iter{"scf_iter"};
inline constexpr record_name<int> grid_fine{"grid_fine"};
// Nuclear attraction of the fit functions, sum_j -Z_j (P|1/r_j).
inline constexpr record_name<double> vmq{"vmq"};
// Local-fit DFT: J and the exchange-correlation matrices of the spins
// ("FJ" itself is the rotation loop's one-matrix Coulomb record).
inline constexpr record_name<double> FJxc{"FJxc"};
// Response subspace of the restricted open-shell second derivatives:
// reduced orbital Hessian and reduced right-hand sides.
inline constexpr record_name<double> scfXAX{"scfXAX"};
inline constexpr record_name<double> scfXY{"scfXY"};

// Full-matrix copies of the density-fitted model test methods.
inline constexpr record_name<double> ri_Snn{"ri_Snn"};
inline constexpr record_name<double> ri_Hnn{"ri_Hnn"};
inline constexpr record_name<double> ri_Rnnm{"ri_Rnnm"};
inline constexpr record_name<double> ri_Rmnn{"ri_Rmnn"};
inline constexpr record_name<double> ri_Amm{"ri_Amm"};
// Inverse fit metric, a zero block and the metric, for the fit comparison.
inline constexpr record_name<double> ri_Vmm{"ri_Vmm"};


// Local-exchange RI Hartree-Fock (pair fit): the total density of the Fock
// build, the fit vectors of its Coulomb matrix, the occupied half transforms
// (m|n i) of the pair-fit coefficients and of the stored three-index
// integrals per spin, the Coulomb correction, and the occupied-pair slices of
// the gradient preparation (coefficients, integrals, their products and the
// density-weighted slices). Also the local-fit MP2's work records of the
// same shapes.
inline constexpr record_name<double> leD{"leD"};
inline constexpr record_name<double> dm{"dm"};
inline constexpr record_name<double> vm{"vm"};
inline constexpr record_name<double> Qmna{"Qmna"};
inline constexpr record_name<double> Qmnb{"Qmnb"};
inline constexpr record_name<double> Rmna{"Rmna"};
inline constexpr record_name<double> Rmnb{"Rmnb"};
inline constexpr record_name<double> Fnn{"Fnn"};
inline constexpr record_name<double> Qmaa{"Qmaa"};
inline constexpr record_name<double> Qmbb{"Qmbb"};
inline constexpr record_name<double> Rmaa{"Rmaa"};
inline constexpr record_name<double> Rmbb{"Rmbb"};
inline constexpr record_name<double> Pmaa{"Pmaa"};
inline constexpr record_name<double> Pmbb{"Pmbb"};
inline constexpr record_name<double> Dmaa{"Dmaa"};
inline constexpr record_name<double> Dmbb{"Dmbb"};
// Localised-orbital RI Hartree-Fock: the localised occupied orbitals and the
// half-transformed Fock-type products per spin, and the layout (int32) and
// value records of each stage of the three-index chain per spin: row form,
// orbital form, owned form and occupied pairs. Also the local RI-MP2's
// chain.
inline constexpr record_name<double> loc_Ca{"loc_Ca"};
inline constexpr record_name<double> loc_Cb{"loc_Cb"};
inline constexpr record_name<double> Fna{"Fna"};
inline constexpr record_name<double> Fnb{"Fnb"};
inline constexpr record_name<int> Iman{"Iman"};
inline constexpr record_name<int> Imbn{"Imbn"};
inline constexpr record_name<double> Rman{"Rman"};
inline constexpr record_name<double> Rmbn{"Rmbn"};
inline constexpr record_name<int> Imna{"Imna"};
inline constexpr record_name<int> Imnb{"Imnb"};
inline constexpr record_name<int> IMNa{"IMNa"};
inline constexpr record_name<int> IMNb{"IMNb"};
inline constexpr record_name<double> RMNa{"RMNa"};
inline constexpr record_name<double> RMNb{"RMNb"};
inline constexpr record_name<int> Imaa{"Imaa"};
inline constexpr record_name<int> Imbb{"Imbb"};
// The beta part of the three-index gradient quantity of an open shell, in
// the layout of the stored (P|mn) values (every process's own).
inline constexpr record_name<double> loc_Gmnb{"loc_Gmnb"};
// Robust local-fit Hartree-Fock over localised orbitals: the two chains
// (pair-fit coefficients Q, stored integrals R) with their layouts (int32)
// per stage, and the metric-weighted pair slices of the exchange.
inline constexpr record_name<int> IQman{"IQman"};
inline constexpr record_name<double> Qman{"Qman"};
inline constexpr record_name<int> IQmna{"IQmna"};
inline constexpr record_name<int> IQMNa{"IQMNa"};
inline constexpr record_name<double> QMNa{"QMNa"};
inline constexpr record_name<int> IQmaa{"IQmaa"};
inline constexpr record_name<int> IRman{"IRman"};
inline constexpr record_name<int> IRmna{"IRmna"};
inline constexpr record_name<int> IRMNa{"IRMNa"};
inline constexpr record_name<int> IRmaa{"IRmaa"};
inline constexpr record_name<double> Vmaa{"Vmaa"};
// RI-HF gradient: the density of the fitted terms, its fit vector, the
// packed metric term and the half-transformed three-index work record.
inline constexpr record_name<double> riG_P{"riG.P"};
inline constexpr record_name<double> riG_c{"riG.c"};
inline constexpr record_name<double> riG_PMM{"riG.PMM"};
inline constexpr record_name<mixed_layout> riG_X{"riG.X"};
// The weights of the three dipole matrices (three packed AO matrices, master
// only) that a gradient contracts with the dipole-integral derivatives: left
// by the localised-orbital correlation methods for their localisation.
inline constexpr record_name<double> Wxyz{"Wxyz"};
} // namespace talvero::rec
