// Routes, bridges, transports and DXCM listeners in the admin engine: what the commands keep and refuse,
// and the configuration file.
#include "admin_exchange.h"

#include "vexa/internal/mangle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vexts::test {
namespace {

// The extra fields are written first and the name last; an empty props writes only the name.
auto route(const std::string& name, const std::function<void(MapWriter&)>& props = {}) {
    return [=](MapWriter& w) {
        if (props) props(w);
        w.text("name", name);
    };
}



TEST(AdminRoutes, ChangesKeepTheUrlAndSelectorsComeAndGo) {
    AdminExchange ex;
    ASSERT_EQ(ex.send(92, route("b", [](MapWriter& w) {
                            // The key "EXPT:t.out" becomes a selector on topic t.out with
                            // out=true, as the show below confirms.
                            w.text("url", "tcp://b:1").shortv("zoneType", 1).text("EXPT:t.out", "x > 1");
                        }))
                  .reply()
                  .status(),
              0);
    AdminOutcome shown = ex.send(90, route("b"));
    Fields b = shown.reply().body();
    EXPECT_EQ(b.integer("zoneType"), 1);
    // A route created by this command reports static=true and connid 0.
    EXPECT_EQ(b.boolean("static"), true);
    EXPECT_EQ(b.integer("connid"), 0);
    EXPECT_EQ(b.map("sel0")->text("topic"), "t.out");
    EXPECT_EQ(b.map("sel0")->boolean("out"), true);

    // set replaces everything but the URL.
    ex.send(97, route("b", [](MapWriter& w) { w.text("zoneName", "east"); }));
    shown = ex.send(90, route("b"));
    b = shown.reply().body();
    EXPECT_EQ(b.text("url"), "tcp://b:1");
    EXPECT_EQ(b.text("zoneName"), "east");
    EXPECT_EQ(b.integer("zoneType"), 0);
    EXPECT_FALSE(b.has("sel0"));

    // Adding a field keeps the existing ones; the sslpsw must be sent mangled.
    ex.send(95, route("b", [](MapWriter& w) { w.text("IMPT:t.in", "a = 1").bytes("sslpsw", mangled("pw")); }));
    // An empty value removes that field or selector; zoneName goes away, and removing an EXPT that
    // does not exist leaves the IMPT selector in place.
    ex.send(96, route("b", [](MapWriter& w) { w.text("zoneName", "").text("EXPT:t.none", ""); }));
    shown = ex.send(90, route("b"));
    b = shown.reply().body();
    EXPECT_FALSE(b.has("zoneName"));
    EXPECT_EQ(b.map("sel0")->text("sel"), "a = 1");
    EXPECT_FALSE(b.has("sslpsw"));  // never shown

    // Suspension is the running state, not configuration.
    ex.send(199);
    // Route b must be committed before the suspend (212), which still reports changed() false
    // because suspending is not configuration.
    auto suspend = ex.send(212, route("b"));
    EXPECT_EQ(suspend.reply().props().boolean("found"), true);
    EXPECT_FALSE(suspend.reply().changed());
    shown = ex.send(91);
    EXPECT_EQ(shown.reply().body().map("r0")->boolean("suspended"), true);
}

TEST(AdminRoutes, BadRequestsAreRefused) {
    AdminExchange ex;
    struct Case {
        int code;
        std::function<void(MapWriter&)> props;
        int status;
    };
    // Every case is sent against the existing route a: a create with no url, zoneType 2, the
    // sslvdr or conatt fields, a selector topic with '>' before the end, or a password that is not
    // mangled, plus a set with an empty url and a request with code 96 that includes a url.
    const Case cases[] = {
        {92, [](MapWriter& w) { w.text("zoneName", "z"); }, VEXA_INVALID_ARG},
        {92, [](MapWriter& w) { w.text("url", "u").shortv("zoneType", 2); }, VEXA_INVALID_ARG},
        {92, [](MapWriter& w) { w.text("url", "u").text("sslvdr", "x"); }, VEXA_INVALID_ARG},
        {92, [](MapWriter& w) { w.text("url", "u").int32("conatt", 1); }, VEXA_INVALID_ARG},
        {92, [](MapWriter& w) { w.text("url", "u").text("EXPT:a.*.>.b", "x"); }, VEXA_INVALID_NAME},
        {92, [](MapWriter& w) { w.text("url", "u").bytes("sslpsw", "not mangled"); }, VEXA_INVALID_ARG},
        {97, [](MapWriter& w) { w.text("url", ""); }, VEXA_INVALID_ARG},
        {96, [](MapWriter& w) { w.text("url", "u"); }, VEXA_INVALID_ARG},
    };
    ex.send(92, route("a", [](MapWriter& w) { w.text("url", "tcp://a:1"); }));
    for (const Case& c : cases) {
        auto r = ex.send(c.code, route("a", c.props));
        EXPECT_EQ(r.reply().status(), c.status) << c.code;
    }
    // None of the refused requests created or replaced anything: a is still there, and the listing
    // below counts 1 route.
    EXPECT_EQ(ex.send(92, route("a", [](MapWriter& w) { w.text("url", "u"); })).reply().status(), VEXA_ALREADY_EXISTS);
    EXPECT_EQ(ex.send(93, route("nothere")).reply().status(), VEXA_NOT_FOUND);
    EXPECT_EQ(ex.send(213, route("nothere")).reply().status(), VEXA_NOT_FOUND);
    // A name containing a space is refused as a name, not as an argument.
    EXPECT_EQ(ex.send(92, route("bad name", [](MapWriter& w) { w.text("url", "u"); })).reply().status(),
              VEXA_INVALID_NAME);
    EXPECT_EQ(ex.send(91).reply().body().integer("n"), 1);
}

TEST(AdminRoutes, CommitWritesThemAndANewServerReadsThemBack) {
    std::string dir = freshFolder("routes");
    std::string path = dir + "/server.conf";
    AdminExchange ex;
    std::string why;
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    ex.send(92, route("b", [](MapWriter& w) {
        w.text("url", "tcp://b:1").shortv("zoneType", 1).text("zoneName", "two words");
        w.text("EXPT:t.out", "price > 10").int32("nssliss", 1).text("ssliss0", "i.pem");
        w.bytes("sslpsw", mangled("secret"));
    }));
    ASSERT_EQ(ex.send(199).reply().status(), 0);
    std::string saved = readFile(path);
    std::string line = saved.substr(saved.find("route b"));
    // The mangled password is written first and varies, so the line is checked by its prefix and
    // then by its remaining fields; fields with spaces are quoted, and nssliss/ssliss0 are saved
    // as a single ssliss.
    EXPECT_EQ(line.rfind("route b sslpsw=$man$", 0), 0u) << line;
    EXPECT_NE(line.find(" url=tcp://b:1 \"zoneName=two words\" zoneType=1 ssliss=i.pem \"EXPT:t.out=price > 10\"\n"),
              std::string::npos)
        << line;

    AdminExchange again;
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, nullptr, &why)) << why;
    AdminOutcome a = ex.send(90, route("b")), b = again.send(90, route("b"));
    for (const char* field : {"url", "zoneName"}) EXPECT_EQ(a.reply().body().text(field), b.reply().body().text(field));
    EXPECT_EQ(b.reply().body().integer("zoneType"), 1);
    EXPECT_EQ(b.reply().body().map("sel0")->text("sel"), "price > 10");
    EXPECT_EQ(b.reply().body().text("ssliss0"), "i.pem");
    // The password came back whole: the next commit writes the same line.
    ASSERT_EQ(again.send(199).reply().status(), 0);
    // The whole file, mangled password included, must match byte for byte.
    EXPECT_EQ(readFile(path), saved);

    // Each bad route line replaces the file's contents; the load must fail for a missing url, a
    // field it does not accept, an unmangled password or a malformed selector topic.
    for (const char* bad : {"route r", "route r zoneType=1", "route r url=u colour=red", "route r url=u sslpsw=junk",
                            "route r url=u EXPT:a..b=x"}) {
        std::ofstream(path) << bad << "\n";
        AdminExchange refused;
        EXPECT_FALSE(adminLoadConfig(*refused.broker, path, nullptr, &why)) << bad;
    }
}

