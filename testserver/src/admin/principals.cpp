/*
 * Keeps the test server's users, groups and access-control lists, and serves the admin commands on
 * them. Account names and passwords live in the Broker's users map under broker.mu and are reached
 * through the three broker helpers; descriptions, groups and ACL entries live in Principals inside
 * the admin State. principalLines writes both out as configuration lines. readPrincipalLine reads
 * them back and collects the accounts for addAccounts to install afterwards. Each handler
 * registered by addPrincipalCommands validates its request, throws AdminError to refuse it, writes
 * a reply body or a "found" property, and sets out.changed only when the state differs.
 */
#include "admin/principals.h"

#include "admin/admin_control.h"
#include "admin/engine.h"
#include "broker.h"

#include "vexa/internal/mangle.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

namespace vexts {

std::map<std::string, std::string> brokerUsers(Broker& broker) {
    // Returns a copy taken under the lock, so callers can iterate it without holding broker.mu;
    // the copy may be stale by the time it is used.
    std::lock_guard lock(broker.mu);
    return {broker.users.begin(), broker.users.end()};
}

void brokerSetUser(Broker& broker, const std::string& name, const std::string& password) {
    std::lock_guard lock(broker.mu);
    // operator[] creates the account or replaces the password of an existing one.
    broker.users[name] = password;
}

bool brokerRemoveUser(Broker& broker, const std::string& name) {
    std::lock_guard lock(broker.mu);
    return broker.users.erase(name) > 0;
}

}  // namespace vexts

namespace vexts::admin {

// ---------------------------------------------------------------------------
// The state

void Principals::dropUser(const std::string& name) {
    // Removes the user's description, memberships and ACL entries. The broker account itself is
    // removed separately, by brokerRemoveUser.
    descriptions.erase(name);
    for (auto& [group, g] : groups) g.members.erase(name);
    std::erase_if(acl, [&](const auto& e) {
        return e.first.principalType == kPrincipalUser && e.first.principal == name;
    });
}

void Principals::dropGroup(const std::string& name) {
    groups.erase(name);
    std::erase_if(acl, [&](const auto& e) {
        return e.first.principalType == kPrincipalGroup && e.first.principal == name;
    });
}

std::vector<std::string> Principals::parents(const std::string& user) const {
    std::vector<std::string> out;
    // Scans every group, so the result comes out in group-name order; a user who belongs to no
    // group gets an empty list.
    for (const auto& [name, g] : groups)
        if (g.members.count(user)) out.push_back(name);
    return out;
}

int64_t Principals::adminPermissions(const std::string& user) const {
    auto held = [&](int type, const std::string& name) {
        // Admin entries are keyed with an empty destination. Only granted bits are combined;
        // negative bits are ignored here.
        auto it = acl.find(AclKey{kAclAdmin, "", type, name});
        return it == acl.end() ? 0 : it->second.granted;
    };
    // ORs the user's own admin entry with the entry of each group the user belongs to.
    int64_t perms = held(kPrincipalUser, user);
    for (const auto& group : parents(user)) perms |= held(kPrincipalGroup, group);
    return perms;
}

bool grantedAdministration(const Principals& p, const std::string& user, int code) {
    static const std::set<int> kShowing = {10,  12,  22,  30,  31,  41,  43,  48,  50,  51,  74,  90,
                                           91,  100, 110, 112, 120, 126, 142, 143, 152, 153, 160, 161,
                                           162, 163, 197, 200, 205, 206, 207, 208, 209, 210, 225, 226};
    int64_t perms = p.adminPermissions(user);
    // Bit 62 of the combined permissions allows every code. Bit 61 allows only the codes in
    // kShowing. With neither bit set, or with bit 61 and a code outside the set, the result is
    // false.
    if (perms & (int64_t{1} << 62)) return true;
    return (perms & (int64_t{1} << 61)) != 0 && kShowing.count(code) > 0;
}

namespace {

const char* targetWord(int target) { return target == kAclTopic ? "topic" : target == kAclQueue ? "queue" : "admin"; }

bool parseNumber(const std::string& text, int64_t* out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, *out);
    // Accepts only a whole, non-empty decimal integer that fits in int64_t: "12" passes, while
    // "12x", " 12" and "" fail.
    return ec == std::errc() && p == end && !text.empty();
}

}  // namespace

