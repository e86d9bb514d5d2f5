/*
 * Holds one set of check callbacks per process; the setter returns the replaced set, so a caller
 * can put it back later.
 */
#include "properties/developer_checks.hpp"

namespace talvero {

namespace {
prop_developer_checks installed_checks;
} // namespace

prop_developer_checks prop_set_developer_checks(const prop_developer_checks& checks) {
  const prop_developer_checks previous = installed_checks;
  installed_checks = checks;
  return previous;
}

const prop_developer_checks& prop_installed_developer_checks() { return installed_checks; }

} // namespace talvero
