// Durables an administrator created, as the configuration file keeps them:
// "durable TOPIC NAME [clientid=ID] [selector=TEXT] [nolocal]". Those that
// subscribers made come and go with their clients and are not kept.
#pragma once

#include <string>
#include <vector>

namespace vexts {
class Broker;
}

namespace vexts::admin {

struct DurableConfig {
    std::string topic, name, clientId, selector;
    bool noLocal = false;
};

// The lines of every static durable (takes the broker's lock).
std::vector<std::vector<std::string>> staticDurableLines(Broker& broker);
// Reads the words after "durable"; false with a reason.
bool readDurableWords(const std::vector<std::string>& words, DurableConfig* out, std::string* why);
// Creates each durable, or makes the one already there static (takes the broker's lock).
void addStaticDurables(Broker& broker, const std::vector<DurableConfig>& durables);

}  // namespace vexts::admin
