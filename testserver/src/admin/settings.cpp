/*
 * Defines the server's settings table, stores setting values as overrides on top of their
 * defaults, converts them to and from configuration text, and implements the admin commands that
 * report and change server settings. Values live in two maps, numbers_ and texts_, keyed by
 * setting name; each lookup falls back to the table's default. Trace masks keep their add and
 * remove parts under the setting name with "+" or "-" appended. writeServerInfo builds the server
 * information reply from the settings and the broker totals, nesting the SSL, fault-tolerant SSL
 * and LDAP settings in maps of their own. setServer edits a copy of the settings and installs it
 * only after every field of the request has passed its checks, and addServerCommands binds the
 * handlers to their command codes.
 */
#include "admin/settings.h"

#include "admin/engine.h"
#include "vexa/internal/mangle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <string_view>

namespace vexts::admin {

namespace {

using T = SettingType;

}  // namespace

// Each entry gives the setting name, its key in the server information map (null for settings not
// written there), its type, its numeric default, its text default and whether it is written only
// when it differs from its default. Keys such as "ssltrst" appear twice, once in each SSL group,
// and do not clash because each group is written into a separate nested map.
const std::vector<SettingDef>& settingDefs() {
    static const std::vector<SettingDef> defs = {
        {"server", "server", T::Text, 0, "vexa-testserver", false},
        {"store", "store", T::Text, 0, "", false},
        {"store_minimum", "storemin", T::Long, 0, "", false},
        {"store_truncate", "storetr", T::Bool, 0, "", false},
        {"store_crc", "storecrc", T::Bool, 0, "", false},
        {"max_connections", "maxconns", T::Int, 0, "", false},
        {"max_msg_memory", "maxmsgmem", T::Long, 0, "", false},
        {"reserve_memory", "reservemem", T::Long, 0, "", false},
        {"msg_pool_block_size", "msgpoolblocksize", T::Int, 0, "", true},
        {"msg_pool_size", "msgpoolsize", T::Int, 0, "", true},
        {"msg_swapping", "msgswap", T::Bool, 1, "", false},
        {"use_fsync", "enabfsync", T::Bool, 0, "", false},
        {"authorization", "authorization", T::Bool, 0, "", false},
        {"routing", "routing", T::Bool, 0, "", false},
        {"route_recover_interval", "rrrate", T::Long, 10000, "", false},
        {"route_recover_count", "rrcount", T::Long, 0, "", false},
        {"flow_control", "flow_control", T::Bool, 0, "", false},
        {"npsend_check_mode", "npsend_mode", T::Int, 0, "", false},
        {"server_heartbeat_server", "shbs", T::Int, 0, "", false},
        {"server_timeout_server_connection", "stms", T::Int, 0, "", false},
        {"client_heartbeat_server", "chbs", T::Int, 0, "", false},
        {"server_timeout_client_connection", "stmc", T::Int, 0, "", false},
        {"server_heartbeat_client", "shbc", T::Int, 0, "", false},
        {"client_timeout_server_connection", "ctms", T::Int, 0, "", false},
        {"track_message_ids", "trackmsgids", T::Bool, 0, "", false},
        {"track_correlation_ids", "trackcorids", T::Bool, 0, "", false},
        {"logfile", "logfile", T::Text, 0, "", false},
        {"logfile_max_size", "logmaxsize", T::Long, 0, "", false},
        {"log_trace", "logtrace", T::TraceMask, kDefaultTraceMask, "", false},
        {"console_trace", "contrace", T::TraceMask, kDefaultTraceMask, "", false},
        {"server_rate_interval", "srvrate", T::Int, 1, "", false},
        {"statistics", "statistics", T::Bool, 0, "", false},
        {"detailed_statistics", "detstat", T::Int, 0, "", false},
        {"rate_interval", "statrate", T::Int, 0, "", false},
        {"statistics_cleanup_interval", "statclean", T::Int, 0, "", false},
        {"max_stat_memory", "maxstat", T::Long, 0, "", false},
        {"ft_active", "ft_active", T::Text, 0, "", false},
        {"ft_heartbeat", "ft_heartbeat", T::Int, 3, "", false},
        {"ft_activation", "ft_activation", T::Int, 10, "", false},
        {"ft_reconnect_timeout", "ftrecontime", T::Int, 60, "", false},
        {"ft_failover_reread", "ft_failover_reread", T::Bool, 0, "", false},
        {"kavdx_transports", "dxtport", T::Text, 0, "", false},
        {"kavqk_transports", "qktport", T::Text, 0, "", false},
        // The server's SSL setup (map "SSL").
        {"ssl_dh_size", "ssldhsize", T::Int, 0, "", false},
        {"ssl_require_client_cert", "sslclientcert", T::Bool, 0, "", false},
        {"ssl_use_cert_username", "sslusecertname", T::Bool, 0, "", false},
        {"ssl_cert_user_specname", "sslcertspecname", T::Text, 0, "", false},
        {"ssl_trusted", "ssltrst", T::List, 0, "", false},
        {"ssl_server_identity", "ssliden", T::Text, 0, "", false},
        {"ssl_server_issuer", "ssliss", T::List, 0, "", false},
        {"ssl_server_key", "sslpk", T::Text, 0, "", false},
        {"ssl_server_ciphers", "sslcip", T::Text, 0, "", false},
        {"ssl_renegotiate_size", "sslrensize", T::Long, 0, "", true},
        {"ssl_renegotiate_interval", "sslrenint", T::Long, 0, "", true},
        {"ssl_crl_path", "sslcrlpath", T::Text, 0, "", false},
        {"ssl_crl_update_interval", "sslcrlivl", T::Long, 0, "", true},
        {"ssl_rand_egd", "sslegd", T::Text, 0, "", true},
        {"ssl_rand_file", "sslrfile", T::Text, 0, "", true},
        // The SSL setup of the link to the fault-tolerant peer (map "ftSSL").
        {"ft_ssl_trusted", "ssltrst", T::List, 0, "", false},
        {"ft_ssl_verify_host", "sslver", T::Bool, 1, "", false},
        {"ft_ssl_verify_hostname", "sslverhn", T::Bool, 0, "", false},
        {"ft_ssl_expected_hostname", "sslexphn", T::Text, 0, "", false},
        {"ft_ssl_auth_only", "sslau", T::Bool, 0, "", false},
        {"ft_ssl_identity", "ssliden", T::Text, 0, "", false},
        {"ft_ssl_issuer", "ssliss", T::List, 0, "", false},
        {"ft_ssl_private_key", "sslpk", T::Text, 0, "", false},
        {"ft_ssl_ciphers", "sslcip", T::Text, 0, "", false},
        {"ft_ssl_renegotiate_size", "sslrensize", T::Long, 0, "", true},
        {"ft_ssl_renegotiate_interval", "sslrenint", T::Long, 0, "", true},
        {"ft_ssl_rand_egd", "sslegd", T::Text, 0, "", true},
        {"ft_ssl_rand_file", "sslrfile", T::Text, 0, "", true},
        // The LDAP setup (map "LDAP").
        {"ldap_url", "ldapurl", T::Text, 0, "", false},
        {"ldap_principal", "ldapprinc", T::Text, 0, "", false},
        {"ldap_user_class", "ldapuclass", T::Text, 0, "", false},
        {"ldap_user_attribute", "ldapunmatr", T::Text, 0, "", false},
        {"ldap_user_base_dn", "ldapubasedn", T::Text, 0, "", false},
        {"ldap_user_scope", "ldapuscope", T::Text, 0, "", false},
        {"ldap_user_filter", "ldapunmfilt", T::Text, 0, "", false},
        {"ldap_all_users_filter", "ldapalufilt", T::Text, 0, "", false},
        {"ldap_group_base_dn", "ldapgbasedn", T::Text, 0, "", false},
        {"ldap_group_scope", "ldapgscope", T::Text, 0, "", false},
        {"ldap_group_filter", "ldapgnmfilt", T::Text, 0, "", false},
        {"ldap_all_groups_filter", "ldapalgfilt", T::Text, 0, "", false},
        {"ldap_static_group_class", "ldapsgclass", T::Text, 0, "", false},
        {"ldap_static_group_attribute", "ldapsgnmatr", T::Text, 0, "", false},
        {"ldap_static_member_attribute", "ldapsmematr", T::Text, 0, "", false},
        {"ldap_static_group_member_filter", "ldapsgmfilt", T::Text, 0, "", false},
        {"ldap_dynamic_group_class", "ldapdgclass", T::Text, 0, "", false},
        {"ldap_dynamic_group_attribute", "ldapdgnmatr", T::Text, 0, "", false},
        {"ldap_dynamic_member_url_attribute", "ldapdmuatr", T::Text, 0, "", false},
        {"ldap_cache_enabled", "ldapcache", T::Bool, 0, "", false},
        {"ldap_cache_ttl", "ldapcttl", T::Int, 60, "", false},
        {"ldap_conn_type", "ldapconntp", T::Text, 0, "", false},
        {"ldap_tls_cacert_file", "ldapcafile", T::Text, 0, "", false},
        {"ldap_tls_cacert_dir", "ldapcadir", T::Text, 0, "", false},
        {"ldap_tls_cert_file", "ldapcert", T::Text, 0, "", false},
        {"ldap_tls_key_file", "ldapkey", T::Text, 0, "", false},
        {"ldap_tls_ciphers", "ldapcipher", T::Text, 0, "", false},
        {"ldap_tls_rand_file", "ldaprand", T::Text, 0, "", false},
        // Shown by show buffers only.
        {"socket_blind_read_size", nullptr, T::Long, 0, "", false},
        {"socket_receive_buffer_size", nullptr, T::Long, 0, "", false},
        {"socket_send_buffer_size", nullptr, T::Long, 0, "", false},
        {"max_disk_batch_size", nullptr, T::Long, 65536, "", false},
        {"max_disk_batch_count", nullptr, T::Int, 64, "", false},
        // Never shown.
        {"socket_accounting", nullptr, T::Int, 0, "", false},
        {"password", nullptr, T::Password, 0, "", false},
        {"ssl_password", nullptr, T::Password, 0, "", false},
        {"ft_ssl_password", nullptr, T::Password, 0, "", false},
    };
    // The table is a function-local static, so it is built on first use and pointers into it stay
    // valid for the rest of the run.
    return defs;
}

// This is a linear search over the whole table. It returns a pointer into the static table, or
// null for a name no setting has, including the "+" and "-" names that hold trace changes.
const SettingDef* findSetting(const std::string& name) {
    for (const auto& d : settingDefs())
        if (name == d.name) return &d;
    return nullptr;
}

// Only settings with an information key are given a group, so the password settings and the buffer
// settings belong to none. A setting with no group is written straight into the top-level map.
const char* settingGroup(const SettingDef& d) {
    if (d.field == nullptr) return nullptr;
    std::string_view name = d.name;
    if (name.starts_with("ft_ssl_")) return "ftSSL";
    if (name.starts_with("ssl_")) return "SSL";
    if (name.starts_with("ldap_")) return "LDAP";
    return nullptr;
}

namespace {

// These three types are stored in texts_ and compared by text. Every other type is stored in
// numbers_.
bool isText(const SettingDef& d) { return d.type == T::Text || d.type == T::Password || d.type == T::List; }

// List items are kept in one text, separated by a character no configuration
// word can hold (a line ends there).
constexpr char kItemSeparator = '\n';

// The whole text must be a number in range: empty input, trailing characters and overflow all
// return false. A leading '-' is accepted, so callers check the sign themselves. In base 16 a "0x"
// or "0X" prefix is skipped only when digits follow it, so "0x1F" gives 31 while "0x" on its own
// fails.
bool parseInt64(const std::string& text, int64_t* out, int base = 10) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) b += 2;
    auto [end, ec] = std::from_chars(b, e, *out, base);
    return b != e && ec == std::errc() && end == e;
}

}  // namespace

