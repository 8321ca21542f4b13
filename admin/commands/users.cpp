// Users, groups and permissions: create, delete and show users and groups,
// group members, passwords, grant and revoke, and the access control lists.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/dialogue.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/mangle.h"
#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// Values written to the "dt" field. The numbering differs from the target kinds below (a topic is
// 2 here but 1 as a target), so builders and printers convert between the two and never copy one
// into the other.
constexpr int kQueue = 1;
constexpr int kTopic = 2;

// Target kinds of grant and revoke (`acltar`).
constexpr int kTargetTopic = 1;
constexpr int kTargetQueue = 2;
// Selects the global permission table; with this target no destination name is read and no "dt" or
// "dn" field is sent.
constexpr int kTargetAdmin = 3;

// Principal kinds (`aclsrc`).
constexpr int kSourceUser = 1;
constexpr int kSourceGroup = 2;
// Sent when the principal word carries no "user=" or "group=" prefix.
constexpr int kSourceLookup = 3;
// Used both for revoking from every principal ("*") on a destination and for showing the acl of a
// topic or queue.
constexpr int kSourceDestination = 4;
// Sent by showacl for id 100, the one request that needs no name argument.
constexpr int kSourceAdmin = 5;

// Set into `id` by the show-user builder when it prints the answer itself instead of naming a
// user.
constexpr int kAnsweredLocally = 999;

constexpr std::size_t kNameSize = 256;         // names: at most 255 characters
constexpr std::size_t kDescriptionSize = 512;  // descriptions: at most 511
constexpr std::size_t kParamNameSize = 32;     // name of name=value: at most 31
constexpr std::size_t kPasswordSize = 256;     // clear passwords: at most 255
// Output buffer for the mangled password; writePassword fails when the mangled form does not fit.
constexpr std::size_t kMangledSize = 512;
constexpr std::size_t kOptionSize = 40;        // showacl option: at most 39
// permissionText reports failure when its joined text is longer than this, and the ACL printer
// then gives up on the whole reply.
constexpr std::size_t kPermissionTextLimit = 2047;
// Narrowest name column of the user and group tables; longer names widen it.
constexpr int kMinNameColumn = 16;

// Reads a name word of at most 255 characters; false when it is missing,
// too long or unreadable (the caller prints why).
bool readName(const char*& rest, char (&name)[kNameSize]) {
  // An empty word counts as missing, so a command with no name fails the same way as one whose
  // name is too long. `rest` is advanced past the word.
  return admin_next_word(rest, name, sizeof name) == 0 && name[0] != '\0';
}

// Mangles `password` into the bytes field `password`. Wipes the block.
// 0, or VEXA_INVALID_FIELD when it cannot be mangled, or the failure of the write.
int writePassword(RequestFields& fields, const char* password) {
  // Zero-initialised so the cleanse on either path covers bytes that were never written.
  std::array<unsigned char, kMangledSize> block{};
  std::size_t size = 0;
  int rc = vex::_vexa_ManglePassword(password, block.data(), block.size(), &size);
  if (rc != VEXA_OK) {
    // The failed attempt may still have left partial output in the block, so it is cleansed before
    // returning.
    OPENSSL_cleanse(block.data(), block.size());
    return VEXA_INVALID_FIELD;
  }
  // Only the `size` bytes the mangler reported are stored, not the whole block.
  fields.bytes("password", block.data(), size);
  OPENSSL_cleanse(block.data(), block.size());
  return 0;
}

// ---- Permissions ---------------------------------------------------------------

struct Permission {
  // Long name, always present; matched against the typed token and printed by permissionText.
  const char* name;
  // Also accepted as input by findPermission; output always uses the long name.
  const char* shortName;  // global administrative permissions only
  // Bits this permission sets. Single-bit entries are the rule; the per-destination "all" entries
  // combine several.
  std::uint64_t mask;
};

// `n` must lie in 0..63; the tables use positions up to 62.
constexpr std::uint64_t bits(int n) { return std::uint64_t{1} << n; }

// Topic rights use bits 4 to 7. "all" is their union, so it grants all four in one token.
constexpr Permission kTopicPermissions[] = {
    {"subscribe", nullptr, bits(5)},
    {"publish", nullptr, bits(4)},
    {"durable", nullptr, bits(6)},
    {"use_durable", nullptr, bits(7)},
    {"all", nullptr, bits(4) | bits(5) | bits(6) | bits(7)},
};

// Queue rights use bits 0 to 2. They do not overlap the topic bits, and "all" is their union.
constexpr Permission kQueuePermissions[] = {
    {"receive", nullptr, bits(1)},
    {"send", nullptr, bits(0)},
    {"browse", nullptr, bits(2)},
    {"all", nullptr, bits(0) | bits(1) | bits(2)},
};

// Destination administration rights, accepted on topics and queues alike. They use bits 16 to 20,
// the same positions as the global view/create/delete/modify/purge-destination entries.
constexpr Permission kDestinationAdminPermissions[] = {
    {"view", nullptr, bits(16)},   {"create", nullptr, bits(17)}, {"delete", nullptr, bits(18)},
    {"modify", nullptr, bits(19)}, {"purge", nullptr, bits(20)},
};

