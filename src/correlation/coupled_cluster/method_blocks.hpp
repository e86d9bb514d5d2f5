// The method blocks of the closed-shell dispatcher: for each word the
// solvers and energy steps between the integral transformation and the
// tails, the energy corrections the dispatcher adds and the lines it
// prints. The density steps of a block (first-order equations, density
// blocks) run only when derivatives are asked for.
#pragma once

#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/coupled_cluster/mp_solvers.hpp"

namespace talvero {

// Record names bound once from the method's properties.
struct dcc_roles {
  const char* resp_vvoo = nullptr; // "ci.Pvvoo" with triples, else "ci.Rvvoo"
  const char* resp_vooo = nullptr;
  const char* resp_vvvo = nullptr;
  const char* vvvv_rec = nullptr;  // "ci.Rvvvv" unless the AO ladder runs
  const char* nv_recs[3] = {nullptr, nullptr, nullptr}; // "ci.Rnnnv", "ci.Rnvnv", "ci.Rnvvv"
  const char* ao_pair_z = nullptr; // "ci.Tnnoo" for MP3, else "ci.Znnoo"
  const char* ao_pair_y = nullptr; // "ci.Gnnoo" for MP3, else "ci.Ynnoo"
  const char* dens_oo = nullptr;   // "ci.do" with diagonal densities, else "ci.Doo"
  const char* dens_vv = nullptr;
};
dcc_roles dcc_bind_roles(dcc_method m, const dcc_method_properties& p);

// The perturbation member of an MP word, and the records its block passes.
dcc_mp_order dcc_mp_order_of(dcc_method m);
dcc_mp_records dcc_mp_block_records(dcc_method m, const dcc_roles& r, const char* eri,
                                    const char* coef);

// Runs the block of a.method. Collective.
void dcc_run_method_block(const dcc_dispatch_args& a, const dcc_method_properties& p,
                          const dcc_roles& r);

// Fourth-order singles of converged doubles: "ci.Tvo" = second-order singles,
// "ci.Yvvoo" their doubles-shaped contribution (pair-symmetrised); returns
// E(4)1 on the master. Work record "ci.Gvo" created and freed.
double dcc_singles_energy_e41(const char* eo, const char* ev, const char* vooo, const char* vvvo,
                              const char* Tvo, const char* T, const char* Y, int No, int Nv);

} // namespace talvero
