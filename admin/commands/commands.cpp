/*
 * Turns one line of admin-console text into a map-message request and picks how the server's reply
 * is shown. admin_build_request reads the first word and finds it in kVerbs. That verb either runs
 * its CommandSpec builder at once or hands the rest of the line to a Dispatcher, which reads one
 * more word per level until a SubCommand names a spec; 'delete all', 'purge all' and 'show stat'
 * add a second Dispatcher level. runBuilder stores the spec's id in the caller's id before the
 * builder fills the message. That id then drives admin_needs_confirmation, which looks it up in
 * kAllSpecs, and admin_printer, which maps it to a reply printer. All tables are constexpr and
 * read-only.
 */
#include "commands/commands.h"

#include "commands/builders.h"
#include "text/words.h"

#include "vexa/status.h"

#include <cstdio>
#include <vector>

namespace {

// Kind value in the fifth CommandSpec field: the topic and queue forms of a command share one
// builder and differ only in this value and their id. Numbering is local to each group below, so
// kQueue and kUser are both 1, and kAclTopic is 1 while kTopic is 2.
constexpr int kQueue = 1;
constexpr int kTopic = 2;
// Principal of the single-name user and group commands.
constexpr int kUser = 1;
constexpr int kGroup = 2;
// Target of grant and revoke.
constexpr int kAclTopic = 1;
// Used only by the six grant and revoke specs, which all share admin_build_grant_revoke. The
// showacl specs carry 0 in that field even though they name the same kinds.
constexpr int kAclQueue = 2;
constexpr int kAclAdmin = 3;

// One entry per command of the table.
constexpr CommandSpec kCommit{"commit", 1, 199, false, 0, admin_build_plain};
// Fields in order: the command's words, the id that runBuilder stores and admin_printer switches
// on, a further number that several specs share (120 here and in show config), the confirm flag,
// the kind value and the builder. Info and show config still keep distinct ids, 2 and 79.
constexpr CommandSpec kInfo{"info", 2, 120, false, 0, admin_build_plain};
constexpr CommandSpec kShowTopics{"show topics", 3, 12, false, kTopic, admin_build_show_destinations};
constexpr CommandSpec kShowQueues{"show queues", 4, 12, false, kQueue, admin_build_show_destinations};
constexpr CommandSpec kShowTopic{"show topic", 5, 10, false, kTopic, admin_build_show_destination};
constexpr CommandSpec kShowQueue{"show queue", 6, 10, false, kQueue, admin_build_show_destination};
constexpr CommandSpec kCreateTopic{"create topic", 7, 18, false, kTopic, admin_build_create_destination};
constexpr CommandSpec kCreateQueue{"create queue", 8, 18, false, kQueue, admin_build_create_destination};
// A true fourth field marks what admin_needs_confirmation reports. That is every delete and purge
// spec, compact, and the two transaction specs, and no others.
constexpr CommandSpec kDeleteTopic{"delete topic", 9, 16, true, kTopic, admin_build_one_destination};
constexpr CommandSpec kDeleteQueue{"delete queue", 10, 16, true, kQueue, admin_build_one_destination};
constexpr CommandSpec kPurgeTopic{"purge topic", 11, 14, true, kTopic, admin_build_one_destination};
constexpr CommandSpec kPurgeQueue{"purge queue", 12, 14, true, kQueue, admin_build_one_destination};
constexpr CommandSpec kPurgeAllTopics{"purge all topics", 13, 15, true, kTopic, admin_build_all_destinations};
constexpr CommandSpec kPurgeAllQueues{"purge all queues", 14, 15, true, kQueue, admin_build_all_destinations};
constexpr CommandSpec kPurgeDurable{"purge durable", 15, 32, true, 0, admin_build_one_durable};
constexpr CommandSpec kDeleteDurable{"delete durable", 16, 33, true, 0, admin_build_one_durable};
constexpr CommandSpec kShowDurable{"show durable", 17, 31, false, 0, admin_build_one_durable};
constexpr CommandSpec kShowDurables{"show durables", 18, 30, false, 0, admin_build_show_durables};
constexpr CommandSpec kShowConnections{"show connections", 19, 100, false, 0, admin_build_show_connections};
constexpr CommandSpec kCreateUser{"create user", 20, 40, false, 0, admin_build_create_user};
constexpr CommandSpec kCreateGroup{"create group", 21, 47, false, 0, admin_build_create_group};
constexpr CommandSpec kDeleteUser{"delete user", 22, 45, true, kUser, admin_build_principal_name};
constexpr CommandSpec kDeleteGroup{"delete group", 23, 52, true, kGroup, admin_build_principal_name};
constexpr CommandSpec kSetPassword{"set password", 24, 42, false, 0, admin_build_set_password};
constexpr CommandSpec kShowUser{"show user", 25, 41, false, 0, admin_build_show_user};
constexpr CommandSpec kShowUsers{"show users", 26, 43, false, 0, admin_build_code_only};
constexpr CommandSpec kShowGroup{"show group", 27, 48, false, kGroup, admin_build_principal_name};
constexpr CommandSpec kShowGroups{"show groups", 28, 50, false, 0, admin_build_code_only};
constexpr CommandSpec kShowMembers{"show members", 29, 48, false, kGroup, admin_build_principal_name};
constexpr CommandSpec kShowParents{"show parents", 30, 51, false, kUser, admin_build_principal_name};
constexpr CommandSpec kAddMember{"add member", 31, 54, false, 0, admin_build_members};
constexpr CommandSpec kRemoveMember{"remove member", 32, 55, false, 0, admin_build_members};
constexpr CommandSpec kDeleteAllTopics{"delete all topics", 33, 17, true, kTopic, admin_build_all_destinations};
constexpr CommandSpec kDeleteAllQueues{"delete all queues", 34, 17, true, kQueue, admin_build_all_destinations};
constexpr CommandSpec kDeleteAllUsers{"delete all users", 35, 46, true, 0, admin_build_code_only};
constexpr CommandSpec kDeleteAllGroups{"delete all groups", 36, 53, true, 0, admin_build_code_only};
constexpr CommandSpec kDeleteAllDurables{"delete all durables", 37, 34, true, 0, admin_build_code_only};
constexpr CommandSpec kSetpropTopic{"setprop topic", 38, 13, false, kTopic, admin_build_destination_props};
constexpr CommandSpec kSetpropQueue{"setprop queue", 39, 13, false, kQueue, admin_build_destination_props};
constexpr CommandSpec kAddpropTopic{"addprop topic", 40, 13, false, kTopic, admin_build_destination_props};
constexpr CommandSpec kAddpropQueue{"addprop queue", 41, 13, false, kQueue, admin_build_destination_props};
constexpr CommandSpec kRemovepropTopic{"removeprop topic", 42, 13, false, kTopic, admin_build_destination_props};
constexpr CommandSpec kRemovepropQueue{"removeprop queue", 43, 13, false, kQueue, admin_build_destination_props};
constexpr CommandSpec kDeleteConnection{"delete connection", 44, 101, true, 0, admin_build_delete_connection};
constexpr CommandSpec kShowJndiname{"show jndiname", 53, 142, false, 0, admin_build_jndiname};
constexpr CommandSpec kShowJndinames{"show jndinames", 54, 143, false, 0, admin_build_show_jndinames};
constexpr CommandSpec kCreateJndiname{"create jndiname", 55, 140, false, 0, admin_build_create_jndiname};
constexpr CommandSpec kDeleteJndiname{"delete jndiname", 56, 141, true, 0, admin_build_jndiname};
constexpr CommandSpec kSetServer{"set server", 57, 123, false, 0, admin_build_set_server};
constexpr CommandSpec kCreateRoute{"create route", 58, 92, false, 0, admin_build_route_props};
constexpr CommandSpec kDeleteRoute{"delete route", 59, 93, true, 0, admin_build_route_name};
constexpr CommandSpec kShowRoutes{"show routes", 60, 91, false, 0, admin_build_code_only};
constexpr CommandSpec kShowRoute{"show route", 61, 90, false, 0, admin_build_route_name};
constexpr CommandSpec kSetpropRoute{"setprop route", 62, 97, false, 0, admin_build_route_props};
constexpr CommandSpec kAddpropRoute{"addprop route", 63, 95, false, 0, admin_build_route_props};
constexpr CommandSpec kRemovepropRoute{"removeprop route", 64, 96, false, 0, admin_build_route_props};
constexpr CommandSpec kCreateFactory{"create factory", 65, 150, false, 0, admin_build_create_factory};
constexpr CommandSpec kDeleteFactory{"delete factory", 66, 151, true, 0, admin_build_factory_name};
constexpr CommandSpec kShowFactory{"show factory", 67, 152, false, 0, admin_build_factory_name};
constexpr CommandSpec kShowFactories{"show factories", 68, 153, false, 0, admin_build_show_factories};
constexpr CommandSpec kSetpropFactory{"setprop factory", 69, 157, false, 0, admin_build_factory_props};
constexpr CommandSpec kAddpropFactory{"addprop factory", 70, 155, false, 0, admin_build_factory_props};
// The only factory property spec with a nonzero fifth field. The setprop and addprop factory specs
// pass 0 to the same builder.
constexpr CommandSpec kRemovepropFactory{"removeprop factory", 71, 156, false, kRemoveProperties,
                                        admin_build_factory_props};
constexpr CommandSpec kShowMessage{"show message", 72, 110, false, 0, admin_build_message_id};
constexpr CommandSpec kShowMessages{"show messages", 73, 112, false, 0, admin_build_correlation_id};
constexpr CommandSpec kDeleteMessage{"delete message", 74, 111, true, 0, admin_build_message_id};
// Id 76 has no case in admin_printer, so shutdown gets a null printer, as commit does.
constexpr CommandSpec kShutdown{"shutdown", 76, 198, false, 0, admin_build_plain};
constexpr CommandSpec kShowE4vex{"show E4VEX", 77, 22, false, 0, admin_build_plain};
constexpr CommandSpec kShowBuffers{"show buffers", 78, 197, false, 0, admin_build_show_buffers};
constexpr CommandSpec kShowConfig{"show config", 79, 120, false, 0, admin_build_plain};
constexpr CommandSpec kUpdateCrl{"updatecrl", 82, 124, false, 0, admin_build_updatecrl};
constexpr CommandSpec kRotateLog{"rotatelog", 83, 170, false, 0, admin_build_plain};
constexpr CommandSpec kCompact{"compact", 84, 125, true, 0, admin_build_compact};
constexpr CommandSpec kShowDb{"show db", 85, 126, false, 0, admin_build_show_db};
// All six grant and revoke specs share one builder. Grant specs carry 70 as their third value and
// revoke specs 71, while the ACL kind selects topic, queue or admin.
constexpr CommandSpec kGrantQueue{"grant queue", 90, 70, false, kAclQueue, admin_build_grant_revoke};
constexpr CommandSpec kGrantTopic{"grant topic", 91, 70, false, kAclTopic, admin_build_grant_revoke};
constexpr CommandSpec kGrantAdmin{"grant admin", 92, 70, false, kAclAdmin, admin_build_grant_revoke};
constexpr CommandSpec kRevokeQueue{"revoke queue", 93, 71, false, kAclQueue, admin_build_grant_revoke};
constexpr CommandSpec kRevokeTopic{"revoke topic", 94, 71, false, kAclTopic, admin_build_grant_revoke};
constexpr CommandSpec kRevokeAdmin{"revoke admin", 95, 71, false, kAclAdmin, admin_build_grant_revoke};
// The five showacl specs differ only in words and id (96 to 100). Their builder is reached only
// after dispatch has checked that a name word follows the sub-command.
constexpr CommandSpec kShowaclTopic{"showacl topic", 96, 74, false, 0, admin_build_showacl};
constexpr CommandSpec kShowaclQueue{"showacl queue", 97, 74, false, 0, admin_build_showacl};
constexpr CommandSpec kShowaclUser{"showacl user", 98, 74, false, 0, admin_build_showacl};
constexpr CommandSpec kShowaclGroup{"showacl group", 99, 74, false, 0, admin_build_showacl};
constexpr CommandSpec kShowaclAdmin{"showacl admin", 100, 74, false, 0, admin_build_showacl};
constexpr CommandSpec kShowTransactions{"show transactions", 101, 200, false, 0, admin_build_plain};
constexpr CommandSpec kTransactionCommit{"transaction commit", 102, 201, true, 0, admin_build_transaction};
constexpr CommandSpec kTransactionRollback{"transaction rollback", 103, 202, true, 0,
                                          admin_build_transaction};
constexpr CommandSpec kCreateDxcmListener{"create dxcmlistener", 104, 203, false, 0, admin_build_dxcm_listener};
constexpr CommandSpec kDeleteDxcmListener{"delete dxcmlistener", 105, 204, true, 0, admin_build_dxcm_listener};
constexpr CommandSpec kShowDxcmLedger{"show dxcmtransportledger", 106, 205, false, 0, admin_build_show_ledger};
constexpr CommandSpec kShowDxcmListeners{"show dxcmlisteners", 107, 206, false, 0, admin_build_code_only};
constexpr CommandSpec kShowStatProducers{"show stat producers", 110, 160, false, 0, admin_build_stat_clients};
constexpr CommandSpec kShowStatConsumers{"show stat consumers", 111, 161, false, 0, admin_build_stat_clients};
// Show stat topic and show stat queue share the third value 162 and one builder, and differ by id
// (112, 113).
constexpr CommandSpec kShowStatTopic{"show stat topic", 112, 162, false, 0, admin_build_stat_destination};
constexpr CommandSpec kShowStatQueue{"show stat queue", 113, 162, false, 0, admin_build_stat_destination};
constexpr CommandSpec kShowStatRoute{"show stat route", 114, 163, false, 0, admin_build_stat_route};
constexpr CommandSpec kShowTransports{"show transports", 120, 207, false, 0, admin_build_show_transports};
constexpr CommandSpec kShowTransport{"show transport", 121, 208, false, 0, admin_build_show_transport};
constexpr CommandSpec kShowBridges{"show bridges", 122, 209, false, 0, admin_build_show_bridges};
constexpr CommandSpec kShowBridge{"show bridge", 123, 210, false, 0, admin_build_show_bridge};
constexpr CommandSpec kCreateDurable{"create durable", 124, 211, false, 0, admin_build_create_durable};
constexpr CommandSpec kSuspendRoute{"suspend route", 132, 212, false, 0, admin_build_route_name};
constexpr CommandSpec kResumeRoute{"resume route", 133, 213, false, 0, admin_build_route_name};
constexpr CommandSpec kCreateBridge{"create bridge", 140, 220, false, 0, admin_build_bridge};
constexpr CommandSpec kDeleteBridge{"delete bridge", 141, 221, true, 0, admin_build_bridge};
constexpr CommandSpec kShowConsumers{"show consumers", 143, 226, false, 0, admin_build_show_consumers};
constexpr CommandSpec kShowConsumer{"show consumer", 144, 225, false, 0, admin_build_show_consumer};
// Reached by the one-word verb 'fail'. Its id and third value are both 990, and admin_printer maps
// 990 to admin_print_fail.
constexpr CommandSpec kFail{"fail", 990, 990, false, 0, admin_build_fail};
// The server's request for bridge statistics is not known: the word is
// accepted and the command fails without a word, sending nothing.
int buildNothing(const CommandSpec&, const char*, int&, vexaMsg) { return VEXA_EXCEPTION; }
// Left out of kAllSpecs, so admin_command_specs never yields it and admin_needs_confirmation
// cannot find it. Its id 0 is what runBuilder stores before buildNothing fails, and 0 has no
// printer.
constexpr CommandSpec kShowStatBridge{"show stat bridge", 0, 0, false, 0, buildNothing};

// Every spec defined above except kShowStatBridge, in ascending id order. admin_command_specs
// exposes it and admin_needs_confirmation scans it, so a spec missing from here is never reported
// as needing confirmation.
constexpr const CommandSpec* kAllSpecs[] = {
    &kCommit, &kInfo, &kShowTopics, &kShowQueues, &kShowTopic, &kShowQueue, &kCreateTopic,
    &kCreateQueue, &kDeleteTopic, &kDeleteQueue, &kPurgeTopic, &kPurgeQueue, &kPurgeAllTopics,
    &kPurgeAllQueues, &kPurgeDurable, &kDeleteDurable, &kShowDurable, &kShowDurables,
    &kShowConnections, &kCreateUser, &kCreateGroup, &kDeleteUser, &kDeleteGroup, &kSetPassword,
    &kShowUser, &kShowUsers, &kShowGroup, &kShowGroups, &kShowMembers, &kShowParents, &kAddMember,
    &kRemoveMember, &kDeleteAllTopics, &kDeleteAllQueues, &kDeleteAllUsers, &kDeleteAllGroups,
    &kDeleteAllDurables, &kSetpropTopic, &kSetpropQueue, &kAddpropTopic, &kAddpropQueue,
    &kRemovepropTopic, &kRemovepropQueue, &kDeleteConnection, &kShowJndiname, &kShowJndinames,
    &kCreateJndiname, &kDeleteJndiname, &kSetServer, &kCreateRoute, &kDeleteRoute, &kShowRoutes,
    &kShowRoute, &kSetpropRoute, &kAddpropRoute, &kRemovepropRoute, &kCreateFactory,
    &kDeleteFactory, &kShowFactory, &kShowFactories, &kSetpropFactory, &kAddpropFactory,
    &kRemovepropFactory, &kShowMessage, &kShowMessages, &kDeleteMessage, &kShutdown, &kShowE4vex,
    &kShowBuffers, &kShowConfig, &kUpdateCrl, &kRotateLog, &kCompact, &kShowDb, &kGrantQueue,
    &kGrantTopic, &kGrantAdmin, &kRevokeQueue, &kRevokeTopic, &kRevokeAdmin, &kShowaclTopic,
    &kShowaclQueue, &kShowaclUser, &kShowaclGroup, &kShowaclAdmin, &kShowTransactions,
    &kTransactionCommit, &kTransactionRollback, &kCreateDxcmListener, &kDeleteDxcmListener,
    &kShowDxcmLedger, &kShowDxcmListeners, &kShowStatProducers, &kShowStatConsumers,
    &kShowStatTopic, &kShowStatQueue, &kShowStatRoute, &kShowTransports, &kShowTransport,
    &kShowBridges, &kShowBridge, &kCreateDurable, &kSuspendRoute, &kResumeRoute, &kCreateBridge,
    &kDeleteBridge, &kShowConsumers, &kShowConsumer, &kFail,
};

// Declared ahead so SubCommand can point at a nested dispatcher.
struct Dispatcher;

// A word of a dispatcher: the command it names, or a further dispatcher.
struct SubCommand {
  // Compared with admin_same_word against the word read at this dispatcher's level.
  const char* word;
  // In every table below exactly one of spec and next is set. spec names the command to build, and
  // next sends the rest of the line to another Dispatcher for one more word.
  const CommandSpec* spec;
  const Dispatcher* next;
};

struct Dispatcher {
  // Must hold the longest word in subs plus its terminator. 'dxcmtransportledger' has 19 letters,
  // so kShow uses 32.
  std::size_t wordSize;       // buffer for the sub-command word
  const char* readFailure;    // the word cannot be read
  // Used as a printf format with the word as its only argument, so it must hold exactly one %s and
  // no other conversion.
  const char* unknown;        // "...'%s'\n" with the word
  // Searched in order, and the first matching entry wins; no table repeats a word.
  std::span<const SubCommand> subs;
  // Defaults to false; only kShowacl sets it.
  bool readsName = false;     // showacl reads its name word before dispatching
};

// Reached only as the level after 'delete all', so 'delete all topics' resolves to
// kDeleteAllTopics (id 33).
constexpr SubCommand kDeleteAllSubs[] = {
    {"users", &kDeleteAllUsers, nullptr},   {"groups", &kDeleteAllGroups, nullptr},
    {"topics", &kDeleteAllTopics, nullptr}, {"queues", &kDeleteAllQueues, nullptr},
    {"durables", &kDeleteAllDurables, nullptr},
};
// Uses the same texts as kDelete, so a bad or missing word after 'delete all' prints exactly what
// one after 'delete' would.
constexpr Dispatcher kDeleteAll{16, "Error: Invalid delete command",
                                "Error: Invalid delete sub-command '%s'\n", kDeleteAllSubs};

constexpr SubCommand kPurgeAllSubs[] = {
    {"topics", &kPurgeAllTopics, nullptr},
    {"queues", &kPurgeAllQueues, nullptr},
};
// Same texts as kPurge; the only words accepted after 'purge all' are topics and queues.
constexpr Dispatcher kPurgeAll{16, "Error: Invalid purge command",
                               "Error: Invalid purge sub-command '%s'\n", kPurgeAllSubs};

constexpr SubCommand kShowStatSubs[] = {
    {"consumers", &kShowStatConsumers, nullptr}, {"producers", &kShowStatProducers, nullptr},
    {"topic", &kShowStatTopic, nullptr},         {"queue", &kShowStatQueue, nullptr},
    {"route", &kShowStatRoute, nullptr},         {"bridge", &kShowStatBridge, nullptr},
};
// 48 chars for the word after 'show stat'. An unknown word there prints the same 'Invalid show
// sub-command' text as kShow.
constexpr Dispatcher kShowStat{48, "Error: Invalid show stat command",
                               "Error: Invalid show sub-command '%s'\n", kShowStatSubs};

// 'add factory' and 'add route' reach the addprop specs, so they get the same builder and id (70,
// 63) as 'addprop factory' and 'addprop route'. Only 'add member' belongs to this verb alone.
constexpr SubCommand kAddSubs[] = {
    {"member", &kAddMember, nullptr},
    {"factory", &kAddpropFactory, nullptr},
    {"route", &kAddpropRoute, nullptr},
};
// Topic and queue property changes exist only under addprop, setprop and removeprop; add, set and
// remove offer no topic or queue entry.
constexpr SubCommand kAddpropSubs[] = {
    {"topic", &kAddpropTopic, nullptr},
    {"queue", &kAddpropQueue, nullptr},
    {"factory", &kAddpropFactory, nullptr},
    {"route", &kAddpropRoute, nullptr},
};
constexpr SubCommand kCreateSubs[] = {
    {"user", &kCreateUser, nullptr},
    {"group", &kCreateGroup, nullptr},
    {"topic", &kCreateTopic, nullptr},
    {"queue", &kCreateQueue, nullptr},
    {"factory", &kCreateFactory, nullptr},
    {"jndiname", &kCreateJndiname, nullptr},
    {"route", &kCreateRoute, nullptr},
    {"bridge", &kCreateBridge, nullptr},
    {"dxcmlistener", &kCreateDxcmListener, nullptr},
    {"durable", &kCreateDurable, nullptr},
};
// 'all' leads to kDeleteAll for one more word. Every other entry names a spec whose confirm flag
// is set.
constexpr SubCommand kDeleteSubs[] = {
    {"user", &kDeleteUser, nullptr},
    {"group", &kDeleteGroup, nullptr},
    {"topic", &kDeleteTopic, nullptr},
    {"queue", &kDeleteQueue, nullptr},
    {"all", nullptr, &kDeleteAll},
    {"durable", &kDeleteDurable, nullptr},
    {"connection", &kDeleteConnection, nullptr},
    {"factory", &kDeleteFactory, nullptr},
    {"jndiname", &kDeleteJndiname, nullptr},
    {"route", &kDeleteRoute, nullptr},
    {"bridge", &kDeleteBridge, nullptr},
    {"message", &kDeleteMessage, nullptr},
    {"dxcmlistener", &kDeleteDxcmListener, nullptr},
};
constexpr SubCommand kPurgeSubs[] = {
    {"queue", &kPurgeQueue, nullptr},
    {"topic", &kPurgeTopic, nullptr},
    {"durable", &kPurgeDurable, nullptr},
    {"all", nullptr, &kPurgeAll},
};
// As with add, 'remove factory' and 'remove route' reach the removeprop specs (71, 64), while
// 'remove member' is unique to this verb.
constexpr SubCommand kRemoveSubs[] = {
    {"member", &kRemoveMember, nullptr},
    {"factory", &kRemovepropFactory, nullptr},
    {"route", &kRemovepropRoute, nullptr},
};
constexpr SubCommand kRemovepropSubs[] = {
    {"topic", &kRemovepropTopic, nullptr},
    {"queue", &kRemovepropQueue, nullptr},
    {"factory", &kRemovepropFactory, nullptr},
    {"route", &kRemovepropRoute, nullptr},
};
// 'set factory' and 'set route' reach the setprop specs (69, 62). 'set server' is the only spec
// here with a printer of its own.
constexpr SubCommand kSetSubs[] = {
    {"password", &kSetPassword, nullptr},
    {"server", &kSetServer, nullptr},
    {"factory", &kSetpropFactory, nullptr},
    {"route", &kSetpropRoute, nullptr},
};
constexpr SubCommand kSetpropSubs[] = {
    {"topic", &kSetpropTopic, nullptr},
    {"queue", &kSetpropQueue, nullptr},
    {"factory", &kSetpropFactory, nullptr},
    {"route", &kSetpropRoute, nullptr},
};
// 'show server' gives kInfo, the same spec as the verbs 'i' and 'info', and 'show db' gives the
// same spec as the verb 'db'. 'stat' is the only entry that leads to a further dispatcher.
constexpr SubCommand kShowSubs[] = {
    {"server", &kInfo, nullptr},
    {"config", &kShowConfig, nullptr},
    {"user", &kShowUser, nullptr},
    {"users", &kShowUsers, nullptr},
    {"parents", &kShowParents, nullptr},
    {"group", &kShowGroup, nullptr},
    {"groups", &kShowGroups, nullptr},
    {"members", &kShowMembers, nullptr},
    {"topic", &kShowTopic, nullptr},
    {"topics", &kShowTopics, nullptr},
    {"queue", &kShowQueue, nullptr},
    {"queues", &kShowQueues, nullptr},
    {"durable", &kShowDurable, nullptr},
    {"durables", &kShowDurables, nullptr},
    {"connections", &kShowConnections, nullptr},
    {"jndiname", &kShowJndiname, nullptr},
    {"jndinames", &kShowJndinames, nullptr},
    {"factory", &kShowFactory, nullptr},
    {"factories", &kShowFactories, nullptr},
    {"stat", nullptr, &kShowStat},
    {"route", &kShowRoute, nullptr},
    {"routes", &kShowRoutes, nullptr},
    {"message", &kShowMessage, nullptr},
    {"messages", &kShowMessages, nullptr},
    {"E4VEX", &kShowE4vex, nullptr},
    {"buffers", &kShowBuffers, nullptr},
    {"transactions", &kShowTransactions, nullptr},
    {"dxcmtransportledger", &kShowDxcmLedger, nullptr},
    {"dxcmlisteners", &kShowDxcmListeners, nullptr},
    {"transports", &kShowTransports, nullptr},
    {"transport", &kShowTransport, nullptr},
    {"bridges", &kShowBridges, nullptr},
    {"bridge", &kShowBridge, nullptr},
    {"db", &kShowDb, nullptr},
    {"consumers", &kShowConsumers, nullptr},
    {"consumer", &kShowConsumer, nullptr},
};
constexpr SubCommand kSuspendSubs[] = {{"route", &kSuspendRoute, nullptr}};
constexpr SubCommand kResumeSubs[] = {{"route", &kResumeRoute, nullptr}};
// rollback and commit both carry the confirm flag, with ids 103 and 102.
constexpr SubCommand kTransactionSubs[] = {
    {"rollback", &kTransactionRollback, nullptr},
    {"commit", &kTransactionCommit, nullptr},
};
constexpr SubCommand kGrantSubs[] = {
    {"topic", &kGrantTopic, nullptr},
    {"queue", &kGrantQueue, nullptr},
    {"admin", &kGrantAdmin, nullptr},
};
constexpr SubCommand kRevokeSubs[] = {
    {"topic", &kRevokeTopic, nullptr},
    {"queue", &kRevokeQueue, nullptr},
    {"admin", &kRevokeAdmin, nullptr},
};
constexpr SubCommand kShowaclSubs[] = {
    {"topic", &kShowaclTopic, nullptr}, {"queue", &kShowaclQueue, nullptr},
    {"user", &kShowaclUser, nullptr},   {"group", &kShowaclGroup, nullptr},
    {"admin", &kShowaclAdmin, nullptr},
};

constexpr Dispatcher kAdd{16, "Error: Invalid add command", "Error: Invalid add sub-command '%s'\n",
                          kAddSubs};
constexpr Dispatcher kAddprop{16, "Error: Invalid addprop command",
                              "Error: Invalid addprop sub-command '%s'\n", kAddpropSubs};
constexpr Dispatcher kCreate{16, "Error: Invalid create command",
                             "Error: Invalid create sub-command '%s'\n", kCreateSubs};
constexpr Dispatcher kDelete{16, "Error: Invalid delete command",
                             "Error: Invalid delete sub-command '%s'\n", kDeleteSubs};
constexpr Dispatcher kPurge{16, "Error: Invalid purge command",
                            "Error: Invalid purge sub-command '%s'\n", kPurgeSubs};
constexpr Dispatcher kRemove{16, "Error: Invalid remove command",
                             "Error: Invalid remove sub-command '%s'\n", kRemoveSubs};
constexpr Dispatcher kRemoveprop{16, "Error: Invalid removeprop command",
                                 "Error: Invalid removeprop sub-command '%s'\n", kRemovepropSubs};
constexpr Dispatcher kSet{16, "Error: Invalid command", "Error: Invalid set sub-command: '%s'\n",
                          kSetSubs};
constexpr Dispatcher kSetprop{16, "Error: Invalid setprop command",
                              "Error: Invalid setprop sub-command '%s'\n", kSetpropSubs};
// 32 rather than 16 because 'dxcmtransportledger' would not fit in 16.
constexpr Dispatcher kShow{32, "Error: Invalid show command", "Error: Invalid show sub-command '%s'\n",
                           kShowSubs};
constexpr Dispatcher kSuspend{32, "Error: Invalid suspend command",
                              "Error: Invalid suspend sub-command '%s'\n", kSuspendSubs};
constexpr Dispatcher kResume{32, "Error: Invalid resume command",
                             "Error: Invalid resume sub-command '%s'\n", kResumeSubs};
constexpr Dispatcher kTransaction{16, "Error: Invalid transaction command",
                                  "Error: Invalid transaction sub-command '%s'\n", kTransactionSubs};
constexpr Dispatcher kGrant{16, "Error: Invalid grant command",
                            "Error: Invalid grant sub-command '%s'\n", kGrantSubs};
constexpr Dispatcher kRevoke{16, "Error: Invalid revoke command",
                             "Error: Invalid revoke sub-command '%s'\n", kRevokeSubs};
// The only dispatcher with readsName set. 'showacl bogus' with nothing after it prints 'Error:
// Missing argument' rather than the unknown sub-command text, because the name check runs before
// the lookup.
constexpr Dispatcher kShowacl{16, "Error: Invalid showacl command",
                              "Error: Invalid showacl sub-command '%s'\n", kShowaclSubs, true};

// A first word of the line. Exactly one of spec (a command complete in one word) and dispatcher
// (more words needed) is set.
struct Verb {
  const char* word;
  const CommandSpec* spec;
  const Dispatcher* dispatcher;
};

// admin_build_request scans all of it and keeps the last match; the words are distinct, so there
// is at most one. 'i' and 'info' both give kInfo, and 'db' gives kShowDb, just as 'show db' does.
constexpr Verb kVerbs[] = {
    {"add", nullptr, &kAdd},
    {"addprop", nullptr, &kAddprop},
    {"create", nullptr, &kCreate},
    {"delete", nullptr, &kDelete},
    {"purge", nullptr, &kPurge},
    {"remove", nullptr, &kRemove},
    {"removeprop", nullptr, &kRemoveprop},
    {"set", nullptr, &kSet},
    {"setprop", nullptr, &kSetprop},
    {"show", nullptr, &kShow},
    {"suspend", nullptr, &kSuspend},
    {"resume", nullptr, &kResume},
    {"transaction", nullptr, &kTransaction},
    {"grant", nullptr, &kGrant},
    {"revoke", nullptr, &kRevoke},
    {"showacl", nullptr, &kShowacl},
    {"commit", &kCommit, nullptr},
    {"i", &kInfo, nullptr},
    {"info", &kInfo, nullptr},
    {"updatecrl", &kUpdateCrl, nullptr},
    {"rotatelog", &kRotateLog, nullptr},
    {"shutdown", &kShutdown, nullptr},
    {"compact", &kCompact, nullptr},
    {"db", &kShowDb, nullptr},
    {"fail", &kFail, nullptr},
};

// Fits the longest verb, 'transaction' (11 letters), plus its terminator.
constexpr std::size_t kVerbSize = 16;
// Size of the buffer used only to test that a showacl name is present; its contents are discarded.
constexpr std::size_t kAclNameSize = 300;

// Stores the spec's id in id before building, so after a builder failure the caller still sees
// which command was reached. The builder gets the same id by reference and may change it. No spec
// in this file has a null builder.
int runBuilder(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  id = spec.id;
  if (spec.build == nullptr) {
    std::puts(kUnsupportedCommand);
    return VEXA_EXCEPTION;
  }
  return spec.build(spec, rest, id, request);
}

// Reads one word from rest into a buffer of the dispatcher's size, finds it in subs, then either
// recurses with the position after that word or runs the spec's builder from there. Example: for
// 'show stat topic t1', kShow reads 'stat' and recurses into kShowStat. That level reads 'topic'
// and runs kShowStatTopic (id 112) from just after 'topic'. Depth is at most two dispatchers,
// since the nested ones have no next entries.
int dispatch(const Dispatcher& dispatcher, const char* rest, int& id, vexaMsg request) {
  // A vector because the size differs per dispatcher. It is zero-filled so the buffer starts as an
  // empty string.
  std::vector<char> word(dispatcher.wordSize, '\0');
  if (admin_next_word(rest, word.data(), word.size()) != 0) {
    std::puts(dispatcher.readFailure);
    return VEXA_EXCEPTION;
  }
  if (dispatcher.readsName) {
    // The name is read before the sub-command is known; its builder reads it
    // again from the same place.
    const char* name = rest;
    char buffer[kAclNameSize];
    if (admin_next_word(name, buffer, sizeof buffer) != 0) {
      std::puts("Error: Missing argument");
      return VEXA_EXCEPTION;
    }
  }
  // Returns on the first match, so later entries with the same word would never be reached.
  for (const SubCommand& sub : dispatcher.subs) {
    if (!admin_same_word(word.data(), sub.word)) continue;
    if (sub.next != nullptr) return dispatch(*sub.next, rest, id, request);
    return runBuilder(*sub.spec, rest, id, request);
  }
  // Nothing is built for an unknown word, and id keeps whatever an outer level left, 0 from
  // admin_build_request.
  std::printf(dispatcher.unknown, word.data());
  return VEXA_EXCEPTION;
}

}  // namespace