// st/tt select the source and target kind; the saved lines show 2 as topic and 1 as queue. sel is
// written only when given.
auto bridge(int st, const std::string& sn, int tt, const std::string& tn, const char* sel = nullptr) {
    return [=](MapWriter& w) {
        w.int32("st", st).text("sn", sn).int32("tt", tt).text("tn", tn);
        if (sel != nullptr) w.text("sel", sel);
    };
}

TEST(AdminBridges, CommitWritesThemAndBadOnesAreRefused) {
    std::string dir = freshFolder("bridges");
    std::string path = dir + "/server.conf";
    AdminExchange ex;
    std::string why;
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    EXPECT_EQ(ex.send(220, bridge(2, "t.a", 1, "q.b", "x > 1")).reply().status(), 0);
    EXPECT_EQ(ex.send(220, bridge(2, "t.a", 2, "t.c")).reply().status(), 0);
    // The same source and target are refused as a duplicate even though the first bridge from t.a
    // had a selector and this one has none.
    EXPECT_EQ(ex.send(220, bridge(2, "t.a", 2, "t.c")).reply().status(), VEXA_ALREADY_EXISTS);
    EXPECT_EQ(ex.send(220, bridge(3, "t.a", 2, "t.c")).reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(ex.send(220, bridge(2, "t..a", 2, "t.c")).reply().status(), VEXA_INVALID_NAME);
    // A bridge from queue q to queue q is refused.
    EXPECT_EQ(ex.send(220, bridge(1, "q", 1, "q")).reply().status(), VEXA_INVALID_ARG);
    ASSERT_EQ(ex.send(199).reply().status(), 0);
    std::string saved = readFile(path);
    EXPECT_EQ(saved.substr(saved.find("bridge")),
              "bridge source=topic:t.a target=queue:q.b \"selector=x > 1\"\n"
              "bridge source=topic:t.a target=topic:t.c\n");

    AdminExchange again;
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, nullptr, &why)) << why;
    // Show bridges (210) refuses a request that lacks its type and pattern properties, so the
    // request is built by hand with them set as message properties and sent with call().
    AdminOutcome shown = again.send(210, [](MapWriter&) {});
    EXPECT_EQ(shown.reply().status(), VEXA_INVALID_ARG);
    OwnedMsg req = admin::newMapMessage();
    vexaMsg_SetIntProperty(req.get(), "code", 210);
    vexaMsg_SetIntProperty(req.get(), "type", 2);
    vexaMsg_SetStringProperty(req.get(), "pattern", "t.a");
    shown = again.call(req.get());
    Fields body = shown.reply().body();
    EXPECT_EQ(body.map("bridge0")->text("sel"), "x > 1");
    EXPECT_EQ(body.map("bridge1")->text("dn"), "t.c");
    // Both bridges from t.a come back, in the order they were saved.
    EXPECT_FALSE(body.has("bridge2"));
    auto gone = again.send(221, bridge(2, "t.a", 1, "q.b"));
    EXPECT_EQ(gone.reply().props().boolean("found"), true);
    // Deleting returns found true once and found false the second time.
    EXPECT_EQ(again.send(221, bridge(2, "t.a", 1, "q.b")).reply().props().boolean("found"), false);

    for (const char* bad : {"bridge source=topic:a", "bridge source=topic:a target=stream:b",
                            "bridge source=topic:a target=topic:a", "bridge source=topic:a target=topic:b extra"}) {
        std::ofstream(path) << bad << "\n";
        AdminExchange refused;
        EXPECT_FALSE(adminLoadConfig(*refused.broker, path, nullptr, &why)) << bad;
    }
}