// An explicit value wins over the table default. A name that is in neither gives 0.
int64_t Settings::number(const std::string& name) const {
    auto it = numbers_.find(name);
    if (it != numbers_.end()) return it->second;
    const SettingDef* d = findSetting(name);
    return d ? d->number : 0;
}

// The fallback order is the same as in number(). A name that is unknown gives an empty text.
std::string Settings::text(const std::string& name) const {
    auto it = texts_.find(name);
    if (it != texts_.end()) return it->second;
    const SettingDef* d = findSetting(name);
    return d ? d->text : "";
}

// Splits the stored text at each separator. An empty text gives no items, and "a\nb" gives {"a",
// "b"}. Because of this, a list that holds one empty item reads back as an empty list.
std::vector<std::string> Settings::items(const SettingDef& d) const {
    std::vector<std::string> out;
    std::string all = text(d.name);
    if (all.empty()) return out;
    size_t from = 0;
    for (size_t at; (at = all.find(kItemSeparator, from)) != std::string::npos; from = at + 1)
        out.push_back(all.substr(from, at - from));
    out.push_back(all.substr(from));
    return out;
}

// Replaces the whole list by joining the items with the separator. It is the inverse of items()
// for items that contain no separator.
void Settings::setItems(const SettingDef& d, const std::vector<std::string>& items) {
    std::string all;
    for (size_t i = 0; i < items.size(); ++i) all += (i ? std::string(1, kItemSeparator) : "") + items[i];
    setText(d.name, all);
}

