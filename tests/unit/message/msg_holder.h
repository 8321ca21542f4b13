// Owns a message for the length of a test.
#pragma once

#include "vexa/msg.h"

struct Msg {
    vexaMsg m = nullptr;
    Msg() = default;
    Msg(const Msg&) = delete;
    Msg& operator=(const Msg&) = delete;
    ~Msg() {
        if (m) vexaMsg_Destroy(m);
    }
};