std::vector<std::vector<std::string>> principalLines(const Principals& p,
                                                     const std::map<std::string, std::string>& users) {
    // Writes accounts first, then groups, then members, then ACL entries. Read back in that order,
    // every member line finds its group already defined.
    std::vector<std::vector<std::string>> lines;
    for (const auto& [name, password] : users) {
        std::vector<std::string> w{"account", name};
        if (!password.empty()) {
            std::vector<char> text(2 * password.size() + 64);
            // If the password cannot be written, the account line goes out with no password word.
            if (vex::_vexa_WriteMangledPassword(password.c_str(), text.data(), text.size()) == VEXA_OK)
                w.push_back(std::string("password=") + text.data());
            // The buffer that held the written password text is zeroed before it is freed.
            std::fill(text.begin(), text.end(), '\0');
        }
        auto d = p.descriptions.find(name);
        // An empty description is left out rather than written as "description=".
        if (d != p.descriptions.end() && !d->second.empty()) w.push_back("description=" + d->second);
        lines.push_back(std::move(w));
    }
    for (const auto& [name, g] : p.groups) {
        std::vector<std::string> w{"group", name};
        if (!g.description.empty()) w.push_back("description=" + g.description);
        lines.push_back(std::move(w));
    }
    for (const auto& [name, g] : p.groups)
        for (const auto& member : g.members) lines.push_back({"member", name, member});
    for (const auto& [key, perms] : p.acl) {
        std::vector<std::string> w{"acl", targetWord(key.target)};
        // Admin entries have no destination word; readPrincipalLine mirrors this by reading a
        // destination only for topic and queue targets.
        if (key.target != kAclAdmin) w.push_back(key.dest);
        w.push_back(key.principalType == kPrincipalUser ? "user" : "group");
        w.push_back(key.principal);
        w.push_back("perms=" + std::to_string(perms.granted));
        // nperms is written only when it is nonzero; on reading, a missing nperms leaves negative
        // at its default.
        if (perms.negative != 0) w.push_back("nperms=" + std::to_string(perms.negative));
        lines.push_back(std::move(w));
    }
    return lines;
}

LineRead readPrincipalLine(const std::vector<std::string>& words, Principals& p,
                           std::vector<std::pair<std::string, std::string>>& accounts, std::string* why) {
    // NotMine lets the caller pass the line on to other readers, and Bad always sets *why. Account
    // lines do not touch the broker; they are only appended to accounts.
    if (words.empty()) return LineRead::NotMine;
    const std::string& key = words[0];
    auto bad = [&](const std::string& reason) {
        *why = reason;
        return LineRead::Bad;
    };
    // Reads the "name=value" words from `first` on into `values`; only `allowed` names.
    auto options = [&](size_t first, std::initializer_list<const char*> allowed,
                       std::map<std::string, std::string>& values) {
        // Each word must contain '=' and an allowed name. A repeated name fails because emplace
        // does not overwrite: "perms=1 perms=2" is rejected.
        for (size_t i = first; i < words.size(); ++i) {
            size_t eq = words[i].find('=');
            std::string name = words[i].substr(0, eq);
            bool known = eq != std::string::npos &&
                         std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; });
            if (!known || !values.emplace(name, words[i].substr(eq + 1)).second) return false;
        }
        return true;
    };
    std::map<std::string, std::string> values;
    if (key == "account") {
        if (words.size() < 2 || words[1].empty() || !options(2, {"password", "description"}, values))
            return bad("bad account");
        std::string password;
        // values[] inserts an empty entry when the key is absent, so an account without a password
        // word gets an empty password.
        if (!values["password"].empty()) {
            std::vector<char> text(values["password"].size() + 1);
            if (vex::_vexa_ReadMangledPassword(values["password"].c_str(), text.data(), text.size()) != VEXA_OK)
                return bad("bad account password");
            password = text.data();
            std::fill(text.begin(), text.end(), '\0');
        }
        if (!values["description"].empty()) p.descriptions[words[1]] = values["description"];
        accounts.emplace_back(words[1], password);
        return LineRead::Read;
    }
    if (key == "group") {
        if (words.size() < 2 || words[1].empty() || !options(2, {"description"}, values)) return bad("bad group");
        // A second line for the same group is refused rather than merged.
        if (p.groups.count(words[1])) return bad("group defined twice");
        p.groups[words[1]].description = values["description"];
        return LineRead::Read;
    }
    if (key == "member") {
        if (words.size() != 3 || words[2].empty()) return bad("bad member");
        auto g = p.groups.find(words[1]);
        // The group must come from an earlier line. The member's user name is not checked against
        // the accounts here.
        if (g == p.groups.end()) return bad("member of an unknown group");
        g->second.members.insert(words[2]);
        return LineRead::Read;
    }
    if (key == "acl") {
        AclKey k;
        size_t i = 1;
        std::string target = words.size() > i ? words[i++] : "";
        // Any unknown target word yields 0, which the next line rejects.
        k.target = target == "topic" ? kAclTopic : target == "queue" ? kAclQueue : target == "admin" ? kAclAdmin : 0;
        if (k.target == 0) return bad("bad acl target");
        // i consumes the words in order, and a missing word reads as empty, so a short line fails
        // the check below instead of indexing past the end.
        if (k.target != kAclAdmin) k.dest = words.size() > i ? words[i++] : "";
        std::string type = words.size() > i ? words[i++] : "";
        k.principalType = type == "user" ? kPrincipalUser : type == "group" ? kPrincipalGroup : 0;
        k.principal = words.size() > i ? words[i++] : "";
        if (k.principalType == 0 || k.principal.empty() || (k.target != kAclAdmin && k.dest.empty()))
            return bad("bad acl entry");
        AclPerms perms;
        // perms is required, because values["perms"] is empty when absent and fails parseNumber;
        // nperms is optional.
        if (!options(i, {"perms", "nperms"}, values) || !parseNumber(values["perms"], &perms.granted) ||
            (values.count("nperms") && !parseNumber(values["nperms"], &perms.negative)))
            return bad("bad acl permissions");
        // The same target, destination and principal may appear only once.
        if (!p.acl.emplace(k, perms).second) return bad("acl entry defined twice");
        return LineRead::Read;
    }
    return LineRead::NotMine;
}