// Explicit values are never erased, so setting a value equal to the default still leaves an entry.
// isDefault compares values, so such a setting still counts as default.
void Settings::setNumber(const std::string& name, int64_t v) { numbers_[name] = v; }
void Settings::setText(const std::string& name, std::string v) { texts_[name] = std::move(v); }

// A trace mask is default only when its set mask equals the table default and it carries no add or
// remove mask. Other settings compare their stored value with the default of their own kind.
bool Settings::isDefault(const SettingDef& d) const {
    if (d.type == T::TraceMask) {
        TraceChange c = traceChange(d.name);
        return c.set == d.number && c.add == 0 && c.remove == 0;
    }
    return isText(d) ? text(d.name) == d.text : number(d.name) == d.number;
}

// The add and remove masks live beside the set mask, under names no setting has.
TraceChange Settings::traceChange(const std::string& name) const {
    return {number(name), number(name + "+"), number(name + "-")};
}

// Writes all three parts, so an earlier add or remove mask is overwritten even when the new one is
// zero.
void Settings::setTraceChange(const std::string& name, const TraceChange& change) {
    setNumber(name, change.set);
    setNumber(name + "+", change.add);
    setNumber(name + "-", change.remove);
}

// Produces the configuration form of a value, the form readValue accepts. Bools become "enabled"
// or "disabled", and numbers are written in decimal.
std::string Settings::valueText(const SettingDef& d) const {
    switch (d.type) {
        case T::Bool: return number(d.name) ? "enabled" : "disabled";
        case T::TraceMask: {
            TraceChange c = traceChange(d.name);
            char buf[80];
            // A plain set mask is written alone. Otherwise all three masks are written, so set 0x3
            // with add 0x10 gives "0x3,0x10,0x0". The 80-byte buffer holds three 64-bit
            // hexadecimal values with their prefixes.
            if (c.add == 0 && c.remove == 0) {
                std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(c.set));
            } else {
                std::snprintf(buf, sizeof buf, "0x%llx,0x%llx,0x%llx", static_cast<unsigned long long>(c.set),
                              static_cast<unsigned long long>(c.add), static_cast<unsigned long long>(c.remove));
            }
            return buf;
        }
        case T::Text:
        // A password is kept and shown in its string form exactly as it was read or set.
        case T::Password: return text(d.name);
        case T::List: {
            std::string joined;
            // Items are joined with commas for display.
            for (const std::string& item : items(d)) joined += (joined.empty() ? "" : ",") + item;
            return joined;
        }
        default: return std::to_string(number(d.name));
    }
}

