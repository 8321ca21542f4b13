/*
 * Prints the shell's help: a general list, a command summary, one formatted page per topic, and
 * the cipher list or a single cipher taken from the SSL library. admin_help reads a topic word and
 * an optional second word. It tries the fixed words commands, ciphers, cipher, show and set before
 * looking the topic up in kTopics. Each page is a Topic laid out by printTopic, which uses
 * printSection to start every value in column 15 after a label padded to 14 characters.
 */
#include "shell/help.h"

#include "text/words.h"

#include "vexa/internal/cipher.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

// The 70-dash line that frames every page, the general list, the summary and the cipher list.
constexpr const char* kRule = "----------------------------------------------------------------------";

// Printed line by line when help gets no topic word; its rule lines are part of the array, unlike
// a Topic page, whose rules printTopic adds.
constexpr const char* kGeneralHelp[] = {
    kRule,
    "Commands:",
    "   add             addprop         autocommit      commit",
    "   compact         connect         create          delete",
    "   disconnect      echo            exit            grant",
    "   help            info            purge           remove",
    "   removeprop      revoke          rotatelog       set",
    "   setprop         show            showacl         shutdown",
    "   time            timeout         transaction     updatecrl",
    "   whoami",
    kRule,
    "Type 'help commands' for commands summary",
    "Type 'help <command>' to receive help on specified command",
    "Type 'help ssl' for help on SSL parameters for factories and routes.",
    "Type 'help ciphers' for help on cipher names and cipher list syntax.",
    "Type 'help permissions' for help on user and administrative permissions.",
    kRule,
};

using Lines = std::vector<const char*>;

// One topic's text: the labelled sections are laid out by printTopic, with
// every value starting in the same column.
struct Topic {
  // Printed after the " Command:" label; on a shared page it names every command the page covers,
  // as in "add, remove".
  const char* command;
  const char* description;
  // Printed under " Syntax:". The label is printed together with the first line, so an empty list
  // would print no label at all.
  Lines syntax;
  Lines details;  // empty strings are paragraph breaks
  // nullptr leaves out both the blank line and the " Also See:" line.
  const char* also;
};

// Prints each string as its own line with puts, with no padding or indentation.
void printLines(std::span<const char* const> lines) {
  for (const char* line : lines) std::puts(line);
}

// The first line follows the label padded to 14 columns, and each later line is indented 14
// blanks. So with " Syntax:" (8 characters) every value starts in column 15. An empty string
// prints a bare blank line as a paragraph break, without indentation. An empty list prints
// nothing, label included.
void printSection(const char* label, const Lines& lines) {
  bool first = true;
  for (const char* line : lines) {
    if (first) {
      std::printf("%-14s%s\n", label, line);
      first = false;
    } else if (line[0] == '\0') {
      std::puts("");
    } else {
      std::printf("%14s%s\n", "", line);
    }
  }
}

// The page is framed by kRule. Command, Description and Syntax are always printed. Details and
// Also See each follow a blank line and are left out when empty or null.
void printTopic(const Topic& t) {
  std::puts(kRule);
  std::printf("%-14s%s\n", " Command:", t.command);
  std::printf("%-14s%s\n", " Description:", t.description);
  std::puts("");
  printSection(" Syntax:", t.syntax);
  if (!t.details.empty()) {
    std::puts("");
    printSection(" Details:", t.details);
  }
  if (t.also != nullptr) {
    std::puts("");
    std::printf("%-14s%s\n", " Also See:", t.also);
  }
  std::puts(kRule);
}

// ---------------------------------------------------------------------------
// Topic texts.

const char* const kCommandsSummary[] = {
    kRule,
    " Commands summary:",
    "",
    " add            add members to a group, properties to a factory or route",
    " addprop        add properties to a topic, queue, factory or route",
    " autocommit     switch saving of every change on or off",
    " commit         save the server's configuration files",
    " compact        compact a store file",
    " connect        connect to a server",
    " create         create a user, group, topic, queue, factory, jndiname,",
    "                route, bridge, dxcmlistener or durable",
    " delete         delete a user, group, topic, queue, durable, connection,",
    "                factory, jndiname, route, bridge, message, dxcmlistener",
    "                or all users, groups, topics, queues or durables",
    " disconnect     disconnect from the server",
    " echo           switch the echo of command results on or off",
    " exit           exit admin tool (also: quit, q, end, bye)",
    " grant          grant permissions on a topic or queue, or administrative ones",
    " help           print help (also: h, ?)",
    " info           show server information, the same as 'show server'",
    " purge          purge the messages of a topic, queue, durable or of all",
    "                topics or queues",
    " remove         remove members from a group, properties from a factory or route",
    " removeprop     remove properties from a topic, queue, factory or route",
    " resume         resume a suspended route",
    " revoke         revoke permissions",
    " rotatelog      close the server's log file and start a new one",
    " set            set a user's password, server parameters, factory or",
    "                route properties",
    " setprop        set the properties of a topic, queue, factory or route",
    " show           show server objects; 'help show' lists what can be shown",
    " showacl        show the permissions of a topic, queue, user, group or",
    "                the administrative ones",
    " shutdown       shut the server down",
    " suspend        suspend a route",
    " time           switch the time stamp before each command result on or off",
    " timeout        show or set the time to wait for the server's reply",
    " transaction    commit or roll back a prepared distributed transaction",
    " updatecrl      make the server reload its certificate revocation lists",
    " whoami         show the user name of this session",
    "",
    " Type 'help <command>' to receive help on specified command",
    kRule,
};