void addAccounts(Broker* broker, const std::vector<std::pair<std::string, std::string>>& accounts,
                 std::vector<ConfigLine>* foreign) {
    // The broker is optional, so reading can also collect accounts without installing them. Each
    // foreign line carries "account NAME" as its text.
    for (const auto& [name, password] : accounts) {
        if (broker != nullptr) brokerSetUser(*broker, name, password);
        // The program reads "NAME:PASSWORD" up to the first colon.
        if (foreign == nullptr || name.find(':') != std::string::npos) continue;
        ConfigLine line;
        line.words = {"user", name + ":" + password};
        line.text = "account " + name;
        foreign->push_back(std::move(line));
    }
}

// ---------------------------------------------------------------------------
// The commands

namespace {

// aclsrc values beyond the two principal types: 3 looks the name up as either kind
// (requirePrincipal), 4 lists a destination's ACL and 5 lists the admin ACL (showAcl).
constexpr int kAllPrincipals = 4;
constexpr int kAdminList = 5;
constexpr int kLookup = 3;
// The destination-admin bits are the ones revokeAll and the showacl handlers treat as
// administrative.
constexpr int64_t kAdminUserBits = kDestinationAdminBits;

bool hasControl(const std::string& s) {
    // Any byte below 0x20, and the DEL byte, counts as a control character.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string requireName(const Fields& body, const char* what) {
    auto name = body.text("name");
    // An absent or empty name gives VEXA_INVALID_ARG. A name over 255 bytes or with control
    // characters gives VEXA_INVALID_NAME, with the name quoted in the text.
    if (!name || name->empty()) throw AdminError(VEXA_INVALID_ARG, std::string(what) + " name not specified");
    if (name->size() > 255 || hasControl(*name))
        throw AdminError(VEXA_INVALID_NAME, std::string("invalid ") + what + " name '" + *name + "'");
    return *name;
}

std::string userNotFound(const std::string& name) { return "User '" + name + "' not found"; }
std::string groupNotFound(const std::string& name) { return "Group '" + name + "' not found"; }

// The clear text of a mangled password field; empty when there is none.
std::string passwordOf(const Fields& body) {
    // The password arrives as a bytes field; an absent or empty field means no password.
    auto block = body.bytes("password");
    if (!block || block->empty()) return {};
    std::vector<char> text(block->size() + 1);
    if (vex::_vexa_UnmanglePassword(reinterpret_cast<const unsigned char*>(block->data()), block->size(), text.data(),
                                    text.size()) != VEXA_OK)
        throw AdminError(VEXA_INVALID_ARG, "invalid password block");
    // The text is read up to its first zero byte, and the buffer is zeroed before it is freed.
    std::string password(text.data());
    std::fill(text.begin(), text.end(), '\0');
    return password;
}

OwnedMsg userInfo(const State& state, const std::string& name) {
    OwnedMsg m = newMapMessage();
    // A user without a description gets an empty "desc".
    auto d = state.principals.descriptions.find(name);
    MapWriter(m.get())
        .text("name", name)
        .text("desc", d == state.principals.descriptions.end() ? "" : d->second)
        .boolean("ext", false);
    return m;
}

OwnedMsg groupInfo(const std::string& name, const GroupConfig& g) {
    OwnedMsg m = newMapMessage();
    MapWriter(m.get())
        .text("name", name)
        .text("desc", g.description)
        .boolean("ext", false)
        .int32("n", static_cast<int32_t>(g.members.size()));
    return m;
}

// "<prefix>0".. maps and their count `n`.
template <typename Names, typename Make>
void writeList(MapWriter& w, char prefix, const Names& names, Make make) {
    // Keys are the prefix plus a running index. Prefix 'u' and three names give u0, u1 and u2 with
    // n=3, and each map built by make is handed over to the writer.
    int32_t n = 0;
    for (const auto& name : names) w.map((prefix + std::to_string(n++)).c_str(), make(name));
    w.int32("n", n);
}

void createUser(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "user");
    // Colons are refused because addAccounts writes an account as NAME:PASSWORD and a colon would
    // split the name.
    if (name.find(':') != std::string::npos)
        throw AdminError(VEXA_INVALID_NAME, "invalid user name '" + name + "'");
    Broker& broker = req.call.broker;
    if (brokerUsers(broker).count(name)) throw AdminError(VEXA_ALREADY_EXISTS, "User '" + name + "' already exists");
    std::string password = passwordOf(req.body);
    std::string desc = req.body.text("desc").value_or("");
    brokerSetUser(broker, name, password);
    // The local copy of the password is overwritten once the broker holds its own.
    std::fill(password.begin(), password.end(), '\0');
    // Any leftover description for the name is dropped, so the new user starts with only the
    // description in the request.
    state.principals.descriptions.erase(name);
    if (!desc.empty()) state.principals.descriptions[name] = desc;
    out.changed = true;
}