// Parses one configuration value into the setting. On failure it fills `why` and returns false,
// and the stored value is left unchanged.
bool Settings::readValue(const SettingDef& d, const std::string& text, std::string* why) {
    int64_t v = 0;
    switch (d.type) {
        case T::Bool:
            // Only the exact words "enabled" and "disabled" are accepted. Anything else falls
            // through to the error.
            if (text != "enabled" && text != "disabled") break;
            setNumber(d.name, text == "enabled");
            return true;
        case T::TraceMask: {
            // "SET" or "SET,ADD,REMOVE", each in hexadecimal.
            std::vector<std::string> parts{""};
            // Splits at every comma and keeps empty parts, so "1,,2" gives three parts and fails
            // on the empty one.
            for (char c : text) {
                if (c == ',') parts.emplace_back();
                else parts.back() += c;
            }
            int64_t masks[3] = {0, 0, 0};
            // One part sets the set mask and clears add and remove. Three parts set all of them.
            // Each mask must lie in 0..0xFFFFFFFF; two parts, or a negative mask, are rejected.
            bool ok = parts.size() == 1 || parts.size() == 3;
            for (size_t i = 0; ok && i < parts.size(); ++i)
                ok = parseInt64(parts[i], &masks[i], 16) && masks[i] >= 0 && masks[i] <= 0xFFFFFFFFLL;
            if (!ok) break;
            setTraceChange(d.name, {masks[0], masks[1], masks[2]});
            return true;
        }
        case T::Int:
            // An Int must fit in a non-negative 32-bit value. A Long need only be non-negative.
            if (!parseInt64(text, &v) || v < 0 || v > std::numeric_limits<int32_t>::max()) break;
            setNumber(d.name, v);
            return true;
        case T::Long:
            if (!parseInt64(text, &v) || v < 0) break;
            setNumber(d.name, v);
            return true;
        case T::Password: {
            unsigned char block[512];
            size_t size = 0;
            // A non-empty password must decode from its string form into a block of at most 512
            // bytes. The decoded block is used only for this check, and the text is stored as
            // given. An empty password is accepted and clears it.
            if (!text.empty() && vex::_vexa_MangledFromString(text.c_str(), block, sizeof block, &size) != VEXA_OK)
                break;
            setText(d.name, text);
            return true;
        }
        case T::Text: setText(d.name, text); return true;
        case T::List:
            // Each call appends one item, so repeated configuration lines build up the list. An
            // empty item, or one that contains the separator, is rejected because it could not be
            // split back out.
            if (text.empty() || text.find(kItemSeparator) != std::string::npos) break;
            setText(d.name, this->text(d.name).empty() ? text : this->text(d.name) + kItemSeparator + text);
            return true;
    }
    *why = "invalid value of " + std::string(d.name) + ": " + text;
    return false;
}