// Looked up by long or short name. Table order is also the output order of permissionText. "all"
// and "view-all" have no short name and cannot be negated.
constexpr Permission kGlobalPermissions[] = {
    {"all", nullptr, bits(62)},
    {"view-all", nullptr, bits(61)},
    {"view-factory", "vfa", bits(0)},
    {"change-factory", "cfa", bits(1)},
    {"view-route", "vro", bits(2)},
    {"change-route", "cro", bits(3)},
    {"view-bridge", "vbr", bits(28)},
    {"change-bridge", "cbr", bits(29)},
    {"view-connection", "vco", bits(4)},
    {"change-connection", "cco", bits(5)},
    {"view-durable", "vdu", bits(6)},
    {"change-durable", "cdu", bits(7)},
    {"purge-durable", "pdu", bits(8)},
    {"view-user", "vus", bits(9)},
    {"change-user", "cus", bits(10)},
    {"view-group", "vgr", bits(11)},
    {"change-group", "cgr", bits(12)},
    {"view-acl", "vac", bits(13)},
    {"change-acl", "cac", bits(14)},
    {"view-admin-acl", "vad", bits(26)},
    {"change-admin-acl", "cad", bits(27)},
    {"view-destination", "vde", bits(16)},
    {"create-destination", "cde", bits(17)},
    {"delete-destination", "dde", bits(18)},
    {"modify-destination", "mde", bits(19)},
    {"purge-destination", "pde", bits(20)},
    {"view-message", "vme", bits(21)},
    {"change-message", "cme", bits(22)},
    {"view-server", "vse", bits(23)},
    {"change-server", "cse", bits(24)},
    {"shutdown", "sh", bits(25)},
    {"protect1", "p1", bits(55)},
    {"protect2", "p2", bits(56)},
    {"protect3", "p3", bits(57)},
    {"protect4", "p4", bits(58)},
};

// Every target other than a topic gets the queue table, kTargetAdmin included. Callers only reach
// it for topic or queue targets.
std::span<const Permission> userPermissions(int target) {
  if (target == kTargetTopic) return kTopicPermissions;
  return kQueuePermissions;
}

struct PermissionSet {
  // Bits to grant, or bits held, when decoded from a reply.
  std::uint64_t granted = 0;
  // Bits typed with a leading '-'. Only admin targets produce them, and only admin ACL rows print
  // them.
  std::uint64_t negative = 0;
  // Bits printed with a '*' prefix; filled only from the "inheritedPerms" field of target rows.
  std::uint64_t inherited = 0;
};

// Returns the first entry in table order whose long or short name matches, or nullptr. The
// returned pointer refers into the static table.
const Permission* findPermission(std::span<const Permission> table, const char* token) {
  for (const Permission& p : table) {
    if (admin_same_word(token, p.name)) return &p;
    if (p.shortName != nullptr && admin_same_word(token, p.shortName)) return &p;
  }
  return nullptr;
}

// Adds one permission token to the set; false when no table knows it.
bool addPermission(int target, const char* token, PermissionSet& set) {
  // Destination tokens are looked up in both the admin table and the topic-or-queue table, and
  // both masks are OR'd in. For example, "view" sets bit 16 and "all" on a topic sets bits 4 to 7.
  // A leading '-' is not handled here, so "-send" is simply unknown.
  if (target != kTargetAdmin) {
    const Permission* admin = findPermission(kDestinationAdminPermissions, token);
    const Permission* user = findPermission(userPermissions(target), token);
    if (admin != nullptr) set.granted |= admin->mask;
    if (user != nullptr) set.granted |= user->mask;
    return admin != nullptr || user != nullptr;
  }
  // For admin targets, "-cus" strips the dash, finds change-user and adds bit 10 to `negative`
  // instead of `granted`.
  bool negative = token[0] == '-';
  const char* name = negative ? token + 1 : token;
  const Permission* p = findPermission(kGlobalPermissions, name);
  if (p == nullptr) return false;
  if (negative) {
    // "all" and "view-all" only ever grant.
    if (p->mask == bits(62) || p->mask == bits(61)) return false;
    set.negative |= p->mask;
  } else {
    set.granted |= p->mask;
  }
  return true;
}

// Hands each item of a comma-separated list (quote-aware, items of at most
// 255 characters, empty items skipped) to `each`, which prints why it refuses
// one. Prints `unreadable` for an item that cannot be read.
template <typename Each>
bool forEachItem(const char* rest, const char* unreadable, Each each) {
  const char* cursor = rest;
  char token[kNameSize];
  while (cursor != nullptr) {
    // Advances `cursor` past one comma-separated item. VEXA_NOT_FOUND means the list is used up
    // and ends the loop normally; any other failure stops the whole list.
    int rc = vex::_parse_GetNextToken(&cursor, ',', token, sizeof token);
    if (rc == VEXA_NOT_FOUND) break;
    if (rc != VEXA_OK) {
      std::puts(unreadable);
      return false;
    }
    std::string item = vex::_parse_strtrim(token);
    // Items are trimmed first, so "a,,b" and "a, ,b" both hand only "a" and "b" to `each`. The
    // first refusal ends the walk with false.
    if (!item.empty() && !each(item)) return false;
  }
  return true;
}

