// The term that names a document's table.
#ifndef QUARNIX_ACCOUNT_TABLE_MARKER_H
#define QUARNIX_ACCOUNT_TABLE_MARKER_H

#include <string>

// Field terms begin with their table's name, and a name read from a settings line never
// holds a line feed, so no field term can equal a marker.
constexpr char kTableMarkerLead = '\n';

inline std::string tableMarkerTerm(const std::string& tableName) { return kTableMarkerLead + tableName; }

#endif