// ---------------------------------------------------------------------------
// Server information (code 120)

namespace {

// Wall-clock milliseconds since the Unix epoch. This is the same scale as the start time reported
// next to it.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes a trace change under the keys "s", "a" and "r", the same keys setServer reads back.
OwnedMsg traceMap(const TraceChange& change) {
    OwnedMsg m = newMapMessage();
    MapWriter(m.get()).int64("s", change.set).int64("a", change.add).int64("r", change.remove);
    return m;
}

// Destination counts of one type. The total includes the dynamic and temporary destinations.
struct Counts {
    int32_t all = 0, dynamic = 0, temporary = 0;
};

}  // namespace

// Fills the server information reply. This is the only place settings are sent with their
// information keys and their groups.
void writeServerInfo(State& state, Broker& broker, MapWriter& w) {
    const Settings& s = state.settings;
    ServerOptions facts;
    w.text("server", s.text("server")).text("version", facts.version).boolean("64bit", sizeof(void*) == 8);
    w.int32("vbuild", facts.build).int32("pid", static_cast<int32_t>(::getpid())).int32("state", 4);
    if (!s.text("ft_active").empty()) w.text("ftbackup", s.text("ft_active"));

    // The array is indexed directly by kQueue and kTopic, so both constants must be below 3.
    // Totals start from the configured destinations.
    Counts counts[3];
    for (int type : {kQueue, kTopic}) counts[type].all = static_cast<int32_t>(state.dests.of(type).size());
    for (const auto& t : brokerDestinations(broker)) {
        // The admin queue is never counted. A broker destination that is also configured is
        // skipped, because the configured count already includes it.
        if ((t.type != kQueue && t.type != kTopic) || t.name == kAdminQueue) continue;
        if (t.temporary) {
            ++counts[t.type].temporary;
            ++counts[t.type].all;
        } else if (!state.dests.of(t.type).count(t.name)) {
            ++counts[t.type].dynamic;
            ++counts[t.type].all;
        }
    }
    w.int32("topicnum", counts[kTopic].all).int32("dyntnum", counts[kTopic].dynamic).int32("tmptnum", counts[kTopic].temporary);
    w.int32("queuenum", counts[kQueue].all).int32("dynqnum", counts[kQueue].dynamic).int32("tmpqnum", counts[kQueue].temporary);

    // The window passed in is 1000 times server_rate_interval, and an interval below 1 is taken as
    // 1. The default of 1 gives a window of 1000.
    BrokerTotals t = brokerTotals(broker, 1000 * std::max<int64_t>(1, s.number("server_rate_interval")));
    // Clamps large 64-bit totals to the largest 32-bit value instead of letting them wrap.
    auto i32 = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max())); };
    w.int32("connnum", i32(t.connections)).int32("maxconns", i32(s.number("max_connections")));
    w.int32("sessnum", i32(t.sessions)).int32("prodnum", i32(t.producers)).int32("consnum", i32(t.consumers));
    w.int32("durablenum", i32(t.durables));
    if (!s.text("logfile").empty()) {
        struct stat st{};
        // A log file that cannot be stat'ed is reported as size 0. logsize is left out when no log
        // file is set.
        w.int64("logsize", ::stat(s.text("logfile").c_str(), &st) == 0 ? st.st_size : 0);
    }
    w.int64("logmaxsize", s.number("logfile_max_size"));
    w.int64("pendcount", t.pendingCount).int64("pendsize", t.pendingSize);
    // Message memory is reported as the pending byte total.
    w.int64("msgmem", t.pendingSize).int64("maxmsgmem", s.number("max_msg_memory"));
    // Messages live in plain memory: nothing pooled, nothing stored on disk.
    w.int64("msgmempooled", 0).int64("syncsize", 0).int64("asyncsize", 0);
    w.boolean("enabfsync", s.number("use_fsync") != 0);

    // Rates over the last complete server rate interval.
    w.int64("inrm", t.inRate).int64("inrb", t.inByteRate);
    w.int64("outrm", t.outRate).int64("outrb", t.outByteRate);
    w.int64("dbrb", 0).int64("dbwb", 0);
    w.int64("stime", state.startMs).int64("ctime", nowMs());

    const ClientTrace& ct = s.clientTrace;
    w.shortv("clitrc", ct.mode);
    // Each filter of the client trace is written only when it is set. A connection id counts as
    // set only when it is above 0.
    if (!ct.user.empty()) w.text("clitrcuser", ct.user);
    if (!ct.clientId.empty()) w.text("clitrcclientid", ct.clientId);
    if (ct.connId > 0) w.int64("clitrcconnid", ct.connId);

    // The configuration view (show config).
    if (!state.configPath.empty()) {
        w.text("config", state.configPath);
        // Every kind of object is kept in the one file.
        for (const char* f : {"users", "groups", "topics", "queues", "acl_list", "factories", "routes", "bridges",
                              "transports", "kavdxcm", "durables"})
            w.text(f, state.configPath);
    }
    // The listen addresses are numbered in order from "listen0".
    for (size_t i = 0; i < state.listens.size(); ++i) w.text(("listen" + std::to_string(i)).c_str(), state.listens[i]);
    w.int32("userauth0", 3);  // users are the server's own
    // A group's map is sent only when the group is set up: one of its
    // settings differs from its default.
    std::map<std::string, OwnedMsg> groups;
    // The first pass creates the map of each group that has at least one non-default setting.
    // Groups that are entirely default are never sent.
    for (const SettingDef& d : settingDefs()) {
        const char* group = settingGroup(d);
        if (group != nullptr && !s.isDefault(d) && !groups.count(group)) groups[group] = newMapMessage();
    }
    for (const SettingDef& d : settingDefs()) {
        // This skips settings without a key and the server name, which is written at the top
        // already. It also skips settings marked present-only while they are still at their
        // default.
        if (d.field == nullptr || std::string(d.field) == "server" || (d.presentOnly && s.isDefault(d))) continue;
        const char* group = settingGroup(d);
        // Settings of a group that was not created are dropped. The count check also keeps
        // groups[group] from inserting an empty entry.
        if (group != nullptr && !groups.count(group)) continue;
        MapWriter to(group != nullptr ? groups[group].get() : w.message());
        switch (d.type) {
            case T::Bool: to.boolean(d.field, s.number(d.name) != 0); break;
            case T::Int: to.int32(d.field, i32(s.number(d.name))); break;
            case T::Long: to.int64(d.field, s.number(d.name)); break;
            case T::Text: to.text(d.field, s.text(d.name)); break;
            case T::TraceMask: to.map(d.field, traceMap(s.traceChange(d.name))); break;
            case T::List: {
                std::vector<std::string> list = s.items(d);
                // A list is sent as its count under "n" followed by the key, then one item per key
                // with an index appended. For example, two trusted files give nssltrst 2, ssltrst0
                // and ssltrst1.
                to.int32(("n" + std::string(d.field)).c_str(), static_cast<int32_t>(list.size()));
                for (size_t i = 0; i < list.size(); ++i) to.text((d.field + std::to_string(i)).c_str(), list[i]);
                break;
            }
            // Passwords are never written to the reply.
            case T::Password: break;
        }
    }
    // The group maps are attached in a fixed order after every setting has been written into them.
    for (const char* group : {"ftSSL", "SSL", "LDAP"})
        if (groups.count(group)) w.map(group, std::move(groups[group]));
}

