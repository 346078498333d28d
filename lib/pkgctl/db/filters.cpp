/*
 * Sets the starting values of the query filters. The scalar members have no initialisers in the
 * struct, so one added there must be listed here too; strings and vectors start empty.
 */
#include "pkgctl/db/filters.h"

namespace db {

SearchNodeFilter::SearchNodeFilter()
    : sort_by("name"),
      sort_direction(kSortAscending),
      kind_mask(kKindAll),
      state_mask(kStateAll),
      limit(0),
      offset(0),
      match_field(kMatchName),
      node_id(0),
      recursive(false)
{
}

DeleteNodeFilter::DeleteNodeFilter() : kind_mask(kKindAll) {}

LogFilter::LogFilter()
    : uid(0),
      is_admin(false),
      own_view_id(0),
      view_id(0),
      limit(0),
      offset(0),
      date_from(0),
      date_to(0),
      whole_log(false)
{
}

}  // namespace db