// Returns a view of kAllSpecs, so kShowStatBridge never appears in it.
std::span<const CommandSpec* const> admin_command_specs() { return kAllSpecs; }

// Returns vexaMsg_SetIntProperty's status unchanged, so callers can treat a nonzero result as
// failure.
int admin_set_code(vexaMsg request, int code) {
  return vexaMsg_SetIntProperty(request, "code", code);
}

// Returns 0 with request owning a filled map message, or VEXA_EXCEPTION with request empty. id
// stays 0 unless a spec was reached; once runBuilder runs, id holds that spec's id even if its
// builder fails.
int admin_build_request(const char* line, int& id, MessagePtr& request) {
  id = 0;
  // Cleared first so a failed call never leaves an earlier request in the caller's pointer.
  request.reset();
  const char* rest = line;
  char verb[kVerbSize] = {};
  if (admin_next_word(rest, verb, sizeof verb) != 0) {
    std::puts("Error: Invalid command");
    return VEXA_EXCEPTION;
  }
  vexaMsg message = nullptr;
  // The message is created before the verb is matched, so an unknown verb still creates one and
  // then drops it.
  if (vexaMapMsg_Create(&message) != VEXA_OK) {
    std::puts("Error: Out of memory");
    return VEXA_EXCEPTION;
  }
  // owned takes the message at once and is moved into request only after building succeeds, so
  // request never holds a half-built message.
  MessagePtr owned(message);
  const Verb* match = nullptr;
  for (const Verb& candidate : kVerbs) {
    if (admin_same_word(verb, candidate.word)) match = &candidate;
  }
  if (match == nullptr) {
    std::printf("Error: Invalid command '%s'\n", verb);
    return VEXA_EXCEPTION;
  }
  // A verb with a dispatcher reads more words, while a one-word verb builds at once from the rest
  // of the line.
  int rc = match->dispatcher != nullptr ? dispatch(*match->dispatcher, rest, id, message)
                                        : runBuilder(*match->spec, rest, id, message);
  // Any nonzero result from dispatch or a builder becomes VEXA_EXCEPTION.
  if (rc != 0) return VEXA_EXCEPTION;
  request = std::move(owned);
  return 0;
}