// ---------------------------------------------------------------------------
// The server commands: information, buffers, set server, commit, shutdown

namespace {

void info(State& state, const Request& req, Outcome& out) {
    MapWriter w(out.body.get());
    writeServerInfo(state, req.call.broker, w);
}

// Replies with the values shown by show buffers. Its keys match the set server fields that change
// the same settings, apart from mpls, which set server cannot change.
void buffers(State& state, const Request&, Outcome& out) {
    const Settings& s = state.settings;
    MapWriter(out.body.get())
        .int32("mpls", static_cast<int32_t>(s.number("msg_pool_size")))
        .int64("sbrs", s.number("socket_blind_read_size"))
        .int64("srbs", s.number("socket_receive_buffer_size"))
        .int64("ssbs", s.number("socket_send_buffer_size"))
        .int64("mdbs", s.number("max_disk_batch_size"))
        .int32("mdbc", static_cast<int32_t>(s.number("max_disk_batch_count")));
}

// Flag and Number take an integer field, Password takes a mangled byte block and Trace takes a map
// of masks.
enum class Kind { Flag, Number, Password, Trace };

struct Parameter {
    const char* field;    // in the set server request
    const char* setting;  // what it changes
    Kind kind;
    // The inclusive range of a Number. Other kinds do not use it.
    int64_t low, high;
};

constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxLong = std::numeric_limits<int64_t>::max();

// Each request field a set server request may carry, together with the setting it writes. The
// field names are checked against this table before anything is changed.
const Parameter kParameters[] = {
    {"mm", "max_msg_memory", Kind::Number, 0, kMaxLong},
    {"msgswap", "msg_swapping", Kind::Flag, 0, 1},
    {"authorization", "authorization", Kind::Flag, 0, 1},
    {"trackmsgids", "track_message_ids", Kind::Flag, 0, 1},
    {"trackcorids", "track_correlation_ids", Kind::Flag, 0, 1},
    {"pswd", "password", Kind::Password, 0, 0},
    {"sslpswd", "ssl_password", Kind::Password, 0, 0},
    {"ftsslpswd", "ft_ssl_password", Kind::Password, 0, 0},
    {"logtrace", "log_trace", Kind::Trace, 0, 0},
    {"contrace", "console_trace", Kind::Trace, 0, 0},
    {"sbrs", "socket_blind_read_size", Kind::Number, 0, kMaxLong},
    {"srbs", "socket_receive_buffer_size", Kind::Number, 0, kMaxLong},
    {"ssbs", "socket_send_buffer_size", Kind::Number, 0, kMaxLong},
    {"mdbs", "max_disk_batch_size", Kind::Number, 0, kMaxLong},
    {"mdbc", "max_disk_batch_count", Kind::Number, 0, kMaxInt},
    {"sockacnt", "socket_accounting", Kind::Number, 0, kMaxInt},
    {"stat", "statistics", Kind::Flag, 0, 1},
    {"srvrate", "server_rate_interval", Kind::Number, 1, kMaxInt},
    {"rate", "rate_interval", Kind::Number, 0, kMaxInt},
    {"cleanup", "statistics_cleanup_interval", Kind::Number, 0, kMaxInt},
    {"statmax", "max_stat_memory", Kind::Number, 0, kMaxLong},
};

// The only bits detailed_statistics may hold. For example, 0x6 is accepted and 0x1 is rejected.
constexpr int64_t kDetailBits = 0x2 | 0x4 | 0x8;

// Always throws, so callers can use it in place of a return.
void invalid(const std::string& what) { throw AdminError(VEXA_INVALID_ARG, "invalid value of " + what); }

// Reads a client trace switch: enabled, target and one filter.
ClientTrace readClientTrace(const Fields& m) {
    // A missing or false "e" returns a default trace, so the other fields are read only when
    // tracing is enabled.
    ClientTrace ct;
    if (!m.boolean("e").value_or(false)) return ct;
    std::string target = m.text("t").value_or("stderr");
    if (target != "stdout" && target != "stderr") invalid("client_trace target");
    // stdout gives mode 1 and stderr, the default target, gives mode 2.
    ct.mode = target == "stdout" ? 1 : 2;
    ct.user = m.text("u").value_or("");
    ct.clientId = m.text("c").value_or("");
    ct.connId = m.integer("o").value_or(0);
    // At most one of user, client id and connection id may be given. A connection id counts as
    // given only when it is above 0.
    if ((!ct.user.empty()) + (!ct.clientId.empty()) + (ct.connId > 0) > 1)
        throw AdminError(VEXA_INVALID_ARG, "only one client_trace filter is allowed");
    return ct;
}

void setServer(State& state, const Request& req, Outcome& out) {
    // All changes are made to a copy, so a request that throws part-way through leaves the running
    // settings unchanged.
    Settings next = state.settings;
    bool any = false;
    std::set<std::string> known{"clitrace", "detail"};
    for (const Parameter& p : kParameters) known.insert(p.field);
    // Any field outside the table, "clitrace" and "detail" rejects the whole request.
    for (const std::string& name : req.body.names())
        if (!known.count(name)) throw AdminError(VEXA_INVALID_ARG, "invalid parameter '" + name + "'");

    for (const Parameter& p : kParameters) {
        if (!req.body.has(p.field)) continue;
        any = true;
        switch (p.kind) {
            // A boolean is stored as 1 or 0.
            case Kind::Flag: next.setNumber(p.setting, *req.body.boolean(p.field)); break;
            case Kind::Number: {
                int64_t v = *req.body.integer(p.field);
                if (v < p.low || v > p.high) invalid(p.setting);
                next.setNumber(p.setting, v);
                break;
            }
            case Kind::Password: {
                std::string block = *req.body.bytes(p.field);
                // An empty block clears the password.
                if (block.empty()) {
                    next.setText(p.setting, "");
                    break;
                }
                char plain[512];
                char text[1200];
                size_t length = 0;
                auto bytes = reinterpret_cast<const unsigned char*>(block.data());
                // The block must both unmangle to a password and convert to its string form. Only
                // the string form is stored, which is the same form the configuration file holds.
                if (vex::_vexa_UnmanglePassword(bytes, block.size(), plain, sizeof plain) != VEXA_OK ||
                    vex::_vexa_MangledToString(bytes, block.size(), text, sizeof text, &length) != VEXA_OK)
                    invalid(p.setting);
                // The unmangled password is wiped from the stack once the check is done.
                std::fill(std::begin(plain), std::end(plain), '\0');
                next.setText(p.setting, std::string(text, length));
                break;
            }
            case Kind::Trace: {
                Fields m = *req.body.map(p.field);
                int64_t set = m.integer("s").value_or(0), add = m.integer("a").value_or(0);
                int64_t remove = m.integer("r").value_or(0);
                // Each mask must fit in 32 unsigned bits, the same range that readValue accepts.
                for (int64_t mask : {set, add, remove})
                    if (mask < 0 || mask > 0xFFFFFFFFLL) invalid(p.setting);
                // The setting keeps the change as given, so that show config
                // reports it in the form it was set; one without a set mask
                // adds to and removes from what the setting holds already.
                TraceChange change{set, add, remove};
                // For example, a held change of {0x3, 0x10, 0x0} and a request with add 0x20 and
                // remove 0x10 give add (0x10|0x20)&~0x10 = 0x20 and remove 0x10&~0x20 = 0x10, so
                // the change becomes {0x3, 0x20, 0x10}. A bit named in both add and remove ends up
                // in neither.
                if (set == 0) {
                    TraceChange old = next.traceChange(p.setting);
                    change = {old.set, (old.add | add) & ~remove, (old.remove | remove) & ~add};
                }
                next.setTraceChange(p.setting, change);
                break;
            }
        }
    }
    if (auto detail = req.body.integer("detail")) {
        any = true;
        // A negative value, or any bit outside kDetailBits, is rejected.
        if (*detail < 0 || (*detail & ~kDetailBits) != 0) invalid("detailed_statistics");
        next.setNumber("detailed_statistics", *detail);
    }
    // This is taken before the client trace is read, so a request that only switches the client
    // trace does not mark the configuration as changed.
    bool configChanged = any;
    if (auto m = req.body.map("clitrace")) {
        any = true;
        next.clientTrace = readClientTrace(*m);
    }
    // A request that names no field at all is an error, not a silent success.
    if (!any) throw AdminError(VEXA_INVALID_ARG, "no parameters specified");
    state.settings = std::move(next);
    // The client trace switch changes the running server only.
    out.changed = configChanged;
}

// Sends no reply and closes the link. The settings are not touched.
void shutdown(State&, const Request&, Outcome& out) {
    out.noReply = true;
    out.closeLink = true;
}

}  // namespace

// Binds each handler to its command code and replaces any handler already stored under that code.
void addServerCommands(CommandTable& table) {
    table[120] = info;
    table[123] = setServer;
    table[197] = buffers;
    table[198] = shutdown;
}

}  // namespace vexts::admin