// Reads the permission list; prints the error and returns false when a token
// cannot be read or is unknown.
bool readPermissions(const char* rest, int target, PermissionSet& set) {
  // Adds to `set` without clearing it, so callers pass a fresh PermissionSet.
  return forEachItem(rest, "Error: invalid syntax", [&](const std::string& token) {
    if (addPermission(target, token.c_str(), set)) return true;
    std::printf("Error: invalid permission '%s'\n", token.c_str());
    return false;
  });
}

// The permissions of `set` as "a,b,*c"; false when the text would not fit.
bool permissionText(int target, const PermissionSet& set, std::string& text) {
  // For admin targets every global entry whose bit is granted is printed, with '*' when that bit
  // is inherited, and every negated bit follows as "-name".
  text.clear();
  auto add = [&](const char* prefix, const char* name) {
    if (!text.empty()) text += ',';
    text += prefix;
    text += name;
  };
  if (target == kTargetAdmin) {
    for (const Permission& p : kGlobalPermissions) {
      // Global "all" is the single bit 62, so a full grant prints as "all" followed by whatever
      // individual bits are also set, not as every name.
      if ((set.granted & p.mask) != 0) add((set.inherited & p.mask) != 0 ? "*" : "", p.name);
      if ((set.negative & p.mask) != 0) add("-", p.name);
    }
  } else {
    auto write = [&](const Permission& p) {
      // A destination entry is printed only when all of its mask bits are granted. The '*' prefix
      // appears when any of those bits is inherited.
      if ((set.granted & p.mask) == p.mask) add((set.inherited & p.mask) != 0 ? "*" : "", p.name);
    };
    // Admin names come first, then user names in table order. For example, a topic with bits 16, 4
    // and 5 gives "view,subscribe,publish".
    for (const Permission& p : kDestinationAdminPermissions) write(p);
    for (const Permission& p : userPermissions(target)) {
      // "all" is skipped, so a full topic grant prints its four names one by one.
      if (std::strcmp(p.name, "all") != 0) write(p);
    }
  }
  return text.size() <= kPermissionTextLimit;
}

// ---- Reply helpers -------------------------------------------------------------

std::string requestText(vexaMsg request, const char* name) {
  const char* text = admin_string(request, name);
  // An absent field reads as "". This helper and replyText behave the same and differ only in
  // which message they are called on.
  return text != nullptr ? text : "";
}

std::string replyText(vexaMsg map, const char* name) {
  const char* text = admin_string(map, name);
  return text != nullptr ? text : "";
}

// Reads the "found" property when the reply has one and falls back to `absent` otherwise. Delete
// and modify printers pass true, so a reply without it counts as found; show-principal passes
// false.
bool foundOr(vexaMsg reply, bool absent) { return admin_bool_property(reply, "found").value_or(absent); }

// The nested maps "<prefix>0" .. "<prefix>n-1"; false when one is missing.
bool collectEntries(vexaMsg reply, char prefix, int count, std::vector<vexaMsg>& entries) {
  // Cleared first, so on a false return the vector holds only the entries found before the gap.
  entries.clear();
  for (int i = 0; i < count; ++i) {
    char key[32];
    // Keys are the prefix letter followed by a decimal index, e.g. 'u' with count 3 gives "u0",
    // "u1" and "u2".
    std::snprintf(key, sizeof key, "%c%d", prefix, i);
    vexaMsg entry = admin_map(reply, key);
    if (entry == nullptr) return false;
    entries.push_back(entry);
  }
  return true;
}

// The space keeps the one-character mark column aligned for names that are not external.
const char* externalMark(vexaMsg entry) { return admin_bool(entry, "ext").value_or(false) ? "*" : " "; }

