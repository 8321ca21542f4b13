// Server settings: what info and show config report, what set server changes,
// and how the configuration file spells them ("set NAME VALUE").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexts::admin {

// List: file names and the like, kept in order; show config sends the count
// as "n" + field and the items as field + index.
enum class SettingType { Bool, Int, Long, Text, TraceMask, Password, List };

struct SettingDef {
    const char* name;      // the configuration file word (and show config's display name)
    const char* field;     // the field of the info reply; nullptr when not shown there
    SettingType type;
    int64_t number;        // default of numbers and flags
    const char* text;      // default of texts
    bool presentOnly;      // shown only when it differs from the default
};

// All settings, in the order show config lists them.
const std::vector<SettingDef>& settingDefs();
const SettingDef* findSetting(const std::string& name);

// The nested map of show config that holds a setting: the server's own SSL
// setup ("SSL"), the SSL setup of the link to the fault-tolerant peer
// ("ftSSL") and the LDAP setup ("LDAP"); nullptr for a top-level field.
const char* settingGroup(const SettingDef& d);

inline constexpr int64_t kDefaultTraceMask = 0x40174F0;

// A trace setting: the set mask and the items added to and removed from it.
struct TraceChange {
    int64_t set = 0, add = 0, remove = 0;
};

// The running client trace switch (never saved).
struct ClientTrace {
    int16_t mode = 0;  // 0 off, 1 stdout, 2 stderr
    std::string user, clientId;
    int64_t connId = 0;
};

class Settings {
public:
    int64_t number(const std::string& name) const;
    std::string text(const std::string& name) const;
    void setNumber(const std::string& name, int64_t v);
    void setText(const std::string& name, std::string v);
    bool isDefault(const SettingDef& d) const;
    // The value as written to the configuration file, and read back from it.
    std::string valueText(const SettingDef& d) const;
    bool readValue(const SettingDef& d, const std::string& text, std::string* why);
    TraceChange traceChange(const std::string& name) const;
    void setTraceChange(const std::string& name, const TraceChange& change);
    // A list setting's items (one a word in the configuration file).
    std::vector<std::string> items(const SettingDef& d) const;
    void setItems(const SettingDef& d, const std::vector<std::string>& items);

    ClientTrace clientTrace;

private:
    std::map<std::string, int64_t> numbers_;
    std::map<std::string, std::string> texts_;
};

}  // namespace vexts::admin