TEST(AdminTransports, TheyComeFromTheFileAndListenersGoBackToIt) {
    std::string dir = freshFolder("transports");
    std::string path = dir + "/server.conf";
    // Transports can only come from the file; no admin command in these tests creates them.
    std::ofstream(path) << "transport cm type=dxcm dt=0.25 sl=true cn=\"two words\"\n"
                        << "transport dx type=dx s=7500\n";
    AdminExchange ex;
    std::string why;
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    auto listener = [](const char* transport, const char* name, const char* subject) {
        return [=](MapWriter& w) {
            if (transport != nullptr) w.text("tport", transport);
            w.text("name", name).text("dest", subject);
        };
    };
    EXPECT_EQ(ex.send(203, listener("cm", "l1", "a.>")).reply().status(), 0);
    // A listener without "tport" is accepted, and its saved line carries no transport= field.
    EXPECT_EQ(ex.send(203, listener(nullptr, "l2", "b")).reply().status(), 0);
    // dx is not a dxcm transport, so listening on it is refused; an unknown transport name gives
    // NOT_FOUND instead.
    EXPECT_EQ(ex.send(203, listener("dx", "l3", "c")).reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(ex.send(203, listener("none", "l3", "c")).reply().status(), VEXA_NOT_FOUND);
    EXPECT_EQ(ex.send(203, listener("cm", "l1", "a.>")).reply().status(), VEXA_ALREADY_EXISTS);
    ASSERT_EQ(ex.send(199).reply().status(), 0);
    std::string saved = readFile(path);
    // Saved transport fields are sorted, with cn quoted because it contains a space; the listener
    // without a transport comes first.
    EXPECT_EQ(saved.substr(saved.find("transport ")),
              "transport cm type=dxcm \"cn=two words\" dt=0.25 sl=true\n"
              "transport dx type=dx s=7500\n"
              "dxcmlistener l2 b\n"
              "dxcmlistener transport=cm l1 a.>\n");

    AdminExchange again;
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, nullptr, &why)) << why;
    AdminOutcome shown = again.send(208, [](MapWriter& w) { w.text("tport", "cm"); });
    Fields cm = shown.reply().body();
    EXPECT_EQ(cm.integer("type"), 2);
    EXPECT_EQ(cm.text("cn"), "two words");
    EXPECT_EQ(cm.boolean("sl"), true);
    AdminOutcome listeners = again.send(206);
    // name1 is l1, after l2 in the order the file lists them.
    EXPECT_EQ(listeners.reply().body().text("name1"), "l1");
    EXPECT_EQ(again.send(204, listener("cm", "l1", "a.>")).reply().status(), 0);
    // The first delete removes l1; the second finds nothing.
    EXPECT_EQ(again.send(204, listener("cm", "l1", "a.>")).reply().status(), VEXA_NOT_FOUND);

    for (const char* bad : {"transport t type=mq", "transport t type=dx cn=x", "transport t type=dxcm dt=fast",
                            "transport t type=qk dm=-1", "dxcmlistener transport=none l s", "dxcmlistener l"}) {
        std::ofstream(path) << bad << "\n";
        AdminExchange refused;
        EXPECT_FALSE(adminLoadConfig(*refused.broker, path, nullptr, &why)) << bad;
    }
}

}  // namespace
}  // namespace vexts::test