// Reached by help create. The route syntax continues on a line of 13 blanks, the length of "create
// route ", so the options line up under <name>. Empty strings in Details become blank lines
// between paragraphs. Also See names help ssl, which kTopics maps to kSsl.
const Topic kCreate = {
    "create",
    "creates a server object",
    {
        "create user <name> [\"<description>\"] [password=<password>]",
        "create group <name> [\"<description>\"]",
        "create topic <name> [<properties>]",
        "create queue <name> [<properties>]",
        "create durable <topic> <name> [<durable properties>]",
        "create factory <name> <type> [<factory properties>]",
        "create jndiname <name> topic|queue|jndiname <target>",
        "create route <name> url=<url> [zone_name=<zone>]",
        "             [zone_type=1hop|mhop] [<route properties>]",
        "create bridge source=<type>:<name> target=<type>:<name>",
        "             [selector=<selector>]",
        "create dxcmlistener [<transport>] <name> <subject>",
    },
    {
        "Topic and queue properties, separated by commas:",
        "  failsafe, secure, sender_name, sender_name_enforced, global,",
        "  exclusive (queues only), routed (queues only),",
        "  maxbytes=<size>, maxmsgs=<count>,",
        "  overflowPolicy=default|discardOld|rejectIncoming,",
        "  flowControl=<size>, trace[=body], prefetch=<count>|none,",
        "  maxRedelivery=<count>, expiration=<time>,",
        "  import=<transport>[,...], export=<transport>[,...]",
        "",
        "Durable properties, separated by commas:",
        "  nolocal, route, clientid=<client ID>, selector=\"<selector>\"",
        "",
        "Bridge endpoints are written <type>:<name>, where the type is",
        "topic (or t) or queue (or q).",
        "",
        "Factory types: generic, topic, queue, xageneric, xatopic, xaqueue.",
        "Factory properties, name=value separated by blanks:",
        "  url, clientID, metric=connections|byte_rate,",
        "  connect_attempt_count, connect_attempt_delay,",
        "  connect_attempt_timeout,",
        "  reconnect_attempt_count, reconnect_attempt_delay,",
        "  reconnect_attempt_timeout, and the SSL parameters ('help ssl').",
        "When a factory URL leaves out the host (tcp://7222), the host",
        "name of the server is inserted into it when a client looks the",
        "factory up.",
        "A URL of several servers separated by '|' is load balanced by the",
        "metric; one separated by ',' names fault-tolerant servers.",
        "",
        "Routes: zone_name defaults to default_mhop_zone and zone_type",
        "to mhop; the zone types are 1hop and mhop. Other route",
        "properties are outgoing_topic=<topic> selector=\"<selector>\",",
        "incoming_topic=<topic> selector=\"<selector>\" and the SSL",
        "parameters.",
        "",
        "Sizes are numbers with an optional unit: KB, MB or GB.",
        "Times are numbers with an optional unit: msec, sec (the default),",
        "min, hour or day.",
        "",
        "create jndiname <name> jndiname <target> makes <name> an alias of",
        "the JNDI name <target>: both name the same object.",
    },
    "delete, setprop, addprop, removeprop, help ssl",
};

// Reached by help delete; each syntax form is one line, and the Details are a single paragraph
// with no empty string.
const Topic kDelete = {
    "delete",
    "deletes a server object",
    {
        "delete user <name>",
        "delete group <name>",
        "delete topic <name>",
        "delete queue <name>",
        "delete durable <name> [<client ID>]",
        "delete connection <connection ID>",
        "delete factory <name>",
        "delete jndiname <name>",
        "delete route <name>",
        "delete bridge source=<type>:<name> target=<type>:<name>",
        "delete message <message ID>",
        "delete dxcmlistener [<transport>] <name> <subject>",
        "delete all users|groups|durables",
        "delete all topics|queues [<pattern>]",
    },
    {
        "In interactive mode every delete asks for confirmation unless",
        "expert mode is on. A pattern may use the wildcards * and >;",
        "without one, every topic or queue is deleted.",
    },
    "create, purge",
};

// Printed for help show alone and for help show with a second word not in kShowTopicsByWord, such
// as help show queue. The bridge line's continuation is indented 33 blanks so that [<pattern>]
// sits under [type=...]. The Details list the second words that do have pages.
const Topic kShowGeneral = {
    "show",
    "shows server objects",
    {
        "show server | show config | show buffers | show db [sync|async]",
        "show user [<name>] | show users | show group <name> | show groups",
        "show members <group> | show parents <user>",
        "show topic <name>",
        "show topics [<pattern> [notemp|static|dynamic]]",
        "show queue <name>",
        "show queues [<pattern> [notemp|static|dynamic]]",
        "show durable <name> [<client ID>]",
        "show durables [<topic pattern>]",
        "show connections [<options>]",
        "show consumer <ID> | show consumers [<options>]",
        "show factory <name> | show factories [generic|topic|queue]",
        "show jndiname <name> | show jndinames [<type>]",
        "show route <name> | show routes",
        "show bridge queue|topic <name> | show bridges [type=queue|topic]",
        "                                 [<pattern>]",
        "show transport <name> | show transports",
        "show dxcmlisteners",
        "show dxcmtransportledger <transport> [<pattern>]",
        "show message <message ID> | show messages <correlation ID>",
        "show transactions | show E4VEX",
        "show stat <what> ...",
    },
    {
        "For more about a show command type one of:",
        "  help show queues, help show topics, help show durables,",
        "  help show connections, help show jndinames, help show stat,",
        "  help show consumers",
    },
    "info",
};

// Reached by help show queues; help show queue, named in Also See, gives kShowGeneral, because
// only the plural has a page here.
const Topic kShowQueues = {
    "show queues",
    "shows queues and their state",
    {"show queues [<pattern> [notemp|static|dynamic]]"},
    {
        "Without a pattern every queue is shown. The pattern may use the",
        "wildcards * (one element) and > (the rest of the name).",
        "notemp leaves temporary queues out, static shows only the queues",
        "of the configuration, dynamic only those created on demand.",
        "",
        "Columns: Queue Name, the flags SNFGXIBCT (secure, sender_name,",
        "failsafe, global, exclusive, import, bridge, flowControl, trace;",
        "'+' a property set on the queue, '*' one inherited, '-' none), Pre",
        "(prefetch), Rcvrs (receivers), Msgs (pending messages) and Size.",
        "A '*' before the name marks a dynamic queue.",
    },
    "show queue, show topics",
};

