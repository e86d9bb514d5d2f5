// What the solvers take over from their requests: the residual records
// (integrals, orbital energies, amplitudes, work records), the CCSD work
// set and the settings of the iterations. Templates over the request
// structs of amplitude_solvers.hpp, whose members share their names.
// Internal to the room.
#pragma once

#include "correlation/coupled_cluster/residual_records.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"

namespace talvero::ccs {

// Integral, orbital-energy and work records of a request; vvvv null with
// the AO ladder (the solver adds that term itself).
template <class R>
dcc_residual_records residual_records_of(const R& r) {
  dcc_residual_records x;
  x.eo = r.eo;
  x.ev = r.ev;
  x.oooo = r.oooo;
  x.vvoo = r.vvoo;
  x.vovo = r.vovo;
  if constexpr (requires { r.vvvv; }) {
    if constexpr (requires { r.ao_ladder; }) x.vvvv = r.ao_ladder ? nullptr : r.vvvv;
    else x.vvvv = r.vvvv;
  }
  if constexpr (requires { r.Fvo; }) {
    x.Fvo = r.Fvo;
    x.vooo = r.vooo;
    x.vvvo = r.vvvo;
  }
  if constexpr (requires { r.Qvooo; }) {
    x.G1 = r.G1;
    x.G2 = r.G2;
    x.Qoo = r.Qoo;
    x.Qvv = r.Qvv;
    x.Qvo = r.Qvo;
    x.Qoooo = r.Qoooo;
    x.Qvooo = r.Qvooo;
    x.Qvvoo = r.Qvvoo;
    x.A = r.A;
    x.B = r.B;
  }
  x.No = r.N;
  x.Nv = r.V;
  return x;
}

// The residuals G1, G2 and the work set of the CCSD solvers, in their order.
template <class R>
void create_ccsd_work(record_scope& records, const R& r) {
  const int N = r.N, V = r.V;
  records.create_replicated(r.G1, V, N);
  records.create_doubles(r.G2, N, V);
  records.create_doubles(r.A, N, V);
  records.create_doubles(r.B, N, V);
  records.create_replicated(r.Qoo, N, N);
  records.create_replicated(r.Qvv, V, V);
  records.create_replicated(r.Qvo, V, N);
  records.create(r.Qoooo, N, N, N, N);
  records.create(r.Qvooo, V, N, N, N);
  records.create_doubles(r.Qvvoo, N, V);
}

// The settings of the energy-quotient iteration over v.
template <class R>
energy_iteration energy_iteration_of(const R& r, const vector_parts& v, int K, const char* method,
                                     const char* line) {
  energy_iteration s;
  s.eo = r.eo;
  s.ev = r.ev;
  s.v = v;
  if constexpr (requires { r.Fvo; }) s.R1 = r.Fvo;
  s.R2 = r.vvoo;
  s.N = r.N;
  s.V = r.V;
  s.K = K;
  s.iterations = r.iterations;
  s.threshold = r.threshold;
  s.line = line;
  s.method = method;
  s.reference_energy = r.reference_energy;
  s.total_energy = r.total_energy;
  return s;
}

// The settings of the first-order iteration over v (Z as its T parts).
template <class R>
response_iteration response_iteration_of(const R& r, const vector_parts& v, const char* method) {
  response_iteration s;
  s.eo = r.eo;
  s.ev = r.ev;
  s.v = v;
  if constexpr (requires { r.Y1; }) s.Y1 = r.Y1;
  s.Y2 = r.Y2;
  s.N = r.N;
  s.V = r.V;
  s.K = r.K;
  s.iterations = r.iterations;
  s.threshold = r.threshold;
  s.method = method;
  return s;
}

} // namespace talvero::ccs