void showUser(State& state, const Request& req, Outcome& out) {
    // Without a "name" field, the calling user is shown.
    std::string name = req.body.has("name") ? requireName(req.body, "user") : req.call.user;
    bool found = brokerUsers(req.call.broker).count(name) > 0;
    out.props.emplace_back("found", found);
    // A user that is not found gets "found" false and an empty body.
    if (!found) return;
    auto d = state.principals.descriptions.find(name);
    MapWriter(out.body.get())
        .text("name", name)
        .text("desc", d == state.principals.descriptions.end() ? "" : d->second)
        .boolean("ext", false);
}

void setPassword(State&, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "user");
    Broker& broker = req.call.broker;
    // Only existing users can get a new password; an absent password field sets it to empty.
    if (!brokerUsers(broker).count(name)) throw AdminError(VEXA_NOT_FOUND, userNotFound(name));
    std::string password = passwordOf(req.body);
    brokerSetUser(broker, name, password);
    std::fill(password.begin(), password.end(), '\0');
    out.props.emplace_back("found", true);
    out.changed = true;
}

void showUsers(State& state, const Request& req, Outcome& out) {
    MapWriter w(out.body.get());
    std::vector<std::string> names;
    for (const auto& [name, password] : brokerUsers(req.call.broker)) names.push_back(name);
    writeList(w, 'u', names, [&](const std::string& name) { return userInfo(state, name); });
}

// "admin" is the server's own administrator and always stays.
constexpr const char* kAdministrator = "admin";

void deleteUser(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "user");
    if (name == kAdministrator) throw AdminError(VEXA_NOT_PERMITTED, "User 'admin' cannot be deleted");
    // The broker account goes first, so an unknown name reports not found before any Principals
    // state is touched.
    if (!brokerRemoveUser(req.call.broker, name)) throw AdminError(VEXA_NOT_FOUND, userNotFound(name));
    state.principals.dropUser(name);
    out.props.emplace_back("found", true);
    out.changed = true;
}

void deleteAllUsers(State& state, const Request& req, Outcome& out) {
    // Iterates a snapshot from brokerUsers, so removing users from the broker inside the loop does
    // not disturb it. When admin is the only user, nothing changes and out.changed stays unset.
    for (const auto& [name, password] : brokerUsers(req.call.broker)) {
        if (name == kAdministrator) continue;
        brokerRemoveUser(req.call.broker, name);
        state.principals.dropUser(name);
        out.changed = true;
    }
}

void createGroup(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "group");
    auto& groups = state.principals.groups;
    if (groups.count(name)) throw AdminError(VEXA_ALREADY_EXISTS, "Group '" + name + "' already exists");
    // A missing "desc" gives the group an empty description.
    groups[name].description = req.body.text("desc").value_or("");
    out.changed = true;
}

