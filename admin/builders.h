// The request builders and response printers of the command groups this
// build carries: destinations, and the server's information and settings.
#pragma once

#include "commands.h"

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

int admin_print_destination_result(vexaMsg request, vexaMsg reply, int id);
int admin_print_destination_list(vexaMsg request, vexaMsg reply, int id);
int admin_print_destination(vexaMsg request, vexaMsg reply, int id);

// Requests without a body (info, show config, commit, shutdown).
int admin_build_plain(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
// show buffers: the same, but a code that cannot be written says so.
int admin_build_show_buffers(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);
int admin_build_set_server(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

int admin_print_info(vexaMsg request, vexaMsg reply, int id);
int admin_print_config(vexaMsg request, vexaMsg reply, int id);
int admin_print_buffers(vexaMsg request, vexaMsg reply, int id);
int admin_print_set_server(vexaMsg request, vexaMsg reply, int id);