// Reached by help show topics; the page is laid out like kShowQueues, with its own flag letters
// and columns in the Details.
const Topic kShowTopics = {
    "show topics",
    "shows topics and their state",
    {"show topics [<pattern> [notemp|static|dynamic]]"},
    {
        "Without a pattern every topic is shown. The pattern may use the",
        "wildcards * (one element) and > (the rest of the name).",
        "notemp leaves temporary topics out, static shows only the topics",
        "of the configuration, dynamic only those created on demand.",
        "",
        "Columns: Topic Name, the flags SNFGEIBCT (secure, sender_name,",
        "failsafe, global, export, import, bridge, flowControl, trace;",
        "'+' a property set on the topic, '*' one inherited, '-' none),",
        "Subs (subscribers), Durs (durable subscribers), Msgs (pending",
        "messages) and Size. A '*' before the name marks a dynamic topic,",
        "an 'R' a routed one.",
    },
    "show topic, show queues",
};

// Reached by help show durables; its syntax lists the singular form too, since help show durable
// gives kShowGeneral.
const Topic kShowDurables = {
    "show durables",
    "shows durable subscriptions",
    {"show durables [<topic pattern>]", "show durable <name> [<client ID>]"},
    {
        "show durables lists the durable subscriptions of the topics that",
        "match the pattern (all topics without one): topic name, durable",
        "name, user, pending messages and their size. A name in the list",
        "that is qualified by a client ID is written <client ID>:<name>.",
        "show durable shows one subscription in detail.",
    },
    "create durable, delete durable, purge durable",
};

// Reached by help show connections; the second syntax line is indented 17 blanks, the length of
// "show connections ", to continue the option list.
const Topic kShowConnections = {
    "show connections",
    "shows client connections",
    {"show connections [type=q|t|s] [host=<name>] [user=<name>]",
     "                 [version] [address] [counts] [full]"},
    {
        "type selects queue (q), topic (t) or system (s) connections; host",
        "and user select the connections of one host or user. address adds",
        "the IP address, version the client version and counts the numbers",
        "of producers, consumers and temporary topics and queues; full adds",
        "all of them.",
    },
    "delete connection",
};

// Reached by help show jndinames. help create jndiname prints the whole kCreate page, because the
// second word is read only for show, set and cipher.
const Topic kShowJndinames = {
    "show jndinames",
    "shows the JNDI names of the server",
    {"show jndinames [<type>]", "show jndiname <name>"},
    {
        "The type selects what is shown: topic, queue, destination,",
        "factory, topicfactory or queuefactory; without it every name is",
        "shown with the object it is bound to.",
    },
    "create jndiname, delete jndiname",
};

// Reached by help show stat; continuation lines are indented 20 blanks, the length of "show stat
// producers ", so the options line up under the first bracket.
const Topic kShowStat = {
    "show stat",
    "shows statistics of producers, consumers, destinations and routes",
    {
        "show stat producers [topic=<name>|queue=<name>] [user=<name>]",
        "                    [connection=<ID>] [total]",
        "show stat consumers [topic=<name>|queue=<name>] [user=<name>]",
        "                    [connection=<ID>] [total]",
        "show stat topic <name> [total] [wide]",
        "show stat queue <name> [total] [wide]",
        "show stat route <name> [total] [wide]",
    },
    {
        "Statistics must be enabled on the server ('set server",
        "statistics=on'). total shows the totals since the object was",
        "created instead of the rates; wide shows the inbound and outbound",
        "figures side by side.",
    },
    "set server",
};

// Reached by help show consumers; the second syntax line is indented 15 blanks, the length of
// "show consumers ", to sit under the first bracket.
const Topic kShowConsumers = {
    "show consumers",
    "shows consumers",
    {"show consumers [topic=<name>|queue=<name>] [durable] [user=<name>]",
     "               [connection=<ID>] [sort=conn|user|dest|msgs] [full]",
     "show consumer <ID>"},
    {
        "topic or queue selects the consumers of one destination, durable",
        "only durable subscribers, user and connection those of one user or",
        "connection. sort orders the list by connection, user, destination",
        "or pending messages; full shows every column.",
    },
    "show connections, show durables",
};

// One page shared by help add and help remove, as both kTopics entries point here.
const Topic kAddRemove = {
    "add, remove",
    "adds members to a group or removes them",
    {"add member <group> <user>[,<user>...]", "remove member <group> <user>[,<user>...]",
     "add factory|route <name> <properties>", "remove factory|route <name> <properties>"},
    {
        "The users are a comma-separated list without blanks, or one quoted",
        "list. add factory and add route are the same as addprop factory",
        "and addprop route; remove factory and remove route the same as",
        "removeprop factory and removeprop route.",
    },
    "create group, show members",
};

// One page shared by help setprop, help addprop and help removeprop.
const Topic kProperties = {
    "setprop, addprop, removeprop",
    "sets, adds or removes properties",
    {
        "setprop topic|queue <name> [<properties>]",
        "addprop topic|queue <name> <properties>",
        "removeprop topic|queue <name> <properties>",
        "setprop route|factory <name> <properties>",
        "addprop route|factory <name> <properties>",
        "removeprop route|factory <name> <properties>",
    },
    {
        "setprop replaces all properties with those given (with none, a",
        "topic or queue is left without properties); addprop adds or",
        "changes the properties given; removeprop removes them.",
        "Topic and queue properties are separated by commas; route and",
        "factory properties by blanks. 'help create' lists the property",
        "words of each object, 'help ssl' the SSL parameters.",
    },
    "create, help ssl",
};

// Reached by help purge; Also See points to the delete page, which has the same all ...
// [<pattern>] form.
const Topic kPurge = {
    "purge",
    "removes the pending messages",
    {"purge topic <name>", "purge queue <name>", "purge durable <name> [<client ID>]",
     "purge all topics|queues [<pattern>]"},
    {
        "In interactive mode purge asks for confirmation unless expert",
        "mode is on. Without a pattern every topic or queue is purged.",
    },
    "delete",
};