// show group and show members: the group and its members.
void showGroup(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "group");
    auto it = state.principals.groups.find(name);
    out.props.emplace_back("found", it != state.principals.groups.end());
    if (it == state.principals.groups.end()) return;
    MapWriter w(out.body.get());
    w.text("name", name).text("desc", it->second.description).boolean("ext", false);
    // Members are listed in name order, using the same user maps as show users.
    writeList(w, 'u', it->second.members, [&](const std::string& user) { return userInfo(state, user); });
}

void showGroups(State& state, const Request&, Outcome& out) {
    MapWriter w(out.body.get());
    std::vector<std::string> names;
    for (const auto& [name, g] : state.principals.groups) names.push_back(name);
    // at() finds every name because the names were taken from the same map.
    writeList(w, 'g', names, [&](const std::string& n) { return groupInfo(n, state.principals.groups.at(n)); });
}

void showParents(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "user");
    bool found = brokerUsers(req.call.broker).count(name) > 0;
    out.props.emplace_back("found", found);
    if (!found) return;
    MapWriter w(out.body.get());
    // parents only returns names present in groups, so at() finds each of them.
    writeList(w, 'g', state.principals.parents(name),
              [&](const std::string& n) { return groupInfo(n, state.principals.groups.at(n)); });
}

void deleteGroup(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "group");
    if (!state.principals.groups.count(name)) throw AdminError(VEXA_NOT_FOUND, groupNotFound(name));
    state.principals.dropGroup(name);
    out.props.emplace_back("found", true);
    out.changed = true;
}

void deleteAllGroups(State& state, const Request&, Outcome& out) {
    std::vector<std::string> names;
    // The names are copied first because dropGroup erases from the map being walked.
    for (const auto& [name, g] : state.principals.groups) names.push_back(name);
    for (const auto& name : names) state.principals.dropGroup(name);
    if (!names.empty()) out.changed = true;
}

// add member (adding) and remove member: all users or none.
void changeMembers(State& state, const Request& req, Outcome& out, bool adding) {
    std::string name = requireName(req.body, "group");
    auto it = state.principals.groups.find(name);
    if (it == state.principals.groups.end()) {
        // "found" is recorded as false before the missing-group error is thrown.
        out.props.emplace_back("found", false);
        throw AdminError(VEXA_NOT_FOUND, groupNotFound(name));
    }
    out.props.emplace_back("found", true);
    // A missing "n" means zero users, which leaves the group unchanged.
    int64_t n = req.body.integer("n").value_or(0);
    if (n < 0) throw AdminError(VEXA_INVALID_ARG, "invalid number of users");
    auto users = brokerUsers(req.call.broker);
    std::vector<std::string> names;
    // Every name u0 to u(n-1) is checked before any membership changes, so a single unknown or
    // missing user leaves the group untouched.
    for (int64_t i = 0; i < n; ++i) {
        std::string key = "u" + std::to_string(i);
        auto user = req.body.text(key.c_str());
        if (!user) throw AdminError(VEXA_INVALID_ARG, "user name '" + key + "' missing");
        if (!users.count(*user)) throw AdminError(VEXA_NOT_FOUND, "One or more users not found");
        names.push_back(*user);
    }
    auto& members = it->second.members;
    for (const auto& user : names) {
        // Adding an existing member, or removing a non-member, does not mark the state as changed.
        bool changed = adding ? members.insert(user).second : members.erase(user) > 0;
        if (changed) out.changed = true;
    }
}

int requireInt(const Fields& body, const char* name, int low, int high) {
    auto v = body.integer(name);
    // The bounds are inclusive: with low 1 and high 2, both 0 and 3 are refused. A field of
    // non-integer type is refused earlier, by Fields::integer.
    if (!v || *v < low || *v > high) throw AdminError(VEXA_INVALID_ARG, std::string("invalid field '") + name + "'");
    return static_cast<int>(*v);
}

// Any type other than kTopic maps to the queue target.
int targetOfType(int dt) { return dt == kTopic ? kAclTopic : kAclQueue; }

bool destinationExists(const State& state, Broker& broker, int type, const std::string& name) {
    // A destination exists if it is in the state's configured set or among the broker's live
    // destinations.
    if (state.dests.of(type).count(name)) return true;
    for (const auto& d : brokerDestinations(broker))
        if (d.type == type && d.name == name) return true;
    return false;
}

