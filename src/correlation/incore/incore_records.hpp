// The record set of one in-core correlated run and the arguments of the
// driver, the method dispatcher and the solvers.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>
#include <string_view>

namespace talvero {

// Names of the blocks a solver reads and writes (after the dispatcher's
// scaling, the scaled copies stand in for fvo and the two-electron blocks),
// with the orbital counts. Layouts are those of the records of the set:
// dense, last index fastest; o occupied, v virtual.
struct icc_record_set {
  record_name<double> foo, fvo, fvv, svv;
  record_name<double> roooo, rvooo, rvvoo, rvovo, rvvvo, rvvvv;
  record_name<double> voo, vvv;
  record_name<double> tvo, tvvoo;
  record_name<double> doo, dvo, dvv, poooo, pvooo, pvvoo, pvovo, pvvvo, pvvvv;
  record_name<double> xoo, xvv;
  record_name<double> yvo, yvvoo;
  record_name<double> pt_ev;  // virtual orbital energies (PT4SDQ_V only)
  int no = 0, nv = 0;
};

// The records of icc_run ("ci_Foo" ... "ci_Vvv"), sized for no, nv.
icc_record_set icc_default_records(int no, int nv);

// Creates the 25 records of the set in their order (the four-operator
// blocks "ci_Foo", "ci_Fvo", "ci_Fvv" with room for four blocks).
void icc_create_records(const icc_record_set& r);

// Frees the 25 records in reverse order of creation.
void icc_free_records(const icc_record_set& r);

} // namespace talvero