// Reached by help rotatelog; also is nullptr, so the page ends after Details with no Also See
// line.
const Topic kRotatelog = {
    "rotatelog",
    "rotates the server's log file",
    {"rotatelog"},
    {
        "The server closes its current log file, renames it with a sequence",
        "number and writes on into a new log file of the original name.",
    },
    nullptr,
};

// Reached by help grant; Also See names help permissions, which kTopics maps to kPermissions.
const Topic kGrant = {
    "grant",
    "grants permissions",
    {"grant topic|queue <name> <user|group> <permissions>", "grant admin <user|group> <permissions>"},
    {
        "The principal is written user=<name> or group=<name>; a bare",
        "name may name either. Permissions are a comma-separated list; a",
        "leading '-' on an administrative permission makes it negative.",
        "'help permissions' lists the permission names.",
    },
    "revoke, showacl, help permissions",
};

// Reached by help revoke; the third syntax form, with '*', is the one the Details explain.
const Topic kRevoke = {
    "revoke",
    "revokes permissions",
    {"revoke topic|queue <name> <user|group> <permissions>", "revoke admin <user|group> <permissions>",
     "revoke topic|queue <name> * [user|admin|both]"},
    {
        "With '*' the permissions of every principal are revoked from the",
        "topic or queue: user permissions, administrative ones, or both.",
    },
    "grant, showacl, help permissions",
};

// Reached by help showacl, a kTopics word of its own; help show acl would give kShowGeneral
// instead.
const Topic kShowacl = {
    "showacl",
    "shows permissions",
    {"showacl topic|queue <name> [admin]", "showacl user|group <name> [admin|all|admin-all]", "showacl admin"},
    {
        "For a topic or queue the permissions granted on it; with admin the",
        "administrative ones. For a user or group its permissions, with all",
        "also those inherited from groups; admin and admin-all show the",
        "administrative permissions. showacl admin shows every global",
        "administrative permission.",
    },
    "grant, revoke",
};

// Reached by help permissions, a help word that names no command; Also See names help protect,
// which kTopics maps to kProtect.
const Topic kPermissions = {
    "permissions",
    "permission names",
    {"grant ... <permissions>", "revoke ... <permissions>"},
    {
        "Topic permissions: subscribe, publish, durable, use_durable, all.",
        "Queue permissions: receive, send, browse, all.",
        "Destination administrative permissions: view, create, delete,",
        "modify, purge.",
        "",
        "Global administrative permissions (short form in brackets):",
        "  all, view-all,",
        "  view-factory (vfa), change-factory (cfa),",
        "  view-route (vro), change-route (cro),",
        "  view-bridge (vbr), change-bridge (cbr),",
        "  view-connection (vco), change-connection (cco),",
        "  view-durable (vdu), change-durable (cdu),",
        "  purge-durable (pdu), view-user (vus),",
        "  change-user (cus), view-group (vgr),",
        "  change-group (cgr), view-acl (vac),",
        "  change-acl (cac), view-admin-acl (vad),",
        "  change-admin-acl (cad), view-destination (vde),",
        "  create-destination (cde), delete-destination (dde),",
        "  modify-destination (mde), purge-destination (pde),",
        "  view-message (vme), change-message (cme),",
        "  view-server (vse), change-server (cse),",
        "  shutdown (sh), protect1 (p1), protect2 (p2),",
        "  protect3 (p3), protect4 (p4)",
        "all and view-all cannot be negative.",
    },
    "grant, revoke, showacl, help protect",
};

// Reached by help protect; like kPermissions, it is a page about permission names rather than
// about one command.
const Topic kProtect = {
    "protect",
    "protection permissions",
    {"grant admin <user|group> protect1|protect2|protect3|protect4"},
    {
        "Users and groups can be put into up to four protection groups by",
        "granting them one of the permissions protect1 to protect4. An",
        "administrator who holds protectN may then change users, groups and",
        "their permissions only when they are in protection group N too;",
        "an administrator without any protect permission is not limited.",
    },
    "grant, help permissions",
};

// Reached by help commit; its Also See is the single word autocommit, itself a kTopics entry.
const Topic kCommit = {
    "commit",
    "saves the configuration",
    {"commit"},
    {
        "Saves the server's configuration files with every change made",
        "since the last commit. In interactive mode autocommit is on by",
        "default, so each change is saved at once; in a script it is off",
        "and the changes are offered for commit when the script ends.",
    },
    "autocommit",
};

// Reached by help autocommit; this page and kCommit name each other in Also See.
const Topic kAutocommit = {
    "autocommit",
    "switches automatic commit on or off",
    {"autocommit [on|off]"},
    {
        "With autocommit on every change is saved in the server's",
        "configuration files at once. With it off changes take effect but",
        "are saved only by commit; at disconnect and exit the tool offers",
        "to commit them. Without a word the setting is shown.",
    },
    "commit",
};

// Reached by help timeout; also is nullptr, so there is no Also See line.
const Topic kTimeout = {
    "timeout",
    "shows or sets the time to wait for the server's reply",
    {"timeout [<seconds>]"},
    {
        "The tool waits this many seconds for the reply to each command;",
        "the default is 30 seconds. Without a number the current value is",
        "shown.",
    },
    nullptr,
};

// Reached by help connect; the Details are one paragraph with no empty string.
const Topic kConnect = {
    "connect",
    "connects to a server",
    {"connect [<server URL>] [<user name>] [<password>]"},
    {
        "Without a URL the tool connects to the server on the local host on",
        "the default port (tcp://localhost:7222). The user name defaults to",
        "admin. When the password is not given it is asked for, without",
        "echo. A URL list separated by commas names fault-tolerant servers.",
        "c and cc are short forms of connect.",
    },
    "disconnect, whoami",
};