// The destination of a permission request (topic or queue targets); throws when unknown.
std::string requireDestination(const State& state, const Request& req, int target) {
    int type = requireInt(req.body, "dt", kQueue, kTopic);
    // "dt" must agree with the target, so a topic target with a queue type is refused.
    if (targetOfType(type) != target) throw AdminError(VEXA_INVALID_ARG, "destination type does not match the target");
    auto dn = req.body.text("dn");
    if (!dn || !validDestinationName(*dn)) throw AdminError(VEXA_INVALID_NAME, "invalid destination name");
    if (!destinationExists(state, req.call.broker, type, *dn))
        throw AdminError(VEXA_NOT_FOUND, std::string(type == kTopic ? "Topic" : "Queue") + " '" + *dn + "' not found");
    return *dn;
}

int64_t validBits(int target) {
    // The admin target accepts only the global admin bits. Topic and queue targets accept the
    // destination-admin bits plus the user bits of their own kind.
    if (target == kAclAdmin) return kGlobalAdminBits;
    return kDestinationAdminBits | (target == kAclTopic ? kTopicUserBits : kQueueUserBits);
}

// The principal of a grant, revoke or showacl: its kind and name; throws when unknown.
std::pair<int, std::string> requirePrincipal(const State& state, const Request& req, int source) {
    std::string name = requireName(req.body, "user or group");
    bool user = brokerUsers(req.call.broker).count(name) > 0;
    bool group = state.principals.groups.count(name) > 0;
    if (source == kPrincipalUser && !user) throw AdminError(VEXA_NOT_FOUND, userNotFound(name));
    if (source == kPrincipalGroup && !group) throw AdminError(VEXA_NOT_FOUND, groupNotFound(name));
    if (source == kLookup) {
        if (!group && !user) throw AdminError(VEXA_NOT_FOUND, "User or group '" + name + "' not found");
        // With lookup, a name that is both a group and a user resolves to the group.
        source = group ? kPrincipalGroup : kPrincipalUser;
    }
    return {source, name};
}

void changePermissions(State& state, const Request& req, Outcome& out, bool grant) {
    int target = requireInt(req.body, "acltar", kAclTopic, kAclAdmin);
    AclKey key;
    key.target = target;
    if (target != kAclAdmin) key.dest = requireDestination(state, req, target);
    int source = requireInt(req.body, "aclsrc", kPrincipalUser, kLookup);
    std::tie(key.principalType, key.principal) = requirePrincipal(state, req, source);
    auto perms = req.body.integer("perms");
    // Zero, or any bit outside validBits(target), is refused before the ACL is touched.
    if (!perms || *perms == 0 || (*perms & ~validBits(target)) != 0)
        throw AdminError(VEXA_INVALID_ARG, target == kAclAdmin ? std::string("invalid administrative permissions")
                                                               : "invalid permissions for a " + std::string(targetWord(target)));
    auto& acl = state.principals.acl;
    // A missing entry starts from AclPerms{}.
    AclPerms before = acl.count(key) ? acl[key] : AclPerms{};
    AclPerms after = before;
    if (grant) {
        after.granted |= *perms;
    } else {
        after.granted &= ~*perms;
    }
    // Both grant and revoke clear the named bits from the negative set. For example, revoking
    // 0b0010 from granted 0b0110 leaves granted at 0b0100.
    after.negative &= ~*perms;
    // An entry that returns to AclPerms{} is erased, so empty entries never stay in the map or
    // reach the configuration.
    if (after == AclPerms{}) {
        acl.erase(key);
    } else {
        acl[key] = after;
    }
    // A grant of bits already held, or a revoke of bits not held, leaves out.changed unset.
    if (!(after == before)) out.changed = true;
}

// revoke * on a destination: the user (1), administrative (2) or both (3)
// permissions of every principal.
void revokeAll(State& state, const Request& req, Outcome& out) {
    int target = requireInt(req.body, "acltar", kAclTopic, kAclQueue);
    std::string dest = requireDestination(state, req, target);
    // "alltype" is read from the request properties, not the body, and defaults to 1.
    auto kind = req.props.integer("alltype").value_or(1);
    if (kind < 1 || kind > 3) throw AdminError(VEXA_INVALID_ARG, "invalid field 'alltype'");
    // alltype 3 clears both kinds of user bits and the destination-admin bits.
    int64_t bits = (kind & 1 ? kTopicUserBits | kQueueUserBits : 0) | (kind & 2 ? kAdminUserBits : 0);
    // erase returns the next iterator, so the loop advances with ++it only when the entry is kept.
    for (auto it = state.principals.acl.begin(); it != state.principals.acl.end();) {
        if (it->first.target != target || it->first.dest != dest || (it->second.granted & bits) == 0) {
            ++it;
            continue;
        }
        it->second.granted &= ~bits;
        out.changed = true;
        if (it->second == AclPerms{}) {
            it = state.principals.acl.erase(it);
        } else {
            ++it;
        }
    }
}

