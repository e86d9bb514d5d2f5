// The entry of the full-spin-basis family (theory words "SN_" followed by
// CC02, CC02C, CCD&MP2 or CCSD&MP2): creates and fills the record set,
// runs the method and frees the work records again; the relaxed densities
// of CC02 and CC02C stay in ci_Dnn and ci_Pnnnn.
#pragma once

#include "correlation/spin_orbital_full/sn_dual.hpp"

#include <string_view>

namespace talvero {

// The method words of the family.
enum class so_nn_method { none, cc02, cc02c, ccd_mp2, ccsd_mp2 };
so_nn_method so_nn_method_of(std::string_view word);

// Whether the method needs the job's second basis.
bool so_nn_needs_second_basis(so_nn_method m);

// Refuses (message, exit status 1) a word behind "SN_" that names no
// method of the family.
void so_nn_check_method_word(std::string_view word);

struct so_nn_run_args {
  so_nn_sources in;
  double e_nuc = 0.0;
  std::string_view word; // the method word behind "SN_"
  so_nn_counts c;
};

// One process only. Prints " Nc=%d No=%d Nv=%d N=%d,%d" (spin-orbital
// counts), checks the counts and the room for the records (else a message
// and the fatal stop), runs the method and returns its total energy.
double so_nn_run(const so_nn_run_args& a);

// The method on the filled record set; returns its total energy and
// whether it converged.
struct so_nn_dispatch_args {
  so_nn_record_set r;
  double e_nuc = 0.0;
  so_nn_method method = so_nn_method::none;
  int n = 0, m = 0, nc = 0, No = 0;
};
so_nn_result so_nn_dispatch(const so_nn_dispatch_args& a);

} // namespace talvero