// Reached by help disconnect; its two Details strings print as two consecutive indented lines.
const Topic kDisconnect = {
    "disconnect",
    "disconnects from the server",
    {"disconnect"},
    {"When changes have not been committed, the tool offers to commit",
     "them first."},
    "connect",
};

// Printed for help set server only. The parameters stand in two columns spaced inside the Details
// strings themselves, because printSection only adds the left indentation.
const Topic kSetServer = {
    "set server",
    "sets server parameters",
    {"set server <parameter>=<value> [<parameter>=<value> ...]"},
    {
        "Parameters:",
        "  max_msg_memory=<size>          msg_swapping=on|off",
        "  authorization=on|off           track_message_ids=on|off",
        "  track_correlation_ids=on|off   password=<password>",
        "  ssl_password=<password>        ft_ssl_password=<password>",
        "  log_trace=<trace options>      console_trace=<trace options>",
        "  client_trace=enabled|disabled [target=stdout|stderr]",
        "               [user=<name>|clientid=<ID>|connid=<ID>]",
        "  socket_blind_read_size=<size>  socket_receive_buffer_size=<size>",
        "  socket_send_buffer_size=<size> max_disk_batch_size=<size>",
        "  max_disk_batch_count=<count>   socket_accounting=<count>",
        "  statistics=on|off              server_rate_interval=<seconds>",
        "  rate_interval=<seconds>",
        "  statistics_cleanup_interval=<seconds>",
        "  detailed_statistics=NONE|<list of PRODUCERS,CONSUMERS,ROUTES>",
        "  max_stat_memory=<size>",
        "",
        "client_trace must be the first parameter. Trace options are a",
        "comma-separated list of trace items, each optionally prefixed by",
        "'+' (add) or '-' (remove). An empty password removes it.",
    },
    "show config, show buffers, info",
};

// Printed for help set alone or with any second word other than server, for example help set
// password.
const Topic kSetGeneral = {
    "set",
    "sets server parameters, passwords and properties",
    {"set server <parameter>=<value> ...", "set password <user> [<password>]", "set factory <name> <properties>",
     "set route <name> <properties>"},
    {
        "When the password is not given it is asked for, without echo.",
        "set factory and set route are the same as setprop factory and",
        "setprop route. 'help set server' lists the server parameters.",
    },
    "setprop",
};

// Reached by help echo; no Also See line.
const Topic kEcho = {
    "echo",
    "switches the echo of command results on or off",
    {"echo [on|off]"},
    {"With echo off the messages of successful commands are not",
     "printed; errors always are."},
    nullptr,
};

// Reached by help format; Also See names help json, which kTopics maps to kJson.
const Topic kFormat = {
    "format",
    "shows or sets the form of the output of show, info and showacl",
    {"format [text|json]"},
    {
        "With json every show, info and showacl command prints",
        "one JSON document on one line instead of its table or",
        "view: a table is an array of objects keyed by the column",
        "labels, a view an object keyed by its labels. Numbers",
        "and byte sizes are raw numbers, times are in",
        "milliseconds, flags are booleans and empty values null.",
        "A refusal prints {\"error\": <text>, \"status\": <n>}; the",
        "exit status of a script is the same in both forms. The",
        "banner, prompts and the echo of script commands are left",
        "out; the other commands print their usual text. The",
        "command line option -format json starts in this form.",
        "Without a word the form is shown. 'help json' lists the",
        "fields of each command.",
    },
    "help json",
};

