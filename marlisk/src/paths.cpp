/*
 * Overlays each given path on the platform's well-known one, field by field, and returns the
 * adjusted copy.
 */
#include "paths.hpp"

#include "velkor_provisioning/lib.hpp"

namespace marlisk {

velkor_provisioning::WellKnownPaths locations(const Paths& given,
                                              velkor_provisioning::WellKnownPaths well_known) {
  if (given.config_path) well_known.config_path = given.config_path;
  if (given.secret_path) well_known.secret_path = given.secret_path;
  return well_known;
}

}  // namespace marlisk
