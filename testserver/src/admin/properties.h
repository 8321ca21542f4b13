// The properties that connection factories and routes keep as name=value
// settings: the URL, the factory's client ID, metric and attempt settings,
// the route's zone, and the SSL parameters both share. They travel under
// their request field names (url, cid, conatt, zoneName, sslvdr, ...), the
// two file lists as "ssltrst0".. counted by "nssltrst" and "ssliss0"..
// counted by "nssliss".
#pragma once

#include "admin/message_io.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vexts::admin {

using PropertyValue = std::variant<bool, int64_t, std::string>;

struct PropertySet {
    std::map<std::string, PropertyValue> values;  // by field; the route password holds its mangled bytes
    std::vector<std::string> trusted, issuers;

    bool operator==(const PropertySet&) const = default;
};

enum class PropertyOwner { Factory, Route };
enum class PropertyChange { Add, Set, Remove };

// The properties a request names, checked; fields for others (the name, the
// factory type, the route selectors) are left to the caller through `ignore`.
struct PropertyUpdate {
    std::map<std::string, PropertyValue> values;
    std::map<std::string, std::vector<std::string>> lists;
};
PropertyUpdate readPropertyUpdate(const Fields& body, PropertyOwner owner, bool (*ignore)(const std::string& field));

// Add sets what the update names (the lists grow), Set replaces everything
// with it, Remove drops what it names (a list entry by its value, an empty
// one the whole list). Empty texts and zero numbers are not kept.
void applyPropertyUpdate(PropertySet& p, const PropertyUpdate& u, PropertyChange change);

// The reply fields: every value but the password, and the lists with their counts.
void writeProperties(MapWriter& w, const PropertySet& p);

// The configuration file words "FIELD=VALUE" (a list entry once per entry)
// and their reading; false for a word that is not a valid property.
std::vector<std::string> propertyWords(const PropertySet& p);
bool readPropertyWord(const std::string& word, PropertyOwner owner, PropertySet& p);

}  // namespace vexts::admin