// The JSON fields of the commands that print a document; the others print
// their text in either form.
const Topic kJson = {
    "json",
    "lists the fields of the JSON output of each command",
    {"format json"},
    {
        "show queues, show topics: an array of rows: \"Mark\" (\"*\"",
        "  dynamic or temporary, \"R\" routed, null static),",
        "  \"Queue Name\" or \"Topic Name\", \"SNFGXIBCT\" or",
        "  \"SNFGEIBCT\" (the flags as the table shows them), \"Pre\"",
        "  (a number or \"none\") and \"Rcvrs\", or \"Subs\" and",
        "  \"Durs\"; \"Msgs\" and \"Size\" (bytes).",
        "show queue, show topic: \"Queue\" or \"Topic\" (the name),",
        "  \"Type\", \"Properties\", \"JNDI Names\" (an array),",
        "  \"Bridges\" (an array of \"Type\", \"Name\" and \"Selector\"),",
        "  the counts of the view and its sizes in bytes.",
        "info: \"Server\", \"Version\", \"64-bit\", \"Build\",",
        "  \"Process Id\", \"State\", \"Backup Server\", \"Topics\" and",
        "  \"Queues\" (each \"Count\", \"Dynamic\", \"Temporary\"),",
        "  \"Connections\" (\"Count\", \"Maximum\"), \"Sessions\",",
        "  \"Producers\", \"Consumers\", \"Durables\", \"Log File Size\"",
        "  and \"Message Memory Usage\" (\"Used\" and \"Limit\" in",
        "  bytes), \"Pending Messages\", the sizes in bytes,",
        "  \"Fsync for Sync Storage\" (a boolean), the message",
        "  rates (\"Msgs\" and \"Bytes\" per second), the disk rates",
        "  (bytes per second), \"Uptime\" (milliseconds) and",
        "  \"Client Trace\" (\"Target\", \"Filter\").",
        "showacl: an array of rows: \"Type\" (User, Group, Topic,",
        "  Queue or ADMIN), \"Principal\" or \"Target\" (the name)",
        "  and \"Permissions\" (an array of the words the table",
        "  shows).",
        "show users, show groups, show members, show parents: an",
        "  array of rows: \"External\" (a boolean), \"User Name\" or",
        "  \"Group Name\", \"Users\" (groups) and \"Description\".",
        "show user, show group: \"User\" or \"Group\", \"Description\",",
        "  \"External User\" or \"External\" (a boolean), \"Users\"",
        "  (groups). Without a name, show user gives \"User\": the",
        "  name the shell is connected as.",
        "show connections: an array of rows keyed by the column",
        "  labels shown (\"L\", \"Version\", \"ID\", \"FSXT\", \"S\",",
        "  \"Host\", \"IP address\", \"User\", \"ClientID\", \"Sess\",",
        "  \"Prod\", \"Cons\", \"TmpT\", \"TmpQ\"), \"Uptime\" in",
        "  milliseconds; unknown values are null.",
        "show consumers: one array of the topic and the queue",
        "  consumers, keyed by the column labels shown, a column",
        "  under a heading by both (\"Msgs Sent\", \"Sent Size\",",
        "  \"Pend Msgs\", \"Last Sent\", \"Total Acked\", ...); sizes",
        "  in bytes, \"Uptime\" and the times since the last",
        "  message in milliseconds.",
        "show consumer: the labels of the view; \"Consumer\",",
        "  \"Connection\" and \"Session\" are the numbers, with",
        "  \"Kind\", \"Started\" and \"Acknowledgement\" beside them;",
        "  sizes in bytes and times in milliseconds.",
        "show durables: an array of rows: \"Dynamic\" (a boolean),",
        "  \"Topic Name\", \"Durable\", \"User\" (null when offline),",
        "  \"Msgs\", \"Size\" (bytes).",
        "show durable: the labels of the view; \"No Local\" is a",
        "  boolean, \"Pending Msgs Size\" bytes.",
        "show factories: an array of rows: \"Factory Type\",",
        "  \"JNDI Names\" (an array).",
        "show factory: the settings as labelled (\"Factory\",",
        "  \"JNDI Names\", \"URL\", \"ClientID\", \"Load Balanced\" (a",
        "  boolean), \"Metric\", the attempt settings, the SSL",
        "  settings; ssl_trusted and ssl_issuer are arrays).",
        "show jndinames: an array of rows: \"JNDI Name\", \"Type\",",
        "  \"Object Info\".",
        "show jndiname: \"JNDI Name\", \"Other names\" (an array),",
        "  \"Object Type\", and \"URL\" and \"ClientID\" of a factory",
        "  or \"Name\" of a destination.",
        "show routes: an array of rows: \"Route\", \"T\", \"ConnID\",",
        "  \"URL\", \"ZoneName\", \"ZoneType\".",
        "show route: the settings as labelled, \"ConnID\" (null",
        "  when not connected) and \"Selectors\" (an array of",
        "  \"incoming_topic\" or \"outgoing_topic\" with \"selector\").",
        "show bridges: an array of rows: \"Type\" (T or Q),",
        "  \"Source Name\", \"Queue Targets\", \"Topic Targets\".",
        "show bridge: an array of rows: \"Target Name\", \"Type\",",
        "  \"Selector\".",
        "show transports, show dxcmlisteners: arrays of rows",
        "  keyed by the column labels (\"Transport name\", \"Type\";",
        "  \"Transport name\", \"Listener name\", \"Subject\").",
        "show transport: the settings as labelled; enabled and",
        "  disabled are booleans, the default time limit is in",
        "  milliseconds.",
        "show stat producers, show stat consumers: an array of",
        "  rows: \"User\", \"Conn\", \"T\", \"Destination\", \"Msgs\",",
        "  \"Size\" (bytes) and, with rates, \"Rate Msgs\" and",
        "  \"Rate Size\"; the rows of a client's destinations",
        "  follow it, with \"User\" and \"Conn\" null where the table",
        "  leaves them blank.",
        "show stat topic, show stat queue, show stat route:",
        "  {\"Inbound\": rows, \"Outbound\": rows}, or with wide one",
        "  array of rows with \"In Msgs\", \"In Size\", \"Out Msgs\",",
        "  \"Out Size\" (and the rates); each row names its topic,",
        "  queue or destination (\"<total>\" for the sum).",
        "show db: \"Synchronous DB\" and \"Asynchronous DB\", each",
        "  with the labels of the view in bytes and counts, and",
        "  \"Free Space Percent\" and \"Used Space Percent\".",
        "show buffers: the labels of the view, in bytes or",
        "  counts.",
        "show config: \"Main configuration file\" and one object",
        "  per section (\"server name\", \"settings\", ...) of the",
        "  settings by their names, typed; sizes in bytes.",
        "show messages: an array of {\"MessageID\"}.",
        "show transactions: an array of rows: \"State\",",
        "  \"Format ID\", \"GTrid Len\", \"Bqual Len\", \"Data\".",
        "show dxcmtransportledger: an array of subjects:",
        "  \"Subject\", \"seq num of last sent msg\",",
        "  \"total msgs stored\", \"total size\" (bytes) and",
        "  \"listeners\" (an array of \"marked\" (a boolean), \"name\"",
        "  and \"last conf seq num\").",
        "show message: \"Type\" (TextMessage, MapMessage, ...),",
        "  \"Header\" (the header fields that are set: destinations",
        "  as {\"QUEUE\": name} or {\"TOPIC\": name}, times in",
        "  milliseconds), \"Properties\" (typed) and \"Body\" (a",
        "  text, an object of a map's fields, an array of a",
        "  stream's values, or {\"bytes\": count}); a message it",
        "  does not find gives the error document.",
        "show E4VEX: {\"Text\"}.",
    },
    "format",
};

// Reached by help time; one Details line and no Also See.
const Topic kTime = {
    "time",
    "switches the time stamp before each command on or off",
    {"time [on|off]"},
    {"With time on each command is preceded by the local time."},
    nullptr,
};

// Reached by help exit; the other exit words appear only in its second syntax line.
const Topic kExit = {
    "exit",
    "exits admin tool",
    {"exit", "quit | q | end | bye"},
    {"When changes have not been committed, the tool offers to commit",
     "them first."},
    nullptr,
};

// Reached by help shutdown; no Also See line.
const Topic kShutdown = {
    "shutdown",
    "shuts the server down",
    {"shutdown"},
    {"Asks for confirmation in interactive mode; the connection then",
     "ends."},
    nullptr,
};

