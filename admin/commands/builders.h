// The request builders and response printers of the command groups this
// build carries: destinations, and the server's information and settings.
#pragma once

#include "commands/commands.h"

#include <string>
#include <vector>

// Destinations: `spec.kind` is the destination type (1 queue, 2 topic).
int admin_build_show_destinations(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_destination(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_create_destination(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// delete and purge of one destination.
int admin_build_one_destination(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// delete all and purge all.
int admin_build_all_destinations(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// setprop, addprop, removeprop.
int admin_build_destination_props(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// The property words `create`, `setprop`, `addprop` and `removeprop` accept
// for a destination type (values end with "=").
std::vector<std::string> admin_destination_property_words(int dt);

int admin_print_destination_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_destination_list(vexaMsg request, vexaMsg reply, int id);
int admin_print_destination(vexaMsg request, vexaMsg reply, int id);

// Requests without a body (info, show config, commit, shutdown).
int admin_build_plain(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// show buffers: the same, but a code that cannot be written says so.
int admin_build_show_buffers(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// A password parameter: `value`, or when it is empty at the keyboard asked for
// twice with `prompt`; mangled into the bytes field `field` (empty bytes for
// an empty password). 0; VEXA_INVALID_ARG without a message for a value of
// 256 characters or more; another status after its message.
int admin_write_password_field(const char* field, const char* prompt, const char* value, vexaMsg request);
int admin_build_set_server(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// The parameters of `set server`, each followed by "=".
std::vector<std::string> admin_server_property_words();

int admin_print_info(vexaMsg request, vexaMsg reply, int id);
int admin_print_config(vexaMsg request, vexaMsg reply, int id);
int admin_print_buffers(vexaMsg request, vexaMsg reply, int id);
int admin_print_set_server(vexaMsg request, vexaMsg reply, int id);

// Users, groups and permissions. For the commands that take one user or group
// name, `spec.kind` says which (1 user, 2 group); for grant and revoke it is
// the target (1 topic, 2 queue, 3 administration).
int admin_build_create_user(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_create_group(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// delete user, delete group, show group, show members, show parents.
int admin_build_principal_name(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// Without a name it answers who the shell is connected as (command id 999).
int admin_build_show_user(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// show users, show groups, delete all users, delete all groups.
int admin_build_code_only(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_set_password(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// add member, remove member.
int admin_build_members(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_grant_revoke(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_showacl(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// create, delete, set password, members, delete all, grant and revoke.
int admin_print_principal_result(vexaMsg request, vexaMsg reply, int id);
// show user, show group.
int admin_print_principal(vexaMsg request, vexaMsg reply, int id);
// show users, show groups, show members, show parents.
int admin_print_principal_list(vexaMsg request, vexaMsg reply, int id);
int admin_print_acl(vexaMsg request, vexaMsg reply, int id);

// Connections, consumers and durables. delete, purge and show of one durable
// tell themselves apart by the command id (16, 15, 17).
int admin_build_show_connections(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_delete_connection(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_consumers(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_consumer(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_create_durable(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_one_durable(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_durables(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

int admin_print_connections(vexaMsg request, vexaMsg reply, int id);
int admin_print_delete_connection(vexaMsg request, vexaMsg reply, int id);
int admin_print_consumers(vexaMsg request, vexaMsg reply, int id);
int admin_print_consumer(vexaMsg request, vexaMsg reply, int id);
// create, delete, purge and delete all durables.
int admin_print_durable_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_durable(vexaMsg request, vexaMsg reply, int id);
int admin_print_durables(vexaMsg request, vexaMsg reply, int id);

// Connection factories and JNDI names. For the factory property commands
// `spec.kind` is kRemoveProperties for removeprop.
inline constexpr int kRemoveProperties = 1;
int admin_build_create_jndiname(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// delete jndiname, show jndiname.
int admin_build_jndiname(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_jndinames(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_create_factory(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// delete factory, show factory.
int admin_build_factory_name(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_factories(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// setprop, addprop, removeprop factory.
int admin_build_factory_props(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// create and delete of JNDI names and factories.
int admin_print_jndi_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_factory_props(vexaMsg request, vexaMsg reply, int id);
int admin_print_jndiname(vexaMsg request, vexaMsg reply, int id);
int admin_print_jndinames(vexaMsg request, vexaMsg reply, int id);
int admin_print_factory(vexaMsg request, vexaMsg reply, int id);
int admin_print_factories(vexaMsg request, vexaMsg reply, int id);

// Statistics. show stat topic and show stat queue tell themselves apart by the
// command id (112, 113).
int admin_build_stat_clients(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_stat_destination(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_stat_route(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// show stat producers (110) and consumers (111).
int admin_print_stat_clients(vexaMsg request, vexaMsg reply, int id);
int admin_print_stat_destination(vexaMsg request, vexaMsg reply, int id);
int admin_print_stat_route(vexaMsg request, vexaMsg reply, int id);

// Routes. create, setprop, addprop and removeprop tell themselves apart by the
// command id (58, 62, 63, 64); so do delete, show, suspend and resume.
int admin_build_route_props(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_route_name(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// create, delete, suspend and resume.
int admin_print_route_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_route_props(vexaMsg request, vexaMsg reply, int id);
int admin_print_routes(vexaMsg request, vexaMsg reply, int id);
int admin_print_route(vexaMsg request, vexaMsg reply, int id);

// Bridges. create and delete tell themselves apart by the command id (140, 141).
int admin_build_bridge(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_bridges(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_bridge(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

int admin_print_bridge_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_bridges(vexaMsg request, vexaMsg reply, int id);
int admin_print_bridge(vexaMsg request, vexaMsg reply, int id);

// Transports and DXCM listeners. create and delete dxcmlistener tell
// themselves apart by the command id (104, 105).
int admin_build_show_transports(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_transport(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_dxcm_listener(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_ledger(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

int admin_print_listener_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_transports(vexaMsg request, vexaMsg reply, int id);
int admin_print_transport(vexaMsg request, vexaMsg reply, int id);
int admin_print_listeners(vexaMsg request, vexaMsg reply, int id);
int admin_print_ledger(vexaMsg request, vexaMsg reply, int id);

// Stored messages and prepared transactions. show message and delete message
// read a message ID, show messages a correlation ID; transaction commit and
// rollback tell themselves apart by the command id (102, 103).
int admin_build_message_id(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_correlation_id(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_transaction(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

int admin_print_message(vexaMsg request, vexaMsg reply, int id);
int admin_print_messages(vexaMsg request, vexaMsg reply, int id);
int admin_print_delete_message(vexaMsg request, vexaMsg reply, int id);
int admin_print_transactions(vexaMsg request, vexaMsg reply, int id);
int admin_print_transaction_result(vexaMsg request, vexaMsg reply, int id);

// Housekeeping: compact, show db, updatecrl and fail (rotatelog and show E4VEX
// send only their code).
int admin_build_compact(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_show_db(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_updatecrl(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_fail(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

int admin_print_compact(vexaMsg request, vexaMsg reply, int id);
int admin_print_db(vexaMsg request, vexaMsg reply, int id);
int admin_print_rotatelog(vexaMsg request, vexaMsg reply, int id);
int admin_print_updatecrl(vexaMsg request, vexaMsg reply, int id);
int admin_print_fail(vexaMsg request, vexaMsg reply, int id);
int admin_print_e4vex(vexaMsg request, vexaMsg reply, int id);
