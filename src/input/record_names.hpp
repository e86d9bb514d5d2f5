// Names of the records that the input readers write and that no layer below
// the readers uses: run settings, optimizer and restraint settings, guess and
// model data.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "analysis/record_names.hpp"
#include "geometry/record_names.hpp"
#include "models/record_names.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/record_name.hpp"
#include "scf/record_names.hpp"

namespace talvero::rec {

// Ties the text key of a scratch record to its element type, so that a typed call such as
// `rec_write_as` takes both from one constant. Nothing is stored here and no code runs: the
// constants are keys, and a writer and a reader meet only by using the same one. The string inside
// the braces is what identifies a record; the C++ identifier merely follows it.
inline constexpr record_name<char> bfname{"bfname"};
inline constexpr record_name<double> ci_ecut{"ci_ecut"};
inline constexpr record_name<int> ci_ndiis{"ci_ndiis"};
inline constexpr record_name<int> ci_Niter{"ci_Niter"};
inline constexpr record_name<int> ci_Niter_given{"ci_Niter_given"};
inline constexpr record_name<int> ci_v4{"ci_v4"};
inline constexpr record_name<int> dual{"dual"};
inline constexpr record_name<int> esp_na{"esp_na"};
inline constexpr record_name<int> grid_new{"grid_new"};
inline constexpr record_name<double> guess_ea{"guess_ea"};
inline constexpr record_name<double> guess_eb{"guess_eb"};
inline constexpr record_name<int> ID1{"ID1"};
// An identifier cannot contain a dot, so the dot of the key becomes an underscore here:
// `MCSCF_conv` stands for "MCSCF.conv". Code that spells a key by hand needs the dotted form.
inline constexpr record_name<double> MCSCF_conv{"MCSCF.conv"};
inline constexpr record_name<int> MCSCF_diag{"MCSCF.diag"};
inline constexpr record_name<int> MCSCF_escape{"MCSCF.escape"};
inline constexpr record_name<int> MCSCF_Na{"MCSCF.Na"};
inline constexpr record_name<int> MCSCF_Nb{"MCSCF.Nb"};
inline constexpr record_name<int> MCSCF_Nc{"MCSCF.Nc"};
inline constexpr record_name<int> MCSCF_NCI{"MCSCF.NCI"};
inline constexpr record_name<int> MCSCF_Nd{"MCSCF.Nd"};
inline constexpr record_name<int> MCSCF_Niter{"MCSCF.Niter"};
inline constexpr record_name<int> MCSCF_No{"MCSCF.No"};
inline constexpr record_name<int> MCSCF_prog{"MCSCF.prog"};
// Not the same record as `Nbasis1` below: the keys differ as strings, so a value written under one
// is not found under the other. The same holds for `n_fit` and `Nfit`.
inline constexpr record_name<int> n_basis1{"n_basis1"};
inline constexpr record_name<int> n_fit{"n_fit"};
inline constexpr record_name<int> Nactive{"Nactive"};
inline constexpr record_name<int> Nbasis1{"Nbasis1"};
inline constexpr record_name<int> ND1{"ND1"};
inline constexpr record_name<int> Nfit{"Nfit"};
inline constexpr record_name<int> Ngrid{"Ngrid"};
inline constexpr record_name<double> ns_d{"ns_d"};
inline constexpr record_name<int> ns_i{"ns_i"};
inline constexpr record_name<int> ns_n{"ns_n"};
inline constexpr record_name<double> ns_v{"ns_v"};
inline constexpr record_name<int> nuc{"nuc"};
inline constexpr record_name<double> p{"p"};
inline constexpr record_name<int> restrict{"restrict"};
inline constexpr record_name<double> s{"s"};
inline constexpr record_name<int> scf_diag{"scf_diag"};
// The one element type in this list that is a structure rather than a plain number or character.
inline constexpr record_name<grid_rec> sGrid{"sGrid"};
inline constexpr record_name<char> task{"task"};
inline constexpr record_name<double> ua{"ua"};
inline constexpr record_name<double> ub{"ub"};
inline constexpr record_name<int> useD1{"useD1"};
inline constexpr record_name<double> v{"v"};
inline constexpr record_name<int> v_typ{"v_typ"};

} // namespace talvero::rec