// Reached by help updatecrl; no Also See line.
const Topic kUpdatecrl = {
    "updatecrl",
    "reloads certificate revocation lists",
    {"updatecrl"},
    {"The server reads its certificate revocation lists again."},
    nullptr,
};

// Reached by help info; help show server does not print this page but kShowGeneral.
const Topic kInfo = {
    "info",
    "shows server information",
    {"info", "i", "show server"},
    {"Shows the server's state and load, its counts of destinations,",
     "connections and messages, and its message rates."},
    "show config",
};

// Reached by help compact; Also See names show db, which as a help word gives kShowGeneral.
const Topic kCompact = {
    "compact",
    "compacts a store file",
    {"compact sync|async [<max time>]"},
    {
        "The store is sync (synchronous, s) or async (asynchronous, a). The",
        "time limit is in seconds; without it compaction is not limited.",
        "Compaction asks for confirmation in interactive mode.",
    },
    "show db",
};

// Reached by help transaction. Each syntax form spans two lines, the second indented to sit under
// <formatID>: 19 blanks after commit and 21 after rollback.
const Topic kTransaction = {
    "transaction",
    "commits or rolls back a prepared distributed transaction",
    {"transaction commit <formatID> <gtrid length> <bqual length>",
     "                   <data>",
     "transaction rollback <formatID> <gtrid length> <bqual length>",
     "                     <data>"},
    {"The transaction identifier is written as 'show transactions'",
     "prints it."},
    "show transactions",
};

// The Details are empty, so printTopic skips that section and its blank line, going from Syntax
// straight to Also See.
const Topic kWhoami = {
    "whoami",
    "shows the user name of this session",
    {"whoami"},
    {},
    "connect",
};

// Reached by help buffers, not through the show branch, since help show buffers gives
// kShowGeneral. Each Details line pairs a label of the show buffers output with its meaning in a
// second column.
const Topic kBuffers = {
    "buffers",
    "the values of 'show buffers'",
    {"show buffers"},
    {
        "Message Pool Size            the size of the server's message pool",
        "Socket Blind Read Size       bytes read from a socket at once",
        "Socket Receive Buffer Size   the sockets' receive buffer",
        "Socket Send Buffer Size      the sockets' send buffer",
        "Maximum Disk Batch Size      bytes written to a store at once",
        "Maximum Disk Batch Count     messages written to a store at once",
    },
    "set server",
};

// Reached by help routes; the route syntax repeats kCreate's, with the same 13-blank continuation
// line.
const Topic kRoutes = {
    "routes",
    "routes between servers",
    {
        "create route <name> url=<url> [zone_name=<zone>]",
        "             [zone_type=1hop|mhop] [<route properties>]",
        "setprop|addprop|removeprop route <name> <route properties>",
        "delete route <name>",
        "suspend route <name> | resume route <name>",
        "show route <name> | show routes",
    },
    {
        "A route connects this server to the server at its URL; the route's",
        "name is the other server's name. Routes belong to a zone: in a",
        "multi-hop zone (mhop, the default, with zone_name",
        "default_mhop_zone) messages may travel over several routes, in a",
        "one-hop zone (1hop) over one route only.",
        "outgoing_topic=<topic> selector=\"<selector>\" limits the messages",
        "of a topic sent over the route, incoming_topic=<topic>",
        "selector=\"<selector>\" those received.",
        "Routes take the SSL parameters of 'help ssl' except ssl_vendor.",
    },
    "help ssl",
};

// Reached by help ssl, which kCreate, kProperties and kRoutes also point to. Parameter names and
// descriptions form two columns inside the strings, and continuation lines are indented to the
// description column.
const Topic kSsl = {
    "ssl",
    "SSL parameters of factories and routes",
    {"<name>=<value> among the factory or route properties"},
    {
        "ssl_vendor=<name>              SSL implementation (factories only)",
        "ssl_trusted=<file>             trusted certificate (repeatable)",
        "ssl_issuer=<file>              issuer certificate (repeatable)",
        "ssl_identity=<file>            client certificate or PKCS#12 file",
        "ssl_private_key=<file>         private key",
        "ssl_password=<password>        private key password (routes only)",
        "ssl_expected_hostname=<name>   host name expected in the server's",
        "                               certificate",
        "ssl_verify_host=true|false     verify the server's certificate",
        "ssl_verify_hostname=true|false verify the server's host name",
        "ssl_ciphers=<cipher list>      see 'help ciphers'",
        "ssl_rand_egd=<path>            entropy gathering daemon socket",
        "ssl_crl_path=<path>            certificate revocation lists",
        "ssl_crl_update_interval=<n>    how often they are reloaded",
        "ssl_auth_only=true|false       use SSL for authentication only",
        "ssl_trace=true|false           trace SSL on the client",
        "ssl_renegotiate_size=<size>    renegotiate after this many bytes",
        "                               (0, or at least 64KB)",
        "ssl_renegotiate_interval=<n>   renegotiate after this many seconds",
        "                               (0, or at least 15)",
        "",
        "The file format follows from the extension: .pem (PEM),",
        ".der (DER), .p7 (PKCS#7, PEM), .p7b (PKCS#7, BER),",
        ".p8 (PKCS#8, PEM), .p8b (PKCS#8, BER) and .p12 (PKCS#12).",
    },
    "help ciphers, create",
};

// Maps one help word to a page; several words may share a page, as add and remove do.
struct Entry {
  const char* name;
  const Topic* topic;
};

