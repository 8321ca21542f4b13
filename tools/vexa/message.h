// Messages as the command line describes them (body, properties, headers) and
// as the client prints them (text or one JSON object a line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

namespace vexacli {

// The options of send and request that describe the messages.
const std::vector<Option>& messageOptions();

// Header fields and properties given on the command line, applied to each message.
struct MessageSpec {
    std::string bodyType = "text";  // text, bytes or map
    std::vector<std::string> bodies;  // one per message
    std::vector<std::string> properties;  // NAME[:TYPE]=VALUE
    std::string correlationId;
    bool haveCorrelationId = false;
    std::string jmsType;
    bool haveReplyTo = false;
    DestinationName replyTo;
    int32_t deliveryMode = VEXA_PERSISTENT;
    int32_t priority = 4;
    int64_t timeToLive = 0;
};

// Reads the message options; the bodies come from the texts, -file or standard input.
MessageSpec readMessageSpec(const Args& args);

// A message built from the parsed options and one body; the caller destroys it.
vexaMsg buildMessage(const MessageSpec& spec, const std::string& body);

// Sets one property from "NAME[:TYPE]=VALUE" (throws UsageError when malformed).
void setProperty(vexaMsg message, const std::string& assignment);

// A map message from a JSON object (throws Failure when the text is no object
// or holds what a map cannot).
vexaMsg mapFromJson(const std::string& text);

// The whole message as one line of JSON (no newline).
std::string messageJson(vexaMsg message);
// The body as the text output shows it: a text as it is, bytes raw, a map or
// stream as JSON, anything else in the library's printed form.
void writeBody(vexaMsg message, FILE* out);

// "queue:NAME" or "topic:NAME" of a destination handle.
std::string destinationText(vexaDestination destination);
// A destination handle for a name; the caller destroys it.
vexaDestination makeDestination(const DestinationName& name);

}  // namespace vexacli
