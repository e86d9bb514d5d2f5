// Names of the records that only the job layer uses: task settings, finite
// differences and the work records of the dispatchers.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "models/record_names.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> Da_0{"Da_0"};
inline constexpr record_name<double> Da_1{"Da_1"};
inline constexpr record_name<double> Db_0{"Db_0"};
inline constexpr record_name<double> Db_1{"Db_1"};
inline constexpr record_name<double> DK{"DK"};
// D1FIT: the density and its three field derivatives, packed.
inline constexpr record_name<double> D_fit{"D_fit"};
// The charges on the functions of "Basis3" (task FUNCTIONAL), their Coulomb
// matrix added to "H", the results of the evaluations.
inline constexpr record_name<double> esp_qa{"esp_qa"};
inline constexpr record_name<double> esp_H{"esp_H"};
inline constexpr record_name<double> esp_U1{"esp_U1"};
inline constexpr record_name<double> esp_U2{"esp_U2"};
inline constexpr record_name<double> esp_V{"esp_V"};
inline constexpr record_name<double> esp_va{"esp_va"};
inline constexpr record_name<double> FK{"FK"};
// The orbitals of the last converged CAS-SCF or MCSCF of the job after a
// header of its dimensions (see jobs/kept_orbitals.hpp).
inline constexpr record_name<double> mc_kept{"mc_kept"};
inline constexpr record_name<int> NEval{"NEval"};
// Theory NONE: the energy, gradient and Hessian the input's `energy` group
// gives, kept from the first evaluation for every later one.
inline constexpr record_name<double> none_E{"none.E"};
inline constexpr record_name<double> none_G{"none.G"};
inline constexpr record_name<double> none_H{"none.H"};
inline constexpr record_name<char> nosave{"nosave"};
inline constexpr record_name<double> ns_e1{"ns_e1"};
inline constexpr record_name<double> ns_v1{"ns_v1"};
inline constexpr record_name<double> num_dx{"num_dx"};
inline constexpr record_name<double> num_G0{"num_G0"};
inline constexpr record_name<double> num_g0{"num_g0"};
inline constexpr record_name<double> num_G1{"num_G1"};
inline constexpr record_name<double> num_g1{"num_g1"};
inline constexpr record_name<double> num_G2{"num_G2"};
inline constexpr record_name<double> num_g2{"num_g2"};
inline constexpr record_name<int> num_kd{"num_kd"};
inline constexpr record_name<int> num_nd{"num_nd"};
inline constexpr record_name<int> ps_ng{"ps_ng"};
inline constexpr record_name<double> ps_wg{"ps_wg"};
inline constexpr record_name<double> ps_xg{"ps_xg"};
inline constexpr record_name<double> Sx{"Sx"};

} // namespace talvero::rec