// Searched only after the fixed words in admin_help, so an entry named commands, ciphers, cipher,
// show or set would never be reached.
const Entry kTopics[] = {
    {"create", &kCreate},
    {"delete", &kDelete},
    {"add", &kAddRemove},
    {"remove", &kAddRemove},
    {"addprop", &kProperties},
    {"removeprop", &kProperties},
    {"setprop", &kProperties},
    {"purge", &kPurge},
    {"rotatelog", &kRotatelog},
    {"grant", &kGrant},
    {"revoke", &kRevoke},
    {"showacl", &kShowacl},
    {"permissions", &kPermissions},
    {"protect", &kProtect},
    {"commit", &kCommit},
    {"autocommit", &kAutocommit},
    {"timeout", &kTimeout},
    {"connect", &kConnect},
    {"disconnect", &kDisconnect},
    {"echo", &kEcho},
    {"time", &kTime},
    {"format", &kFormat},
    {"json", &kJson},
    {"exit", &kExit},
    {"shutdown", &kShutdown},
    {"updatecrl", &kUpdatecrl},
    {"info", &kInfo},
    {"compact", &kCompact},
    {"transaction", &kTransaction},
    {"whoami", &kWhoami},
    {"buffers", &kBuffers},
    {"routes", &kRoutes},
    {"ssl", &kSsl},
};

// The pages for help show followed by a second word; a word not listed here, or none, gives
// kShowGeneral.
const Entry kShowTopicsByWord[] = {
    {"queues", &kShowQueues},       {"topics", &kShowTopics},     {"durables", &kShowDurables},
    {"connections", &kShowConnections}, {"jndinames", &kShowJndinames}, {"stat", &kShowStat},
    {"consumers", &kShowConsumers},
};

// Linear search with admin_same_word. The first matching entry wins, and nullptr means none
// matched, which the callers turn into a fallback page or an error.
const Topic* find(std::span<const Entry> entries, const char* word) {
  for (const Entry& e : entries)
    if (admin_same_word(word, e.name)) return e.topic;
  return nullptr;
}

// Prints the fixed text, then a header and one row per entry of the library's cipher table. The
// short name is padded to 6 and the Java name to 39 characters, so the OpenSSL names align under
// their heading.
void printCiphers() {
  constexpr const char* kText[] = {
      kRule,
      " Ciphers.",
      "",
      " Every cipher has a Java name, an OpenSSL name and a short name;",
      " any of them may be used wherever a cipher is named.",
      "",
      " A cipher list is one or more cipher names separated by ':' only",
      " (no blanks). A name may be prefixed by '+' to add the cipher, by",
      " '-' to remove it, by '>' to move it to the end of the list or by",
      " '<' to move it to the beginning. The special name 'all' stands for",
      " all ciphers; a list meant to name only some ciphers starts with",
      " '-all', for example: -all:+RC4-MD5:+AES128-SHA",
      "",
      " The '<' prefix is not supported by this library's clients and the",
      " server.",
      "",
      " Enter 'help cipher <cipher-name>' for brief description of the cipher.",
      "",
  };
  printLines(kText);
  std::printf(" %-6s %-39s %s\n", "Code", "Java Name", "OpenSSL Name");
  const auto& table = vex::_vexaSSLCipherInfo_GetAll();
  // An empty table prints one error line in place of the rows; the closing rule follows either
  // way.
  if (table.empty()) {
    std::puts("Error: Unable to retrieve list of ciphers");
  } else {
    for (const vex::vexaSSLCipherInfo& c : table)
      std::printf(" %-6s %-39s %s\n", c.shortName, c.javaName, c.openSSLName);
  }
  std::puts(kRule);
}

// name is the second help word, which admin_help empties when it could not be read, so an empty
// name covers both the missing and the unreadable word. The lookup is the library's, by the name
// as typed.
void describeCipher(const char* name) {
  if (name[0] == '\0') {
    std::puts("Error: cipher name not specified or too long");
    return;
  }
  const vex::vexaSSLCipherInfo* c = vex::_vexaSSLCipherInfo_Get(name);
  if (c == nullptr) {
    std::printf("Error: cipher '%s' not found\n", name);
    return;
  }
  std::printf("  Short Name:   %s\n", c->shortName);
  std::printf("  Java Name:    %s\n", c->javaName);
  std::printf("  OpenSSL Name: %s\n", c->openSSLName);
  std::printf("  Description:  %s\n", c->description);
}

}  // namespace

// Reads the topic into a 128-byte buffer; a status of 0 or 35 from admin_next_word is accepted,
// and any other prints the invalid-command error. Example: help show stat reads show and then
// stat, find returns kShowStat, and printTopic prints that page.
void admin_help(const char* rest) {
  const char* cursor = rest;
  char topic[128] = {};
  int rc = admin_next_word(cursor, topic, sizeof topic);
  if (rc != 0 && rc != 35) {
    std::puts("Error: invalid help command");
    return;
  }
  // An empty topic word prints the general list, and no second word is read.
  if (topic[0] == '\0') {
    printLines(kGeneralHelp);
    return;
  }
  // A second word that cannot be read counts as none.
  char second[256] = {};
  // When cursor is null after the first word, no second word is read and second stays empty.
  if (cursor != nullptr && admin_next_word(cursor, second, sizeof second) != 0) second[0] = '\0';

  // The fixed words are tried before kTopics in this order; only cipher, show and set look at the
  // second word.
  if (admin_same_word(topic, "commands")) {
    printLines(kCommandsSummary);
  } else if (admin_same_word(topic, "ciphers")) {
    printCiphers();
  } else if (admin_same_word(topic, "cipher")) {
    describeCipher(second);
  } else if (admin_same_word(topic, "show")) {
    // t is null for a missing or unlisted second word, and the general show page is printed
    // instead.
    const Topic* t = find(kShowTopicsByWord, second);
    printTopic(t != nullptr ? *t : kShowGeneral);
  } else if (admin_same_word(topic, "set")) {
    // Only server as the second word selects kSetServer.
    printTopic(admin_same_word(second, "server") ? kSetServer : kSetGeneral);
  } else if (const Topic* t = find(kTopics, topic)) {
    printTopic(*t);
  } else {
    // An unknown topic word is echoed back in the error as it was read.
    std::printf("Error: no such command '%s'\n", topic);
  }
}
