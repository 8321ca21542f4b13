// Connection factories and the JNDI name space: names bound to factories and
// to destinations, the factory and JNDI commands, and their lines in the
// configuration file.
#pragma once

#include "admin/properties.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexts::admin {

// Factory types (`ft`).
inline constexpr int kFactoryGeneric = 0;
inline constexpr int kFactoryQueue = 1;
inline constexpr int kFactoryTopic = 2;

// JNDI object kinds (`at`) of the replies.
inline constexpr int kJndiDestination = 3;
inline constexpr int kJndiFactory = 4;

struct FactoryConfig {
    int type = kFactoryGeneric;
    bool xa = false;
    PropertySet props;

    bool operator==(const FactoryConfig&) const = default;
};

// What one JNDI name is bound to: a factory (by its number) or a destination.
struct JndiBinding {
    int kind = kJndiFactory;
    int factory = 0;
    int destType = 0;  // 1 queue, 2 topic
    std::string dest;

    bool operator==(const JndiBinding&) const = default;
};

struct Jndi {
    std::map<int, FactoryConfig> factories;
    std::map<std::string, JndiBinding> names;
    int nextFactory = 1;

    bool operator==(const Jndi& o) const { return factories == o.factories && names == o.names; }

    // The names bound to the same object as `binding`, in name order.
    std::vector<std::string> namesOf(const JndiBinding& binding) const;
    // Binds `name` to a new factory.
    void addFactory(const std::string& name, FactoryConfig f);
    // Unbinds `name`; a factory no name reaches any more goes with it.
    void unbind(const std::string& name);
};

// The factories a server starts with: a generic, a queue and a topic factory
// to the server's default port, each under its type's usual name.
Jndi defaultJndi();

// The configuration file lines: "jndi replace" (the defaults do not apply)
// when the name space is not the default one, then "factory NAME TYPE [xa]
// FIELD=VALUE..." once per factory and "jndiname NAME factory|topic|queue
// TARGET" for every other name.
std::vector<std::vector<std::string>> jndiLines(const Jndi& j);

// Reads one configuration line; false with a reason for a bad one. `known`
// is false for lines that belong to others.
bool readJndiLine(const std::vector<std::string>& words, Jndi& j, bool* known, std::string* why);

}  // namespace vexts::admin
