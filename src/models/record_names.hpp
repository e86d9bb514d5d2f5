// Names of the records of the model potentials.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "models/force_fields/mma_pairs.hpp"
#include "models/mm0/mm0_params.hpp"
#include "models/mm0/mm_fragments.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<mma_data_rec> mma_data{"mma_data"};
// The bond-model parameter record, stored by the "$bmdata" group loader.
inline constexpr record_name<mixed_layout> bmdata{"bmdata"};
// The DM-model parameter record (header first, then its tables), stored by
// the "$dmdata" group loader.
inline constexpr record_name<mixed_layout> dmdata{"dmdata"};
// The IM model parameter record (imdata_rec) of the parametrisation.
inline constexpr record_name<mixed_layout> im_data{"mm_data"};
// The MM0 parameter record (one fixed-size block on every process).
inline constexpr record_name<mm0data_rec> mm0data{"mm0data"};
// The MM parameter record (header first, then its variable arrays).
inline constexpr record_name<mixed_layout> mmdata{"mmdata"};
// The fragment templates of the MM and MM0 atom typing.
inline constexpr record_name<mmfrag_rec> mmfrag{"mmfrag"};
// The NDDO parameters of the selected elements, written by the data-file reader.
inline constexpr record_name<nddo_data_rec> nddo_data{"nddo_data"};
// The dimension of the NDDO1 input-orbital table "guess_Ca" (nc x nc doubles).
inline constexpr record_name<int> guess_nc{"guess_nc"};
// The QM parameter set (size-prefixed block) and the QM run options.
inline constexpr record_name<mixed_layout> qmdata{"qmdata"};
inline constexpr record_name<mixed_layout> qmctrl{"qmctrl"};
// Per-process start record of the large-system QM SCF (its density blocks).
inline constexpr record_name<mixed_layout> qm_start{"C"};
// The same record "C" under the open-shell SCF: orbital coefficients of
// theory QM_N3 (alpha, then beta when open shell), the start of its next
// evaluation (path points keep and restore them).
inline constexpr record_name<double> qm_C{"C"};
// Theory QM, model 1 with a second function set: the orbitals of the last
// evaluation over the whole orbital space (both sets; alpha, then beta when
// open shell), the start of the next one when their primary block is its
// start in "Ca" and "Cb".
inline constexpr record_name<double> qm_orbitals_all{"qmCall"};

} // namespace talvero::rec
