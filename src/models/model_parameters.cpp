// The list of the declared field tables of the model data formats (each is
// defined beside its reader).
#include "models/model_parameters.hpp"

#include "models/bond_model/bm_fields.hpp"
#include "models/dm/dm_fields.hpp"
#include "models/mm/mm_fields.hpp"
#include "models/mm0/mm0_fields.hpp"
#include "models/nddo/nddo_fields.hpp"
#include "models/qm_params/qm_fields.hpp"

namespace talvero {

namespace {

const DataFormatTable* const kModelDataTables[] = {
    &data_table_bmdata, &data_table_dmdata, &data_table_mm0data,
    &data_table_mmdata, &data_table_qmdata, &data_table_nddo,
};

} // namespace

std::span<const DataFormatTable* const> model_data_tables() { return kModelDataTables; }

const DataFormatTable* model_data_table_by_id(const std::string& id) {
  for (const DataFormatTable* t : kModelDataTables)
    if (id == t->id) return t;
  return nullptr;
}

} // namespace talvero