// A table of users or groups, sorted by name.
int printPrincipalTable(std::vector<vexaMsg>& entries, bool groups) {
  // Sorts the caller's vector in place before any width is measured or row printed.
  std::sort(entries.begin(), entries.end(), admin_before_by_name);
  int width = kMinNameColumn;
  // Column width is the longest name plus 2, but never under 16. For example, a 20-character name
  // gives 22.
  for (vexaMsg entry : entries) width = std::max(width, static_cast<int>(replyText(entry, "name").size()) + 2);
  if (groups) {
    // The leading " " stands in the header where each row prints its external mark.
    admin_out_printf("%s%-*s  %5s   %s\n", " ", width, "Group Name", "Users", "Description");
  } else {
    admin_out_printf("%s%-*s  %s\n", " ", width, "User Name", "Description");
  }
  admin_out_begin_list(nullptr);
  for (vexaMsg entry : entries) {
    std::string name = replyText(entry, "name");
    std::string desc = replyText(entry, "desc");
    if (groups) {
      std::string count = std::to_string(admin_int(entry, "n"));
      admin_out_printf("%s%-*s  %5s   %s\n", externalMark(entry), width, name.c_str(), count.c_str(), desc.c_str());
    } else {
      admin_out_printf("%s%-*s  %s\n", externalMark(entry), width, name.c_str(), desc.c_str());
    }
    // Each row is written twice, as aligned text and as a JSON object with the same fields.
    admin_out_begin_object();
    admin_out_json_field("External", admin_shown_bool(admin_bool(entry, "ext").value_or(false), ""));
    admin_out_json_field(groups ? "Group Name" : "User Name", admin_shown(name));
    if (groups) admin_out_json_field("Users", admin_shown_number(admin_int(entry, "n")));
    admin_out_json_field("Description", admin_shown(desc));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_create_user(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // Accepts `name [description] [password=value]`. When the second word itself starts with
  // "password=", it is taken as the password and no description is sent.
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: User name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  std::array<char, kDescriptionSize> word{};
  std::array<char, kDescriptionSize> passwordWord{};
  // `word` and `passwordWord` may hold a clear password, so every return below wipes both.
  auto wipe = [&] {
    admin_wipe(std::span<char>(word));
    admin_wipe(std::span<char>(passwordWord));
  };
  if (admin_next_word(rest, word.data(), word.size()) != 0) {
    wipe();
    std::puts("Error: Invalid parameters");
    return VEXA_EXCEPTION;
  }
  // Length over 8 means at least the 9 characters of "password=". A bare "password=" therefore
  // still counts as a password word.
  if (std::strlen(word.data()) > 8 && std::strncmp(word.data(), "password=", 9) == 0) {
    passwordWord = word;
  } else if (word[0] != '\0') {
    fields.string("desc", word.data());
    // With `rest` already null, rc stays 0 and `passwordWord` stays empty, so the user is created
    // with a description but no password.
    int rc = rest != nullptr ? admin_next_word(rest, passwordWord.data(), passwordWord.size()) : 0;
    if (rc == VEXA_INSUFFICIENT_BUFFER) {
      // Never create the user without the password that was meant for it.
      wipe();
      std::puts("Error: password is too long");
      return VEXA_INVALID_FIELD;
    }
    if (rc != 0) {
      wipe();
      std::puts("Error: Invalid parameters");
      return VEXA_EXCEPTION;
    }
  }
  if (passwordWord[0] != '\0') {
    const char* cursor = passwordWord.data();
    char key[kParamNameSize];
    std::array<char, kPasswordSize> value{};
    int rc = vex::_parse_GetNameValue(&cursor, key, sizeof key, value.data(), value.size());
    // The key is trimmed before the comparison. A missing key, any other key, or an unreadable
    // pair rejects the whole command.
    if (rc != VEXA_OK || key[0] == '\0' || !admin_same_word(vex::_parse_strtrim(key).c_str(), "password")) {
      admin_wipe(std::span<char>(value));
      wipe();
      std::puts("Error: Invalid parameters");
      return VEXA_EXCEPTION;
    }
    // An empty value ("password=") sends no password field. Any mangling failure is reported as a
    // password that is too long.
    if (value[0] != '\0' && writePassword(fields, value.data()) != 0) {
      admin_wipe(std::span<char>(value));
      wipe();
      std::puts("Error: password is too long");
      return VEXA_INVALID_FIELD;
    }
    admin_wipe(std::span<char>(value));
  }
  wipe();
  // Name is added last, after every check that can still reject the command.
  fields.string("name", name);
  return fields.finish(spec.code);
}

int admin_build_create_group(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: Group name not specified or too long");
    return VEXA_EXCEPTION;
  }
  char desc[kDescriptionSize] = {};
  // The description is optional; when it is absent the zero-filled `desc` is sent as an empty
  // "desc" field.
  if (rest != nullptr && admin_next_word(rest, desc, sizeof desc) != 0) {
    std::puts("Error: Invalid parameters");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("name", name);
  fields.string("desc", desc);
  return fields.finish(spec.code);
}

int admin_build_principal_name(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    // spec.kind only chooses the wording of the error; the request carries just the name.
    std::printf("Error: %s name not specified or too long\n", spec.kind == kSourceGroup ? "Group" : "User");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("name", name);
  return fields.finish(spec.code);
}

int admin_build_show_user(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  char name[kNameSize];
  // Only a read failure is an error here. An empty name is allowed and handled below.
  if (admin_next_word(rest, name, sizeof name) != 0) {
    std::puts("Error: Name is too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  if (name[0] == '\0') {
    // Answered here, like whoami.
    id = kAnsweredLocally;
    admin_print_time();
    const std::string& user = shell().currentUser;
    // An empty currentUser is treated as no connection.
    if (user.empty()) {
      admin_out_text("You are not connected\n");
    } else {
      admin_out_printf("You are '%s'\n", user.c_str());
    }
    admin_out_json_field("User", admin_shown(user));
  } else {
    fields.string("name", name);
  }
  return fields.finish(spec.code);
}

int admin_build_code_only(const CommandSpec& spec, const char*, int&, vexaMsg request) {
  RequestFields fields(request);
  return fields.finish(spec.code);
}

int admin_build_set_password(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: User name not specified or too long");
    return VEXA_EXCEPTION;
  }
  std::array<char, kPasswordSize> password{};
  // Wipes the password buffer before printing and returning `rc`, so every failure path that uses
  // it clears the secret.
  auto failWith = [&](const char* text, int rc) {
    admin_wipe(std::span<char>(password));
    std::puts(text);
    return rc;
  };
  if (rest != nullptr && admin_next_word(rest, password.data(), password.size()) != 0) {
    return failWith("Error: Invalid password", VEXA_EXCEPTION);
  }
  if (password[0] == '\0') {
    // In script mode nobody can answer a prompt, so an omitted password is an error rather than a
    // read from the terminal.
    if (shell().scriptMode) return failWith("Error: Password must be specified", VEXA_EXCEPTION);
    std::array<char, kPasswordSize> again{};
    int rc = admin_read_secret("Enter user password: ", password.data(), password.size());
    // The confirmation is read only when the first read succeeded.
    if (rc == 0) rc = admin_read_secret("Confirm user password: ", again.data(), again.size());
    // The two entries are compared before `again` is wiped. A read failure is reported ahead of
    // any mismatch.
    bool same = std::strcmp(password.data(), again.data()) == 0;
    admin_wipe(std::span<char>(again));
    if (rc != 0) {
      admin_wipe(std::span<char>(password));
      std::printf("Error: Failed to get the password, error=%d, message=%s\n", rc,
                  vexaStatus_GetText(static_cast<vexa_status>(rc)));
      return VEXA_EXCEPTION;
    }
    if (!same) return failWith("Error: Passwords do not match", VEXA_EXCEPTION);
  }
  RequestFields fields(request);
  if (writePassword(fields, password.data()) != 0) return failWith("Error: Password is too long", VEXA_INVALID_FIELD);
  admin_wipe(std::span<char>(password));
  fields.string("name", name);
  return fields.finish(spec.code);
}

int admin_build_members(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // Accepts a group name followed by a comma-separated user list. For example, "g1 a, b" gives
  // name=g1, u0=a, u1=b and n=2.
  char group[kNameSize];
  if (!readName(rest, group)) {
    std::puts("Error: Group name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("name", group);
  int count = 0;
  bool read = forEachItem(rest, "Error: One of user names is too long or invalid syntax", [&](const std::string& user) {
    char key[32];
    // `count` is both the next key index and, after the walk, the number of users sent.
    std::snprintf(key, sizeof key, "u%d", count++);
    fields.string(key, user.c_str());
    return true;
  });
  if (!read) return VEXA_EXCEPTION;
  if (count == 0) {
    // A member list with nobody in it would change nothing.
    std::puts("Error: User name not specified or too long");
    return VEXA_EXCEPTION;
  }
  fields.integer("n", count);
  return fields.finish(spec.code);
}

int admin_build_grant_revoke(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  int target = spec.kind;
  // Ids of 93 or more are treated as revoke, all lower ids as grant.
  bool revoke = id >= 93;
  RequestFields fields(request);
  fields.integer("acltar", target);
  if (target != kTargetAdmin) {
    char dest[kNameSize];
    if (!readName(rest, dest)) {
      std::printf("Error: %s name not specified or too long\n", target == kTargetTopic ? "topic" : "queue");
      return VEXA_EXCEPTION;
    }
    // Converts the target kind to the destination-type numbering: topic gives kTopic, anything
    // else kQueue.
    fields.integer("dt", target == kTargetTopic ? kTopic : kQueue);
    fields.string("dn", dest);
  }
  char principal[kNameSize];
  if (!readName(rest, principal)) {
    std::puts("Error: user or group name not specified or too long");
    return VEXA_EXCEPTION;
  }
  // Revoking from "*" on a destination reads an optional word instead of permissions. "user" (the
  // default), "admin" or "both" become alltype 1, 2 or 3.
  if (revoke && target != kTargetAdmin && std::strcmp(principal, "*") == 0) {
    int allType = 1;
    std::vector<char> option(kMaxCommandLine + 1, '\0');
    if (rest != nullptr && admin_next_word(rest, option.data(), option.size()) != 0) {
      std::puts("Error: invalid syntax");
      return VEXA_EXCEPTION;
    }
    if (option[0] != '\0') {
      if (admin_same_word(option.data(), "admin")) {
        allType = 2;
      } else if (admin_same_word(option.data(), "both")) {
        allType = 3;
      } else if (admin_same_word(option.data(), "user")) {
        allType = 1;
      } else {
        std::printf("Error: invalid option '%s'\n", option.data());
        return VEXA_EXCEPTION;
      }
    }
    fields.integer("aclsrc", kSourceDestination);
    fields.intProperty("code", 72);
    fields.intProperty("alltype", allType);
    // This form is finished with 72 rather than spec.code, and carries no name or permissions.
    return fields.finish(72);
  }
  std::string word = principal;
  // "user=x" and "group=x" fix the principal kind. A bare word leaves the kind to kSourceLookup.
  // "=x", "user=" and unknown prefixes are rejected.
  std::size_t equals = word.find('=');
  int source = kSourceLookup;
  std::string name = word;
  if (equals != std::string::npos) {
    std::string type = word.substr(0, equals);
    name = word.substr(equals + 1);
    if (type.empty() || name.empty()) {
      std::puts("Error: invalid principal syntax");
      return VEXA_EXCEPTION;
    }
    if (admin_same_word(type.c_str(), "user")) {
      source = kSourceUser;
    } else if (admin_same_word(type.c_str(), "group")) {
      source = kSourceGroup;
    } else {
      std::printf("Error: invalid principal type '%s'\n", type.c_str());
      return VEXA_EXCEPTION;
    }
  }
  fields.integer("aclsrc", source);
  fields.string("name", name.c_str());
  PermissionSet set;
  if (!readPermissions(rest, target, set)) return VEXA_EXCEPTION;
  // Every token was empty after trimming, so nothing would change.
  if (set.granted == 0 && set.negative == 0) {
    std::puts("Error: no permissions specified");
    return VEXA_EXCEPTION;
  }
  // Negated tokens only parse for admin targets. Rejecting them here gives a clearer message than
  // "invalid permission" would.
  if (set.negative != 0) {
    std::puts("Error: illegal to specify negative permissions in grant or revoke command");
    return VEXA_EXCEPTION;
  }
  fields.longValue("perms", static_cast<std::int64_t>(set.granted));
  // Grant and revoke share this builder but finish with different codes: 71 for revoke, 70 for
  // grant.
  return fields.finish(revoke ? 71 : 70);
}

int admin_build_showacl(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  RequestFields fields(request);
  // Id 100 lists the administrative ACL and takes no name.
  if (id == 100) {
    fields.integer("aclsrc", kSourceAdmin);
    return fields.finish(spec.code);
  }
  char name[kNameSize];
  int rc = admin_next_word(rest, name, sizeof name);
  // A name that does not fit and a name that is missing get different messages.
  if (rc == VEXA_INSUFFICIENT_BUFFER) {
    std::puts("Error: Name is too long");
    return VEXA_EXCEPTION;
  }
  if (rc != 0 || name[0] == '\0') {
    std::puts("Error: Missing argument");
    return VEXA_EXCEPTION;
  }
  std::vector<char> option(kMaxCommandLine + 1, '\0');
  if (rest != nullptr && admin_next_word(rest, option.data(), option.size()) != 0) {
    std::puts("Error: invalid syntax");
    return VEXA_EXCEPTION;
  }
  const char* word = option.data();
  auto invalid = [&] {
    std::printf("Error: invalid option '%s'\n", word);
    return VEXA_EXCEPTION;
  };
  // Any option of 40 characters or more is rejected before being compared with the known words.
  if (std::strlen(word) >= kOptionSize) return invalid();
  // Ids 96 and 97 show a topic or a queue. The only option they take is "admin", which adds an
  // "admin" flag.
  bool destination = id == 96 || id == 97;
  if (destination) {
    bool admin = admin_same_word(word, "admin");
    if (word[0] != '\0' && !admin) return invalid();
    fields.integer("aclsrc", kSourceDestination);
    fields.integer("dt", id == 96 ? kTopic : kQueue);
    fields.string("dn", name);
    if (admin) fields.boolean("admin", true);
    return fields.finish(spec.code);
  }
  // Id 98 is a user, every other id reaching here a group. The option then chooses queryflags:
  // none gives 3, "admin" 2 plus the admin flag, "all" 15, and "admin-all" 10.
  fields.integer("aclsrc", id == 98 ? kSourceUser : kSourceGroup);
  fields.string("name", name);
  if (word[0] == '\0') {
    fields.integer("queryflags", 3);
  } else if (admin_same_word(word, "admin")) {
    fields.boolean("admin", true);
    fields.integer("queryflags", 2);
  } else if (admin_same_word(word, "all")) {
    fields.integer("queryflags", 15);
  } else if (admin_same_word(word, "admin-all")) {
    fields.integer("queryflags", 10);
  } else {
    return invalid();
  }
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_principal_result(vexaMsg request, vexaMsg reply, int id) {
  // Messages name the principal from the request's "name" field, since the reply may not echo it.
  ReplyStatus result = admin_reply_status(reply);
  std::string name = requestText(request, "name");
  // Only ids 21 and 23 are worded as groups; every other id here is worded as a user.
  const char* kind = (id == 21 || id == 23) ? "Group" : "User";
  switch (id) {
    case 20:
    case 21:
      if (result.status == VEXA_OK) {
        admin_echo("%s '%s' has been created\n", kind, name.c_str());
        return 0;
      }
      if (result.status == VEXA_ALREADY_EXISTS) {
        std::printf("Error: %s '%s' already exists\n", kind, name.c_str());
        return result.status;
      }
      break;
    case 22:
    case 23:
      if (result.status == VEXA_OK) {
        // A successful delete whose reply reports found=false still returns 0 but prints "not
        // found". A missing "found" counts as deleted.
        if (foundOr(reply, true)) {
          admin_echo("%s '%s' has been deleted\n", kind, name.c_str());
        } else {
          admin_echo("%s '%s' not found\n", kind, name.c_str());
        }
        return 0;
      }
      if (result.status == VEXA_NOT_FOUND) {
        admin_echo("Error: %s '%s' not found\n", kind, name.c_str());
        return result.status;
      }
      break;
    case 24:
      if (result.status == VEXA_OK) {
        if (foundOr(reply, true)) {
          admin_echo("Password of user '%s' has been modified\n", name.c_str());
        } else {
          std::printf("User '%s' not found\n", name.c_str());
        }
        return 0;
      }
      if (result.status == VEXA_NOT_FOUND) {
        std::printf("Error: User '%s' not found\n", name.c_str());
        return result.status;
      }
      break;
    case 31:
    case 32: {
      // For group membership changes, found=false means the group is missing. NOT_FOUND with found
      // true or absent means some listed user is missing.
      bool found = foundOr(reply, true);
      if (result.status == VEXA_OK && found) {
        admin_echo("Group '%s' has been modified\n", name.c_str());
        return 0;
      }
      // Success without the group found, or NOT_FOUND with found=false, is reported as a missing
      // group and returns the status, which may be VEXA_OK.
      if (result.status == VEXA_OK || (result.status == VEXA_NOT_FOUND && !found)) {
        std::printf("Error: Group '%s' not found\n", name.c_str());
        return result.status;
      }
      if (result.status == VEXA_NOT_FOUND) {
        std::puts("Error: One or more users not found");
        return result.status;
      }
      break;
    }
    case 35:
    case 36:
      if (result.status == VEXA_OK) {
        admin_echo("All %s have been deleted\n", id == 35 ? "users" : "groups");
        return 0;
      }
      break;
    default:  // grant, revoke
      if (result.status == VEXA_OK) {
        admin_echo("Permissions have been changed\n");
        return 0;
      }
      break;
  }
  // Every status not handled above falls through to here and prints the server's error text.
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_principal(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  // Id 27 shows a group; any other id shows a user.
  bool group = id == 27;
  if (result.status != VEXA_OK && result.status != VEXA_NOT_FOUND) {
    admin_out_error(result.status, result.err);
    return result.status;
  }
  // The default here is false, so a reply without "found" counts as not found, unlike in the
  // delete printers.
  if (result.status == VEXA_NOT_FOUND || !foundOr(reply, false)) {
    admin_out_failure(VEXA_NOT_FOUND,
                      std::string(group ? "Group" : "User") + " '" + requestText(request, "name") + "' not found");
    return result.status;
  }
  bool external = admin_bool(reply, "ext").value_or(false);
  // The text shows the external mark only when it is set.
  auto externalField = [&](const char* prefix) {
    if (external) {
      admin_out_field(prefix, admin_shown_bool(true, "yes"));
    } else {
      admin_out_json_field(group ? "External" : "External User", admin_shown_bool(false, ""));
    }
  };
  if (group) {
    admin_out_field(" Group:        ", admin_shown(replyText(reply, "name")));
    admin_out_field(" Description:  ", admin_shown(replyText(reply, "desc")));
    externalField(" External:     ");
    admin_out_field(" Users:        ", admin_shown_number(admin_int(reply, "n")));
  } else {
    admin_out_field(" User:          ", admin_shown(replyText(reply, "name")));
    admin_out_field(" Description:   ", admin_shown(replyText(reply, "desc")));
    externalField(" External User: ");
  }
  return 0;
}

int admin_print_principal_list(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  std::string name = requestText(request, "name");
  // Id 29 lists a group's members and id 30 a user's groups. Only these two check that the named
  // principal exists.
  bool members = id == 29;
  bool parents = id == 30;
  if ((members || parents) && (result.status == VEXA_NOT_FOUND || (result.status == VEXA_OK && !foundOr(reply, true)))) {
    admin_out_failure(VEXA_NOT_FOUND, std::string(members ? "Group" : "User") + " '" + name + "' not found");
    return result.status;
  }
  if (admin_reply_failed(result)) return result.status;
  // Ids 28 and 30 list groups, which selects the 'g' entry prefix and the table with a Users
  // column. Members (id 29) are users, so they use 'u'.
  bool groups = id == 28 || parents;
  int count = admin_int(reply, "n");
  // An empty result still opens and closes a list, so structured output stays well formed.
  if (count <= 0) {
    admin_out_begin_list(nullptr);
    if (id == 26) admin_out_text("No users found\n");
    if (id == 28) admin_out_text("No groups found\n");
    if (members) admin_out_printf("Group '%s' has no members\n", name.c_str());
    if (parents) admin_out_printf("User '%s' does not belong to any groups\n", name.c_str());
    admin_out_end_list();
    return 0;
  }
  std::vector<vexaMsg> entries;
  if (!collectEntries(reply, groups ? 'g' : 'u', count, entries)) {
    // A missing nested entry is reported as out of memory.
    admin_out_error(VEXA_NO_MEMORY, "Out of memory");
    return VEXA_NO_MEMORY;
  }
  if (members) admin_out_printf("Members of group '%s':\n", name.c_str());
  if (parents) admin_out_printf("User '%s' belongs to the following groups:\n", name.c_str());
  return printPrincipalTable(entries, groups);
}

int admin_print_acl(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  bool destination = id == 96 || id == 97;
  bool adminList = id == 100;
  // Ids 96 and 97 are topic and queue, 98 is user, and everything else, id 100 included, is group.
  const char* kind = id == 96 ? "topic" : id == 97 ? "queue" : id == 98 ? "user" : "group";
  std::string name = requestText(request, destination ? "dn" : "name");
  int count = admin_int(reply, "n");
  if (adminList) {
    // For the admin list, a reply that is not found or is empty is reported as an error but still
    // returns 0.
    if (!foundOr(reply, true) || count <= 0) {
      admin_out_error(VEXA_NOT_FOUND, "no administrative permissions found");
      return 0;
    }
  } else if (!foundOr(reply, true)) {
    admin_out_failure(VEXA_NOT_FOUND, std::string(id == 96 ? "Topic" : id == 97 ? "Queue" : id == 98 ? "User" : "Group") +
                                          " '" + name + "' not found");
    return 0;
  }
  if (count <= 0) {
    admin_out_begin_list(nullptr);
    admin_out_printf("No acl entries found for %s '%s'\n", kind, name.c_str());
    admin_out_end_list();
    return 0;
  }
  auto invalid = [] {
    admin_out_error(VEXA_NO_MEMORY, "Out of memory or invalid server response");
    return VEXA_NO_MEMORY;
  };
  std::vector<vexaMsg> entries;
  if (!collectEntries(reply, 'a', count, entries)) return invalid();
  // Destination and admin lists show one row per principal. User and group lists show one row per
  // target.
  bool byPrincipal = destination || adminList;
  // The first pass checks every entry before anything is printed. It also widens the value column
  // to the longest principal or destination name, starting from 10 or 13.
  int width = byPrincipal ? 10 : 13;
  for (vexaMsg entry : entries) {
    if (byPrincipal) {
      const char* principal = admin_string(admin_map(entry, "principal"), "name");
      if (principal == nullptr) return invalid();
      width = std::max(width, static_cast<int>(std::strlen(principal)));
    } else {
      std::optional<std::int64_t> target = admin_number(entry, "acltar");
      if (!target) return invalid();
      // Admin-target rows have no destination and print no value, so they are left out of the
      // width.
      if (*target == kTargetAdmin) continue;
      const char* dn = admin_string(admin_map(entry, "dest"), "dn");
      if (dn == nullptr) return invalid();
      width = std::max(width, static_cast<int>(std::strlen(dn)));
    }
  }
  if (byPrincipal) {
    // The split header keeps the same layout as the rows: 5 characters, then 1, then the padded
    // value column. For example, "Princ" + "i" + "pal" padded lines up with " User" + "=" + name.
    admin_out_printf("%s%s%-*s", "Princ", "i", width, "pal");
  } else {
    admin_out_printf("%s%s%-*s", "Targe", "t", width, "");
  }
  if (adminList) {
    admin_out_text("  Administrative Permissions\n");
  } else if (admin_bool(request, "admin").value_or(false)) {
    admin_out_printf("  Admin Permissions for %s '%s'\n", kind, name.c_str());
  } else {
    admin_out_printf("  Permissions for %s '%s'\n", kind, name.c_str());
  }
  admin_out_begin_list(nullptr);
  // Destination lists decode as their own kind. User, group and admin lists start as admin, and
  // target rows then switch to the kind of each entry's destination.
  int requestTarget = id == 96 ? kTargetTopic : id == 97 ? kTargetQueue : kTargetAdmin;
  for (vexaMsg entry : entries) {
    PermissionSet set;
    set.granted = static_cast<std::uint64_t>(admin_long(entry, "perms"));
    int target = requestTarget;
    std::string first;
    std::string second;
    std::string value;
    if (byPrincipal) {
      vexaMsg principal = admin_map(entry, "principal");
      // A principal of type 3 prints as " User" and any other type as "Group". The leading space
      // keeps both at five characters.
      first = admin_int(principal, "pt") == 3 ? " User" : "Group";
      second = "=";
      value = replyText(principal, "name");
      // Only the admin list carries negated bits for a principal row.
      if (adminList) set.negative = static_cast<std::uint64_t>(admin_long(entry, "nperms"));
    } else {
      set.inherited = static_cast<std::uint64_t>(admin_long(entry, "inheritedPerms"));
      if (admin_int(entry, "acltar") == kTargetAdmin) {
        set.negative = static_cast<std::uint64_t>(admin_long(entry, "nperms"));
        first = "ADMIN";
        second = " ";
      } else {
        vexaMsg dest = admin_map(entry, "dest");
        target = admin_int(dest, "dt") == kTopic ? kTargetTopic : kTargetQueue;
        first = target == kTargetTopic ? "Topic" : "Queue";
        second = "=";
        value = replyText(dest, "dn");
      }
    }
    std::string text;
    // One entry whose permission text passes the limit abandons the rest of the listing.
    if (!permissionText(target, set, text)) return invalid();
    admin_out_printf("%s%s%-*s  %s\n", first.c_str(), second.c_str(), width, value.c_str(), text.c_str());
    admin_out_begin_object();
    std::size_t blank = first.find_first_not_of(' ');
    // Leading spaces are dropped for JSON, so " User" becomes "User".
    admin_out_json_field("Type", admin_shown(first.substr(blank == std::string::npos ? 0 : blank)));
    admin_out_json_field(byPrincipal ? "Principal" : "Target", admin_shown(value));
    JsonValue words = JsonValue::array();
    for (std::size_t at = 0; at < text.size();) {
      // When no comma remains, find returns npos and min clamps it to the end. So "view,send"
      // gives the JSON words "view" and "send", and empty pieces are skipped.
      std::size_t comma = std::min(text.find(',', at), text.size());
      if (comma > at) words.push(JsonValue::string(text.substr(at, comma - at)));
      at = comma + 1;
    }
    admin_out_json_field("Permissions", Shown{text, words});
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}