// Linear scan of kAllSpecs by id. Ids are unique there, so the answer is that spec's confirm flag,
// and 0 or an unknown id gives false.
bool admin_needs_confirmation(int id) {
  for (const CommandSpec* spec : kAllSpecs) {
    if (spec->id == id) return spec->confirm;
  }
  return false;
}

// Maps an id from admin_build_request to the function that renders the reply. Specs sharing a
// builder usually share a printer: 7 to 14 (create, delete and purge of one topic or queue, and
// purge all) all use admin_print_destination_result.
Printer admin_printer(int id) {
  switch (id) {
    case 2:
      return admin_print_info;
    case 3:
    case 4:
      return admin_print_destination_list;
    case 5:
    case 6:
      return admin_print_destination;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 33:
    case 34:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
      return admin_print_destination_result;
    // Grant and revoke (90 to 95) share this printer with the user, group and membership changes.
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 31:
    case 32:
    case 35:
    case 36:
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
      return admin_print_principal_result;
    case 25:
    case 27:
      return admin_print_principal;
    case 26:
    case 28:
    case 29:
    case 30:
      return admin_print_principal_list;
    case 96:
    case 97:
    case 98:
    case 99:
    case 100:
      return admin_print_acl;
    // No spec in this file has id 86, so from admin_build_request only set server (57) reaches
    // this printer.
    case 57:
    case 86:
      return admin_print_set_server;
    case 78:
      return admin_print_buffers;
    // 124 is create durable, grouped with purge, delete and delete-all of durables.
    case 15:
    case 16:
    case 37:
    case 124:
      return admin_print_durable_result;
    case 17:
      return admin_print_durable;
    case 18:
      return admin_print_durables;
    case 19:
      return admin_print_connections;
    case 44:
      return admin_print_delete_connection;
    case 143:
      return admin_print_consumers;
    case 144:
      return admin_print_consumer;
    // Show config (79) gets its own printer even though it shares the third value 120 with info
    // (2).
    case 79:
      return admin_print_config;
    case 55:
    case 56:
    case 65:
    case 66:
      return admin_print_jndi_result;
    case 69:
    case 70:
    case 71:
      return admin_print_factory_props;
    case 53:
      return admin_print_jndiname;
    case 54:
      return admin_print_jndinames;
    case 67:
      return admin_print_factory;
    case 68:
      return admin_print_factories;
    // Producers and consumers (110, 111) share one printer; topic and queue statistics (112, 113)
    // share the next.
    case 110:
    case 111:
      return admin_print_stat_clients;
    case 112:
    case 113:
      return admin_print_stat_destination;
    case 114:
      return admin_print_stat_route;
    case 58:
    case 59:
    case 132:
    case 133:
      return admin_print_route_result;
    case 62:
    case 63:
    case 64:
      return admin_print_route_props;
    case 60:
      return admin_print_routes;
    case 61:
      return admin_print_route;
    case 140:
    case 141:
      return admin_print_bridge_result;
    case 122:
      return admin_print_bridges;
    case 123:
      return admin_print_bridge;
    case 104:
    case 105:
      return admin_print_listener_result;
    case 106:
      return admin_print_ledger;
    case 107:
      return admin_print_listeners;
    case 120:
      return admin_print_transports;
    case 121:
      return admin_print_transport;
    case 72:
      return admin_print_message;
    case 73:
      return admin_print_messages;
    case 74:
      return admin_print_delete_message;
    case 101:
      return admin_print_transactions;
    case 102:
    case 103:
      return admin_print_transaction_result;
    case 84:
      return admin_print_compact;
    case 85:
      return admin_print_db;
    case 83:
      return admin_print_rotatelog;
    case 82:
      return admin_print_updatecrl;
    case 990:
      return admin_print_fail;
    case 77:
      return admin_print_e4vex;
    // Also covers id 0, which show stat bridge leaves in id.
    default:
      return nullptr;  // commit (1), shutdown and ids without a printer print nothing
  }
}
