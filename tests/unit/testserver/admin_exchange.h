// Drives the admin engine the way the broker does: a request map message built
// with the client library goes to Broker::adminHandler and the replies come back.
#pragma once

#include "admin/admin_control.h"
#include "admin/message_io.h"
#include "broker.h"

#include "vexa/internal/mangle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vexts::test {

using admin::Fields;
using admin::MapWriter;
using admin::OwnedMsg;

// One reply as the engine produced it.
struct AdminReplyCopy {
    OwnedMsg msg;
    int delayMs = 0;
    Fields props() const { return Fields::properties(msg.get()); }
    Fields body() const { return Fields::body(msg.get()); }
    int status() const { return static_cast<int>(props().integer("status").value_or(-1)); }
    std::string err() const { return props().text("err").value_or(""); }
    bool changed() const { return props().boolean("changed").value_or(false); }
};

struct AdminOutcome {
    std::vector<AdminReplyCopy> replies;
    bool closeLink = false;

    // The single reply (fails the test when there is not exactly one).
    const AdminReplyCopy& reply() const {
        EXPECT_EQ(replies.size(), 1u);
        static const AdminReplyCopy none{admin::newMapMessage()};
        return replies.empty() ? none : replies.front();
    }
};

class AdminExchange {
public:
    std::shared_ptr<Broker> broker = makeBroker();
    std::string user = "admin";
    bool save = false;
    int arseq = 0;

    // Sends one request with the next arseq; `fill` writes the body.
    AdminOutcome send(int code, const std::function<void(MapWriter&)>& fill = {}) {
        OwnedMsg req = admin::newMapMessage();
        vexaMsg_SetIntProperty(req.get(), "code", code);
        vexaMsg_SetIntProperty(req.get(), "arseq", ++arseq);
        if (save) vexaMsg_SetBooleanProperty(req.get(), "save", VEXA_TRUE);
        MapWriter w(req.get());
        if (fill) fill(w);
        return call(req.get());
    }

    AdminOutcome call(vexaMsg request) {
        AdminCall c{*broker, 7, user, request};
        AdminResult r = broker->adminHandler(c);
        AdminOutcome out;
        out.closeLink = r.closeLink;
        for (auto& rep : r.replies) out.replies.push_back({OwnedMsg(rep.message), rep.delayMs});
        return out;
    }
};

// A nested map of strings "t0", "t1", ... as the shell sends lists.
inline OwnedMsg nameList(const std::vector<std::string>& names) {
    OwnedMsg m = admin::newMapMessage();
    MapWriter w(m.get());
    for (size_t i = 0; i < names.size(); ++i) w.text(("t" + std::to_string(i)).c_str(), names[i]);
    return m;
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A new, empty folder of this test process for configuration files.
inline std::string freshFolder(const std::string& name) {
    std::string dir = ::testing::TempDir() + "/admin-" + name + "-" + std::to_string(::getpid());
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    return dir;
}

// A password in the mangled form that requests and configuration files carry.
inline std::string mangled(const std::string& password) {
    unsigned char block[512];
    size_t size = 0;
    EXPECT_EQ(vex::_vexa_ManglePassword(password.c_str(), block, sizeof block, &size), VEXA_OK);
    return std::string(reinterpret_cast<char*>(block), size);
}

}  // namespace vexts::test
