// The list of the declared key tables (each is defined beside its reader).
#include "jobs/input_tables.hpp"

#include "analysis/analysis_jobs.hpp"
#include "geometry/geometry_jobs.hpp"
#include "input/frep_input.hpp"
#include "input/grid_input.hpp"
#include "input/matrix_input.hpp"
#include "input/molecule_group.hpp"
#include "input/restraint_input.hpp"
#include "input/optimizer_settings.hpp"
#include "input/method_groups.hpp"
#include "input/scf_settings.hpp"
#include "jobs/task_dispatch.hpp"
#include "models/model_jobs.hpp"
#include "numeric/records/bandwidth_test.hpp"
#include "properties/property_jobs.hpp"
#include "runtime/run.hpp"
#include "scf/hf/initial_guess.hpp"
#include "selfcheck/selfcheck_jobs.hpp"

namespace talvero {

namespace {

// The array holds only the addresses of tables owned by their own modules, so an edit to a table
// beside its reader shows here at once. A new table must be added by hand: until it is listed,
// neither the walk over the span nor the lookup by id finds it. No entry may be null, because the
// lookup dereferences each one it reaches.
const InpGroupTable* const kInputTables[] = {
    &inp_table_system,
    &inp_table_control,
    &inp_table_d2edr2,
    &inp_table_scf,
    &inp_table_integral,
    &inp_table_dft,
    &inp_table_grid,
    &inp_table_guess,
    &inp_table_ce,
    &inp_table_ce_nddo1,
    &inp_table_ca,
    &inp_table_cb,
    &inp_table_fmatrix,
    &inp_table_order,
    &inp_table_mcscf,
    &inp_table_ci,
    &inp_table_espmap,
    &inp_table_molecule,
    &inp_table_atoms,
    &inp_table_confine,
    &inp_table_anchor,
    &inp_table_energy,
    &inp_table_matrix,
    &inp_table_matrix1,
    &inp_table_frep,
    &inp_table_optimize,
    &inp_table_optimize_opt_n1,
    &inp_table_geometry,
    &inp_table_uniq,
    &inp_table_orient,
    &inp_table_mol1,
    &inp_table_mol2,
    &inp_table_dimer,
    &inp_table_dynamic,
    &inp_table_dynamic_n2,
    &inp_table_dynamic_thermostat,
    &inp_table_histo,
    &inp_table_walk,
    &inp_table_path,
    &inp_table_path0,
    &inp_table_chain,
    &inp_table_press,
    &inp_table_steric,
    &inp_table_coord,
    &inp_table_thermo,
    &inp_table_nmr,
    &inp_table_surface,
    &inp_table_c6p,
    &inp_table_espmap_potential,
    &inp_table_isogrid,
    &inp_table_hferror,
    &inp_table_molbf,
    &inp_table_moldf,
    &inp_table_atom,
    &inp_table_mbf,
    &inp_table_scf_qm,
    &inp_table_dynamic_mm,
    &inp_table_dmtype,
    &inp_table_atoms_dmtype,
    &inp_table_integral_nddo,
    &inp_table_optimize_fit,
    &inp_table_multiply,
    &inp_table_test,
    &inp_table_gtest,
    &inp_table_mpitest,
};

} // namespace

// The span takes its length from the initializer, so no count needs updating when an entry is
// added. It views an array of static storage and stays valid after the call; callers must not free
// it.
std::span<const InpGroupTable* const> inp_group_tables() { return kInputTables; }

const InpGroupTable* inp_group_table_by_id(const std::string& id) {
  // A linear scan in list order: if two tables shared an id, the earlier one would win and hide
  // the later. The std::string on the left makes this a comparison of text, case included.
  for (const InpGroupTable* t : kInputTables)
    if (id == t->id) return t;
  return nullptr;
}

std::string inp_group_table_markdown(const std::string& id) {
  const InpGroupTable* t = inp_group_table_by_id(id);
  // The null test must come before the dereference: an unknown id passes through the whole scan,
  // yields null and ends here as an empty string, not an error.
  return t ? inp_group_markdown(*t) : std::string();
}

} // namespace talvero