// In "pt", replies mark users with 3 and groups with 2.
int32_t principalCode(int type) { return type == kPrincipalUser ? 3 : 2; }

OwnedMsg principalMap(const AclKey& key) {
    OwnedMsg m = newMapMessage();
    MapWriter(m.get()).text("name", key.principal).int32("pt", principalCode(key.principalType));
    return m;
}

// showacl on a topic or queue: each principal's user or administrative permissions.
void showDestinationAcl(State& state, const Request& req, Outcome& out) {
    int type = requireInt(req.body, "dt", kQueue, kTopic);
    auto dn = req.body.text("dn");
    if (!dn || dn->empty()) throw AdminError(VEXA_INVALID_ARG, "destination name not specified");
    bool found = destinationExists(state, req.call.broker, type, *dn);
    out.props.emplace_back("found", found);
    if (!found) return;
    int target = targetOfType(type);
    // With "admin" true, only the destination-admin bits are listed; otherwise only the target's
    // user bits. Entries with none of the chosen bits are skipped, and "perms" carries only the
    // masked bits.
    int64_t mask = req.body.boolean("admin").value_or(false) ? kAdminUserBits : validBits(target) & ~kAdminUserBits;
    MapWriter w(out.body.get());
    int32_t n = 0;
    for (const auto& [key, perms] : state.principals.acl) {
        if (key.target != target || key.dest != *dn || (perms.granted & mask) == 0) continue;
        OwnedMsg entry = newMapMessage();
        MapWriter(entry.get()).int64("perms", perms.granted & mask).map("principal", principalMap(key));
        w.map(("a" + std::to_string(n++)).c_str(), std::move(entry));
    }
    w.int32("n", n);
}

// showacl admin: every principal's global administrative permissions.
void showAdminAcl(State& state, const Request&, Outcome& out) {
    // Lists every admin-target entry with its granted and negative bits, unmasked.
    out.props.emplace_back("found", true);
    MapWriter w(out.body.get());
    int32_t n = 0;
    for (const auto& [key, perms] : state.principals.acl) {
        if (key.target != kAclAdmin) continue;
        OwnedMsg entry = newMapMessage();
        MapWriter(entry.get())
            .int64("perms", perms.granted)
            .int64("nperms", perms.negative)
            .map("principal", principalMap(key));
        w.map(("a" + std::to_string(n++)).c_str(), std::move(entry));
    }
    w.int32("n", n);
}

