/*
 * Checks, stores, shows and saves the name=value properties of connection factories and routes,
 * driven by the kFields table that gives each field its type, its owners and its number bounds. A
 * request's fields go through readPropertyUpdate into a PropertyUpdate, which applyPropertyUpdate
 * merges into a PropertySet. writeProperties turns a set into reply fields, and propertyWords and
 * readPropertyWord carry it to and from the configuration file. After every merge or file read,
 * empty texts and zero numbers are dropped, so a stored set only holds values that are set.
 */
#include "admin/properties.h"

#include "vexa/internal/mangle.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vexts::admin {

namespace {

enum class FieldKind { Text, Number, Flag, List, Password };
enum class Owners { Both, Factory, Route };

struct PropertyField {
    const char* field;
    FieldKind kind;
    Owners owners;
    const char* word;  // the shell's keyword, for error texts
    int64_t minimum;   // numbers: the lowest value other than 0
    int64_t maximum;
};

constexpr int64_t kInt32 = INT32_MAX;
constexpr int64_t kInt64 = INT64_MAX;

// The first entry whose field matches a name decides everything, so each field name appears once;
// `minimum` and `maximum` matter only for Number fields.
constexpr PropertyField kFields[] = {
    {"url", FieldKind::Text, Owners::Both, "url", 0, 0},
    {"cid", FieldKind::Text, Owners::Factory, "clientID", 0, 0},
    {"metric", FieldKind::Number, Owners::Factory, "metric", 1, 2},
    {"conatt", FieldKind::Number, Owners::Factory, "connect_attempt_count", 0, kInt32},
    {"condly", FieldKind::Number, Owners::Factory, "connect_attempt_delay", 0, kInt32},
    {"contmout", FieldKind::Number, Owners::Factory, "connect_attempt_timeout", 0, kInt32},
    {"reconatt", FieldKind::Number, Owners::Factory, "reconnect_attempt_count", 0, kInt32},
    {"recondly", FieldKind::Number, Owners::Factory, "reconnect_attempt_delay", 0, kInt32},
    {"recontmout", FieldKind::Number, Owners::Factory, "reconnect_attempt_timeout", 0, kInt32},
    {"zoneName", FieldKind::Text, Owners::Route, "zone_name", 0, 0},
    {"zoneType", FieldKind::Number, Owners::Route, "zone_type", 0, 1},
    {"sslvdr", FieldKind::Text, Owners::Factory, "ssl_vendor", 0, 0},
    {"ssltrst", FieldKind::List, Owners::Both, "ssl_trusted", 0, 0},
    {"ssliss", FieldKind::List, Owners::Both, "ssl_issuer", 0, 0},
    {"ssliden", FieldKind::Text, Owners::Both, "ssl_identity", 0, 0},
    {"sslpk", FieldKind::Text, Owners::Both, "ssl_private_key", 0, 0},
    {"sslexphn", FieldKind::Text, Owners::Both, "ssl_expected_hostname", 0, 0},
    {"sslcip", FieldKind::Text, Owners::Both, "ssl_ciphers", 0, 0},
    {"sslegd", FieldKind::Text, Owners::Both, "ssl_rand_egd", 0, 0},
    {"sslcrlpath", FieldKind::Text, Owners::Both, "ssl_crl_path", 0, 0},
    {"sslcrlivl", FieldKind::Number, Owners::Both, "ssl_crl_update_interval", 0, kInt64},
    {"sslau", FieldKind::Flag, Owners::Both, "ssl_auth_only", 0, 0},
    {"sslver", FieldKind::Flag, Owners::Both, "ssl_verify_host", 0, 0},
    {"sslverhn", FieldKind::Flag, Owners::Both, "ssl_verify_hostname", 0, 0},
    {"ssltr", FieldKind::Flag, Owners::Both, "ssl_trace", 0, 0},
    {"sslrensize", FieldKind::Number, Owners::Both, "ssl_renegotiate_size", 65536, kInt64},
    {"sslrenint", FieldKind::Number, Owners::Both, "ssl_renegotiate_interval", 15, kInt64},
    {"sslpsw", FieldKind::Password, Owners::Route, "ssl_password", 0, 0},
};

// The field `name` as `owner` may use it, or null.
const PropertyField* findField(const std::string& name, PropertyOwner owner) {
    for (const PropertyField& f : kFields) {
        if (name != f.field) continue;
        // Both-owned fields suit either owner. Otherwise the field's owner and the asking owner
        // must agree: "cid" asked for by Route gives (true)==(false), so null, while "zoneName"
        // asked for by Route gives (false)==(false), so the field.
        bool mine = f.owners == Owners::Both || (f.owners == Owners::Factory) == (owner == PropertyOwner::Factory);
        return mine ? &f : nullptr;
    }
    return nullptr;
}

std::vector<std::string>& listOf(PropertySet& p, const std::string& field) {
    // Only the two List fields reach here, so anything other than "ssltrst" is taken to be
    // "ssliss".
    return field == "ssltrst" ? p.trusted : p.issuers;
}

bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

AdminError invalidValue(const PropertyField& f) {
    return AdminError(VEXA_INVALID_ARG, std::string("invalid value of ") + f.word);
}

// Numbers: 0 where it means "not set" (every field but the metric), else
// within the field's bounds.
bool validNumber(const PropertyField& f, int64_t n) {
    // Zero is accepted as "unset" unless the minimum is 1, which only the metric has, so a metric
    // of 0 is refused. Any other value must lie within [max(1, minimum), maximum]: sslrenint
    // accepts 0 or 15 and up, but refuses 14.
    if (n == 0) return f.minimum != 1;
    return n >= std::max<int64_t>(1, f.minimum) && n <= f.maximum;
}

bool isListEntry(const std::string& name, const std::string& base) {
    // True for "ssltrst0" or "ssliss12", false for the bare base "ssltrst" (not longer than the
    // base) and for "ssltrstx".
    return name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

void dropUnset(PropertySet& p) {
    // Booleans are always kept, false included. Only empty texts and zero numbers count as unset.
    std::erase_if(p.values, [](const auto& entry) {
        const PropertyValue& v = entry.second;
        if (const auto* text = std::get_if<std::string>(&v)) return text->empty();
        if (const auto* number = std::get_if<int64_t>(&v)) return *number == 0;
        return false;
    });
}

}  // namespace

PropertyUpdate readPropertyUpdate(const Fields& body, PropertyOwner owner, bool (*ignore)(const std::string& field)) {
    PropertyUpdate u;
    for (const std::string& name : body.names()) {
        // Names the caller handles itself, such as a route's name, are skipped before they can be
        // taken for unknown properties.
        if (ignore(name)) continue;
        const PropertyField* f = findField(name, owner);
        if (f == nullptr || f->kind == FieldKind::List) {
            // The entries of a file list and their count are read below.
            bool listed = false;
            // A bare "ssltrst" or "ssliss" field reaches this check as a List field and is
            // refused, because the lists only travel as "nssltrst"/"ssltrst0".. fields. Entries
            // numbered at or beyond the count pass this check but are never read.
            for (const char* list : {"ssltrst", "ssliss"})
                listed = listed || name == "n" + std::string(list) || isListEntry(name, list);
            if (!listed) throw AdminError(VEXA_INVALID_ARG, "invalid property '" + name + "'");
            continue;
        }
        const char* field = f->field;
        switch (f->kind) {
            case FieldKind::Text: {
                auto text = body.text(field);
                if (!text) throw AdminError(VEXA_INVALID_ARG, "invalid type of field '" + name + "'");
                if (hasControl(*text)) throw invalidValue(*f);
                // Stored under the request's field name, which is the same text as f->field
                // because findField matched on it.
                u.values[name] = *text;
                break;
            }
            case FieldKind::Number: {
                int64_t n = *body.integer(field);
                if (!validNumber(*f, n)) throw invalidValue(*f);
                u.values[name] = n;
                break;
            }
            case FieldKind::Flag:
                u.values[name] = *body.boolean(field);
                break;
            case FieldKind::Password: {
                auto block = body.bytes(field);
                if (!block) throw AdminError(VEXA_INVALID_ARG, "invalid type of field '" + name + "'");
                // The extra byte leaves room for a terminator. The unmangled text serves only to
                // check that the block unmangles, and is wiped on the next step.
                std::vector<char> clear(block->size() + 1);
                // An empty block skips the check and is stored as an empty string, which dropUnset
                // later removes.
                if (!block->empty() &&
                    vex::_vexa_UnmanglePassword(reinterpret_cast<const unsigned char*>(block->data()), block->size(),
                                                clear.data(), clear.size()) != VEXA_OK)
                    throw invalidValue(*f);
                std::fill(clear.begin(), clear.end(), '\0');
                // The stored value is the mangled block as received, never the clear text.
                u.values[name] = *block;
                break;
            }
            case FieldKind::List:
                break;
        }
    }
    for (const char* list : {"ssltrst", "ssliss"}) {
        std::string base = list;
        // A missing count reads as 0, so no entries are read. The count may be at most 1000, and
        // each entry from 0 to count-1 must be present as text without control characters.
        int64_t count = body.integer(("n" + base).c_str()).value_or(0);
        if (count < 0 || count > 1000) throw AdminError(VEXA_INVALID_ARG, "invalid count of " + base);
        for (int64_t i = 0; i < count; ++i) {
            auto entry = body.text((base + std::to_string(i)).c_str());
            if (!entry) throw AdminError(VEXA_INVALID_ARG, "missing field '" + base + std::to_string(i) + "'");
            if (hasControl(*entry)) throw AdminError(VEXA_INVALID_ARG, "invalid value of " + base);
            u.lists[base].push_back(*entry);
        }
    }
    return u;
}

void applyPropertyUpdate(PropertySet& p, const PropertyUpdate& u, PropertyChange change) {
    // Set starts from an empty set, so whatever the update does not name is dropped, lists
    // included.
    if (change == PropertyChange::Set) p = PropertySet{};
    for (const auto& [name, value] : u.values) {
        // Remove goes by name only; the value the update carries for that name is ignored.
        if (change == PropertyChange::Remove)
            p.values.erase(name);
        else
            p.values[name] = value;
    }
    for (const auto& [name, entries] : u.lists) {
        std::vector<std::string>& list = listOf(p, name);
        for (const std::string& entry : entries) {
            if (change == PropertyChange::Remove) {
                // An empty entry in a Remove update clears the whole list; otherwise every entry
                // equal to it is removed.
                if (entry.empty())
                    list.clear();
                else
                    std::erase(list, entry);
            } else if (!entry.empty() && std::find(list.begin(), list.end(), entry) == list.end()) {
                list.push_back(entry);
            }
        }
    }
    // This makes "set to empty or zero" a removal. For example, Add with conatt=0 on a set holding
    // conatt=5 first writes 0, then drops the field.
    dropUnset(p);
}

void writeProperties(MapWriter& w, const PropertySet& p) {
    for (const auto& [name, value] : p.values) {
        // Fields are looked up as a factory's first and then as a route's, so every known field
        // name is found, whichever owner it belongs to.
        const PropertyField* f = findField(name, PropertyOwner::Factory);
        if (f == nullptr) f = findField(name, PropertyOwner::Route);
        if (f == nullptr || f->kind == FieldKind::Password) continue;  // never shown
        if (const auto* text = std::get_if<std::string>(&value)) w.text(name.c_str(), *text);
        if (const auto* flag = std::get_if<bool>(&value)) w.boolean(name.c_str(), *flag);
        if (const auto* number = std::get_if<int64_t>(&value)) {
            // The reply width follows the field: zoneType as a short, fields with no upper bound
            // other than INT64_MAX as int64, and the rest as int32, whose maxima all fit in 32
            // bits.
            if (name == "zoneType")
                w.shortv(name.c_str(), static_cast<int16_t>(*number));
            else if (f->maximum == kInt64)
                w.int64(name.c_str(), *number);
            else
                w.int32(name.c_str(), static_cast<int32_t>(*number));
        }
    }
    for (const char* list : {"ssltrst", "ssliss"}) {
        const std::vector<std::string>& entries = list == std::string("ssltrst") ? p.trusted : p.issuers;
        // An empty list writes neither entries nor its count.
        if (entries.empty()) continue;
        for (size_t i = 0; i < entries.size(); ++i) w.text((list + std::to_string(i)).c_str(), entries[i]);
        w.int32(("n" + std::string(list)).c_str(), static_cast<int32_t>(entries.size()));
    }
}

std::vector<std::string> propertyWords(const PropertySet& p) {
    std::vector<std::string> words;
    // Words come out in the map's name order, then the trusted entries, then the issuer entries.
    for (const auto& [field, value] : p.values) {
        std::string text;
        if (const auto* flag = std::get_if<bool>(&value)) {
            text = *flag ? "true" : "false";
        } else if (const auto* number = std::get_if<int64_t>(&value)) {
            text = std::to_string(*number);
        } else if (field == "sslpsw") {
            // The mangled bytes as the configuration files write passwords.
            const std::string& block = std::get<std::string>(value);
            // If the mangled bytes cannot be turned into text, the password word is left out of
            // the line rather than written broken.
            std::vector<char> buffer(block.size() * 2 + 64);
            size_t length = 0;
            if (vex::_vexa_MangledToString(reinterpret_cast<const unsigned char*>(block.data()), block.size(),
                                           buffer.data(), buffer.size(), &length) != VEXA_OK)
                continue;
            text.assign(buffer.data(), length);
        } else {
            text = std::get<std::string>(value);
        }
        words.push_back(field + "=" + text);
    }
    for (const auto& t : p.trusted) words.push_back("ssltrst=" + t);
    for (const auto& t : p.issuers) words.push_back("ssliss=" + t);
    return words;
}

bool readPropertyWord(const std::string& word, PropertyOwner owner, PropertySet& p) {
    // The word is split at its first '=', so a value may itself contain '='.
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    const PropertyField* f = findField(word.substr(0, eq), owner);
    std::string text = word.substr(eq + 1);
    if (f == nullptr || hasControl(text)) return false;
    switch (f->kind) {
        case FieldKind::Text:
            p.values[f->field] = text;
            break;
        case FieldKind::List:
            // Unlike a request, the file gives a list entry as "ssltrst=PATH", once per entry;
            // entries are appended without the duplicate check an update makes.
            listOf(p, f->field).push_back(text);
            break;
        case FieldKind::Flag:
            if (text != "true" && text != "false") return false;
            p.values[f->field] = text == "true";
            break;
        case FieldKind::Number: {
            int64_t n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // The whole text must be a decimal number within the field's bounds. "0" is accepted
            // here and then dropped as unset.
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !validNumber(*f, n))
                return false;
            p.values[f->field] = n;
            break;
        }
        case FieldKind::Password: {
            std::vector<unsigned char> block(text.size() + 64);
            size_t size = 0;
            // The text is turned back into mangled bytes, matching what readPropertyUpdate stores
            // for a route password.
            if (vex::_vexa_MangledFromString(text.c_str(), block.data(), block.size(), &size) != VEXA_OK) return false;
            p.values[f->field] = std::string(reinterpret_cast<char*>(block.data()), size);
            break;
        }
    }
    // Returns true even when the value read was unset and dropUnset has just removed it again.
    dropUnset(p);
    return true;
}

}  // namespace vexts::admin
