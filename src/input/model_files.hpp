// Model parameter files: the sections of the parametrised models (BM, DM,
// MM, MM0, MMA, QM, IM) read from the library file named by the job (or
// from the input itself for an empty name) and stored as named records.
// Apart from the MMA group, the models' own parsers read the sections.
#pragma once

namespace talvero {

// The calling process (the master: the models evaluate there) reads the file
// and stores the record.
void inp_read_bmdata(const char* file, const char* record, int flag);
void inp_read_dmdata(const char* file, const char* record, int flag);

// Master only (return at once elsewhere): the parameter record and the
// fragment templates.
void inp_read_mmdata(const char* file, const char* record, const char* fragments);
// Collective: the master reads; with broadcast != 0 every process stores the
// parameter record, otherwise only the master. The master stores the
// fragment templates.
void inp_read_mm0data(const char* file, const char* record, const char* fragments,
                      int broadcast);
// Master only: the group `mm` into the 2672-byte record of the MMA model.
void inp_read_mma_data(const char* file, const char* record);
// Master only: the QM parameter set and, with control not null, the
// 128-byte model options from the input group `scf`.
void inp_read_qmdata(const char* file, const char* record, const char* control, int flag);
// Master only: the IM model's fragment data and the fragment templates.
void inp_read_imdata(const char* file, const char* record, const char* fragments);

} // namespace talvero
