// Entry points of the NDDO, QM, MM0, MM, BM and DM model subsystems that the
// task dispatcher and the evaluation routine call; all collective.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the input groups of the model theories and tasks.
extern const InpGroupTable inp_table_scf_qm;
extern const InpGroupTable inp_table_dynamic_mm;
extern const InpGroupTable inp_table_dmtype;
extern const InpGroupTable inp_table_atoms_dmtype;
extern const InpGroupTable inp_table_integral_nddo;
extern const InpGroupTable inp_table_optimize_fit;


// NDDO_INTEGRAL task; data_file the NDDO data file named by basis= (read
// on the master).
void nddo_integral_task(const char* data_file);
// Model parametrisation tasks (QM 8, DM 6, BM 5, MM 2, MM0 1, IM 3, NQ -4,
// ABT -5).
void parametrize(int model);
// Master: reads the section "molecule" of the file at path into the record
// (0 on success).
using dm_molecule_file_reader = int (*)(const char* record, const char* path);
// DMTYPE task: DM atom and bond types over a training set; the molecules of
// its data files are read through read.
void dm_type_job(dm_molecule_file_reader read);
// MM0DIMER task.
void mm0_dimer_task();
// DYNAMIC1P task: independent quench-dynamics trajectories on the MM0 or QM
// model surface, one per process, and their distinct minima by energy.
void opt_dynamic_parallel_job();
// Theory evaluations; mode 0 energy, 1 gradient, 2 Hessian.
void mm0_mma_run(const char* energy, const char* gradient, const char* molecule, int mode);
void dm_evaluate(int mode, int variant);
void bm_evaluate(int mode, int variant);
void mm_run(int mode, int variant);
void mm0_run(int mode, int variant);
void qm_entry(int mode, int variant, int evaluations);
void nddo_run_serial(int mode);
void nddo_run_parallel(int mode, int variant);

} // namespace talvero