// showacl user or group. The query flags choose what is listed: 1 the user
// permissions held directly, 2 the administrative ones, 4 and 8 the same
// inherited from wildcard parents of the destination and from the user's groups.
void showPrincipalAcl(State& state, const Request& req, Outcome& out, int source) {
    std::string name = requireName(req.body, source == kPrincipalUser ? "user" : "group");
    bool exists = source == kPrincipalUser ? brokerUsers(req.call.broker).count(name) > 0
                                           : state.principals.groups.count(name) > 0;
    out.props.emplace_back("found", exists);
    if (!exists) return;
    // The default, 3, lists direct user and administrative permissions and nothing inherited.
    int64_t flags = req.body.integer("queryflags").value_or(3);
    auto userBits = [](int target) { return validBits(target) & ~kAdminUserBits; };
    auto directMask = [&](int target) {
        // For the admin target, flag 2 (direct) or 8 (inherited) selects the global bits. For
        // destinations, flags 1 and 4 select the user bits, and flags 2 and 8 select the
        // destination-admin bits.
        if (target == kAclAdmin) return flags & 2 ? kGlobalAdminBits : 0;
        return (flags & 1 ? userBits(target) : 0) | (flags & 2 ? kAdminUserBits : 0);
    };
    auto inheritedMask = [&](int target) {
        if (target == kAclAdmin) return flags & 8 ? kGlobalAdminBits : 0;
        return (flags & 4 ? userBits(target) : 0) | (flags & 8 ? kAdminUserBits : 0);
    };
    // Whose entries count as inherited: the principal's groups.
    std::vector<std::pair<int, std::string>> holders{{source, name}};
    // A group query holds only its own entries; a user query also holds the entries of each of the
    // user's groups.
    if (source == kPrincipalUser)
        for (const auto& g : state.principals.parents(name)) holders.emplace_back(kPrincipalGroup, g);
    auto held = [&](const AclKey& key) {
        return std::find(holders.begin(), holders.end(), std::pair(key.principalType, key.principal)) !=
               holders.end();
    };
    // Every target this principal's query may list, in order: topics, queues, administration.
    std::set<std::pair<int, std::string>> targets;
    // Only destinations named exactly in a held entry become targets; a wildcard entry appears as
    // its own target.
    for (const auto& [key, perms] : state.principals.acl) {
        bool own = key.principalType == source && key.principal == name;
        if (own || held(key)) targets.emplace(key.target, key.dest);
    }
    MapWriter w(out.body.get());
    int32_t n = 0;
    for (const auto& [target, dest] : targets) {
        AclPerms direct;
        AclPerms inherited;
        for (const auto& [key, perms] : state.principals.acl) {
            if (key.target != target || !held(key)) continue;
            bool own = key.principalType == source && key.principal == name;
            bool same = key.dest == dest;
            // A held entry on another destination counts as inherited when wildcardMatch(key.dest,
            // dest) holds; admin entries never match by wildcard.
            bool parent = !same && target != kAclAdmin && wildcardMatch(key.dest, dest);
            // Only the principal's own entry on the exact destination is direct. A group's entry
            // on the same destination is inherited.
            if (own && same) {
                direct = perms;
            } else if (same || parent) {
                inherited.granted |= perms.granted;
                inherited.negative |= perms.negative;
            }
        }
        int64_t granted = (direct.granted & directMask(target)) | (inherited.granted & inheritedMask(target));
        int64_t negative = (direct.negative & directMask(target)) | (inherited.negative & inheritedMask(target));
        // fromElsewhere holds the inherited granted bits not already granted directly, both under
        // their masks. Direct 0b0011 and inherited 0b0110 give 0b0100.
        int64_t fromElsewhere = inherited.granted & inheritedMask(target) & ~(direct.granted & directMask(target));
        // Targets where nothing survives the masks are left out, and n counts only the entries
        // written.
        if (granted == 0 && negative == 0) continue;
        OwnedMsg entry = newMapMessage();
        MapWriter e(entry.get());
        e.int32("acltar", target).int64("perms", granted);
        // nperms is reported only for the admin target.
        if (target == kAclAdmin) e.int64("nperms", negative);
        if (fromElsewhere != 0) e.int64("inheritedPerms", fromElsewhere);
        if (target != kAclAdmin) {
            OwnedMsg d = newMapMessage();
            // The ACL target is turned back into a destination type for "dt".
            MapWriter(d.get()).text("dn", dest).int32("dt", target == kAclTopic ? kTopic : kQueue);
            e.map("dest", std::move(d));
        }
        w.map(("a" + std::to_string(n++)).c_str(), std::move(entry));
    }
    w.int32("n", n);
}

void showAcl(State& state, const Request& req, Outcome& out) {
    // "aclsrc" may be anything from user to the admin list. Lookup, which grant and revoke accept,
    // is refused here.
    int source = requireInt(req.body, "aclsrc", kPrincipalUser, kAdminList);
    if (source == kAllPrincipals) return showDestinationAcl(state, req, out);
    if (source == kAdminList) return showAdminAcl(state, req, out);
    if (source == kLookup) throw AdminError(VEXA_INVALID_ARG, "invalid field 'aclsrc'");
    showPrincipalAcl(state, req, out, source);
}

}  // namespace

// Codes not set here keep whatever the table already holds. Grant and revoke share one handler, as
// do adding and removing members, each switched by a flag.
void addPrincipalCommands(CommandTable& table) {
    table[40] = createUser;
    table[41] = showUser;
    table[42] = setPassword;
    table[43] = showUsers;
    table[45] = deleteUser;
    table[46] = deleteAllUsers;
    table[47] = createGroup;
    table[48] = showGroup;
    table[50] = showGroups;
    table[51] = showParents;
    table[52] = deleteGroup;
    table[53] = deleteAllGroups;
    table[54] = [](State& s, const Request& r, Outcome& o) { changeMembers(s, r, o, true); };
    table[55] = [](State& s, const Request& r, Outcome& o) { changeMembers(s, r, o, false); };
    table[70] = [](State& s, const Request& r, Outcome& o) { changePermissions(s, r, o, true); };
    table[71] = [](State& s, const Request& r, Outcome& o) { changePermissions(s, r, o, false); };
    table[72] = revokeAll;
    table[74] = showAcl;
}

}  // namespace vexts::admin
