// Names of the temporary records of the developer self-checks.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> Gx_a{"Gx_a"};
inline constexpr record_name<double> Gx_b{"Gx_b"};
inline constexpr record_name<double> Ex_tmp{"Ex_tmp"};
inline constexpr record_name<double> S_tmp{"S_tmp"};
inline constexpr record_name<double> Sx_tmp{"Sx_tmp"};
inline constexpr record_name<double> wg_tmp{"wg_tmp"};
inline constexpr record_name<double> Da_tmp{"Da_tmp"};
inline constexpr record_name<double> Db_tmp{"Db_tmp"};
inline constexpr record_name<double> Dax_tmp{"Dax_tmp"};
inline constexpr record_name<double> Dbx_tmp{"Dbx_tmp"};

// Work records of the density-penalty SCF check.
inline constexpr record_name<double> tmp_FJ{"tmp.FJ"};
inline constexpr record_name<double> tmp_FK{"tmp.FK"};
inline constexpr record_name<double> tmp_F0{"tmp.F0"};
inline constexpr record_name<double> tmp_Do{"tmp.Do"};
inline constexpr record_name<double> tmp_G{"tmp.G"};
inline constexpr record_name<double> tmp_X{"tmp.X"};
inline constexpr record_name<double> tmp_Z{"tmp.Z"};

// Work records of the fitted-potential density-inversion check.
inline constexpr record_name<double> v_Do{"v_Do"};
inline constexpr record_name<double> ri_Qmm{"ri_Qmm"};
inline constexpr record_name<double> ri_v{"ri_v"};
inline constexpr record_name<double> ri_d{"ri_d"};
inline constexpr record_name<double> ri_u{"ri_u"};
inline constexpr record_name<double> ri_c{"ri_c"};
inline constexpr record_name<mixed_layout> ri_Rmno{"ri_Rmno"};
inline constexpr record_name<double> ri_Rmvo{"ri_Rmvo"};

// Stored two-electron integrals and their estimates of the grid
// potential-integral check.
inline constexpr record_name<mixed_layout> gpc_integrals{"V_tmp"};
inline constexpr record_name<mixed_layout> gpc_estimates{"Q_tmp"};

} // namespace talvero::rec
