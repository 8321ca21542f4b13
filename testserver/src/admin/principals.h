// Users, groups and access control lists, and their commands (create, delete
// and show users and groups, members, passwords, grant, revoke, showacl).
//
// The login users themselves (names and passwords) are the broker's table, the
// one its login check reads: a user created here can log in at once, and a
// deleted one cannot log in any more. The engine keeps what the broker does not
// need: descriptions, groups and permissions.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexts {
class Broker;
struct ConfigLine;
}  // namespace vexts

namespace vexts::admin {

using LoginUsers = std::map<std::string, std::string>;  // name -> password

// Target kinds of a permission entry (`acltar`).
inline constexpr int kAclTopic = 1;
inline constexpr int kAclQueue = 2;
inline constexpr int kAclAdmin = 3;

// Principal kinds of a permission entry.
inline constexpr int kPrincipalUser = 1;
inline constexpr int kPrincipalGroup = 2;

// The permission bits a target kind knows.
inline constexpr int64_t kTopicUserBits = 0xF0;         // publish, subscribe, durable, use_durable
inline constexpr int64_t kQueueUserBits = 0x07;         // send, receive, browse
inline constexpr int64_t kDestinationAdminBits = 0x1F0000;  // view, create, delete, modify, purge
inline constexpr int64_t kGlobalAdminBits =
    0x1FFFFFFFLL | (0xFLL << 55) | (1LL << 61) | (1LL << 62);  // bits 0-28, protect1-4, view-all, all

struct GroupConfig {
    std::string description;
    std::set<std::string> members;
};

struct AclKey {
    int target = kAclTopic;  // kAclTopic, kAclQueue or kAclAdmin
    std::string dest;        // empty for kAclAdmin
    int principalType = kPrincipalUser;
    std::string principal;

    auto operator<=>(const AclKey&) const = default;
};

struct AclPerms {
    int64_t granted = 0;
    int64_t negative = 0;  // administrative entries only

    bool operator==(const AclPerms&) const = default;
};

struct Principals {
    std::map<std::string, std::string> descriptions;  // by user name; users without one are absent
    std::map<std::string, GroupConfig> groups;
    std::map<AclKey, AclPerms> acl;

    // Forgets a user: description, memberships and permission entries.
    void dropUser(const std::string& name);
    void dropGroup(const std::string& name);
    // The groups `user` belongs to.
    std::vector<std::string> parents(const std::string& user) const;
    // The global administrative permissions `user` holds, directly or through a group.
    int64_t adminPermissions(const std::string& user) const;
};

// Whether `user` may run the request `code` through the permissions granted to
// it (or its groups) on the administration: "all" allows every request,
// "view-all" the requests that only show.
bool grantedAdministration(const Principals& p, const std::string& user, int code);

// The configuration file lines of the principals: "account NAME
// [password=MANGLED] [description=TEXT]" for every login user, "group NAME
// [description=TEXT]", "member GROUP USER" and "acl topic|queue|admin [DEST]
// user|group NAME perms=N [nperms=N]".
std::vector<std::vector<std::string>> principalLines(const Principals& p,
                                                     const std::map<std::string, std::string>& users);

// Reads one line of the configuration file. NotMine when its first word is
// none of the above; Bad with a reason. An account adds its name and password
// to `accounts`.
enum class LineRead { NotMine, Read, Bad };
LineRead readPrincipalLine(const std::vector<std::string>& words, Principals& p,
                           std::vector<std::pair<std::string, std::string>>& accounts, std::string* why);

// Installs the accounts read from the configuration file as login users of
// `broker` (when there is one) and hands each back to the program as its own
// "user NAME:PASSWORD" line, so that it knows the file named users.
void addAccounts(Broker* broker, const std::vector<std::pair<std::string, std::string>>& accounts,
                 std::vector<ConfigLine>* foreign);

}  // namespace vexts::admin
