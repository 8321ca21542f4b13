// Connection factories and JNDI names in the admin engine: the default
// factories, what property changes do, names that share an object, refused
// requests, and the configuration file.
#include "admin_exchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vexts::test {
namespace {

// Returns a body fill that writes the optional extra properties first and then name, xa and ft;
// [=] copies name and props into the closure, so it stays valid after the call.
auto factory(const std::string& name, int ft, bool xa, const std::function<void(MapWriter&)>& props = {}) {
    return [=](MapWriter& w) {
        if (props) props(w);
        w.text("name", name).boolean("xa", xa).int32("ft", ft);
    };
}

// Same pattern as factory but writes only the name after the extras, as the show and
// property-change requests use.
auto named(const std::string& name, const std::function<void(MapWriter&)>& props = {}) {
    return [=](MapWriter& w) {
        if (props) props(w);
        w.text("name", name);
    };
}

auto alias(const std::string& name) {
    return [=](MapWriter& w) { w.text("alias", name); };
}

// A destination binding: at 3 plus the destination's dt and dn under the alias.
auto destinationName(const std::string& name, int dt, const std::string& dn) {
    return [=](MapWriter& w) { w.text("alias", name).int32("at", 3).int32("dt", dt).text("dn", dn); };
}

// A binding that shares an existing object: at 5 and the name of the target, which may itself be a
// shared name.
auto sharedName(const std::string& name, const std::string& target) {
    return [=](MapWriter& w) { w.text("alias", name).int32("at", 5).text("name", target); };
}

// The names of a quoted-list map, joined with commas.
std::string names(const Fields& object) {
    // aset holds a count n and entries a0..a(n-1); a missing entry shows as "?" so a gap still
    // shows up in the joined string.
    auto aset = object.map("aset");
    if (!aset) return "<no aset>";
    std::string out;
    for (int64_t i = 0; i < aset->integer("n").value_or(0); ++i)
        out += (i ? "," : "") + aset->text(("a" + std::to_string(i)).c_str()).value_or("?");
    return out;
}

// "NAME:TYPE" of every entry of show jndinames with the filter `at`.
std::string jndiListing(AdminExchange& ex, int at) {
    // Lists with code 143; when n is absent, -1 stops the loop before it starts.
    auto r = ex.send(143, [&](MapWriter& w) { w.int32("at", at); });
    Fields body = r.reply().body();
    std::string out;
    for (int64_t i = 0; i < body.integer("n").value_or(-1); ++i) {
        Fields entry = *body.map(("a" + std::to_string(i)).c_str());
        Fields obj = *entry.map("obj");
        out += (i ? " " : "") + *entry.text("alias") + ":";
        // Entries with at 4 print "f" plus the object's ft (for example "f2"), all others print
        // the object's dn; the dereferences assume each field is present.
        out += entry.integer("at") == 4 ? "f" + std::to_string(*obj.integer("ft")) : *obj.text("dn");
    }
    return out;
}

TEST(AdminJndi, TheServerStartsWithAFactoryOfEachType) {
    AdminExchange ex;
    // A fresh server holds three factories, with ft 0, 1 and 2.
    EXPECT_EQ(jndiListing(ex, 0), "ConnectionFactory:f0 QueueConnectionFactory:f1 TopicConnectionFactory:f2");
    AdminOutcome r = ex.send(152, named("QueueConnectionFactory"));
    Fields f = *r.reply().body().map("factory");
    EXPECT_EQ(f.text("url"), "tcp://7222");
    EXPECT_EQ(f.boolean("xa"), false);
    // Each default factory's aset names only itself, and showing it leaves changed false.
    EXPECT_EQ(names(f), "QueueConnectionFactory");
    EXPECT_FALSE(r.reply().changed());
}

TEST(AdminJndi, PropertiesAreAddedReplacedAndRemoved) {
    AdminExchange ex;
    // Creates f with type 1, XA on, and a two-entry list given as nssltrst=2 with ssltrst0 and
    // ssltrst1.
    ASSERT_EQ(ex.send(150, factory("f", 1, true, [](MapWriter& w) {
                            w.text("url", "tcp://a:1").int32("conatt", 3).int32("nssltrst", 2);
                            w.text("ssltrst0", "a.pem").text("ssltrst1", "b.pem").boolean("sslver", false);
                            w.int64("sslrensize", 65536);
                        }))
                  .reply()
                  .status(),
              0);
    AdminOutcome shown;  // keeps the reply the fields are read from
    auto show = [&] {
        shown = ex.send(152, named("f"));
        return *shown.reply().body().map("factory");
    };
    Fields f = show();
    EXPECT_EQ(f.integer("ft"), 1);
    EXPECT_EQ(f.boolean("xa"), true);
    EXPECT_EQ(f.integer("conatt"), 3);
    EXPECT_EQ(f.integer("nssltrst"), 2);
    EXPECT_EQ(f.text("ssltrst1"), "b.pem");
    EXPECT_EQ(f.integer("sslrensize"), 65536);

    // add: more of the list, a new value; the rest stays.
    auto add = ex.send(155, named("f", [](MapWriter& w) {
        w.int32("nssltrst", 2).text("ssltrst0", "c.pem").text("ssltrst1", "a.pem").text("cid", "me");
    }));
    EXPECT_EQ(add.reply().props().boolean("found"), true);
    EXPECT_TRUE(add.reply().changed());
    f = show();
    EXPECT_EQ(f.integer("nssltrst"), 3);
    EXPECT_EQ(f.text("ssltrst2"), "c.pem");
    EXPECT_EQ(f.text("cid"), "me");
    EXPECT_EQ(f.text("url"), "tcp://a:1");

    // remove: the value sent does not matter for single values; list entries go by name.
    ex.send(156, named("f", [](MapWriter& w) {
        w.int32("conatt", 0).text("url", "whatever").int32("nssltrst", 1).text("ssltrst0", "a.pem");
        w.boolean("sslver", true);
    }));
    f = show();
    EXPECT_FALSE(f.has("conatt"));
    EXPECT_EQ(f.text("url"), "");
    EXPECT_FALSE(f.has("sslver"));
    EXPECT_EQ(f.integer("nssltrst"), 2);
    EXPECT_EQ(f.text("ssltrst0"), "b.pem");

    // set: exactly what the request holds; type and XA stay.
    ex.send(157, named("f", [](MapWriter& w) { w.text("url", "tcp://b:2").int32("metric", 1); }));
    f = show();
    EXPECT_EQ(f.text("url"), "tcp://b:2");
    EXPECT_EQ(f.integer("metric"), 1);
    EXPECT_FALSE(f.has("nssltrst"));
    EXPECT_FALSE(f.has("sslrensize"));
    EXPECT_EQ(f.text("cid"), "");
    EXPECT_EQ(f.boolean("xa"), true);

    // Changing a factory that is not there finds nothing and changes nothing.
    ex.send(199);
    auto missing = ex.send(157, named("nothere", [](MapWriter& w) { w.text("url", "x"); }));
    EXPECT_EQ(missing.reply().status(), 0);
    EXPECT_EQ(missing.reply().props().boolean("found"), false);
    EXPECT_FALSE(missing.reply().changed());
}

// Each bad property is tried on a create named "bad" and on an add to ConnectionFactory; both fail
// with VEXA_INVALID_ARG, and the create's text is checked exactly.
TEST(AdminJndi, BadRequestsAreRefusedAndChangeNothing) {
    AdminExchange ex;
    struct Case {
        std::function<void(MapWriter&)> props;
        const char* err;
    };
    const Case cases[] = {
        {[](MapWriter& w) { w.int32("metric", 3); }, "invalid value of metric"},
        {[](MapWriter& w) { w.int32("conatt", -1); }, "invalid value of connect_attempt_count"},
        {[](MapWriter& w) { w.int64("sslrensize", 1000); }, "invalid value of ssl_renegotiate_size"},
        {[](MapWriter& w) { w.int64("sslrenint", 14); }, "invalid value of ssl_renegotiate_interval"},
        {[](MapWriter& w) { w.text("colour", "red"); }, "invalid property 'colour'"},
        {[](MapWriter& w) { w.bytes("sslpsw", "x"); }, "invalid property 'sslpsw'"},
        {[](MapWriter& w) { w.int32("nssltrst", 1); }, "missing field 'ssltrst0'"},
        {[](MapWriter& w) { w.text("url", "a\nb"); }, "invalid value of url"},
    };
    for (const Case& c : cases) {
        auto r = ex.send(150, factory("bad", 0, false, c.props));
        EXPECT_EQ(r.reply().status(), VEXA_INVALID_ARG) << c.err;
        EXPECT_EQ(r.reply().err(), c.err);
        auto change = ex.send(155, named("ConnectionFactory", c.props));
        EXPECT_EQ(change.reply().status(), VEXA_INVALID_ARG) << c.err;
    }
    // None of the refused creates left a factory named "bad" behind.
    EXPECT_EQ(ex.send(152, named("bad")).reply().props().boolean("found"), false);
    EXPECT_EQ(ex.send(150, factory("x", 3, false)).reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(ex.send(150, factory("ConnectionFactory", 0, false)).reply().status(), VEXA_ALREADY_EXISTS);
    // "a.*" with dt 2 is an invalid name, dt 5 is an invalid argument, a 256-character alias is
    // too long, and a shared name whose target does not exist is not found.
    EXPECT_EQ(ex.send(140, destinationName("w", 2, "a.*")).reply().status(), VEXA_INVALID_NAME);
    EXPECT_EQ(ex.send(140, destinationName("w", 5, "a")).reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(ex.send(140, destinationName(std::string(256, 'n'), 1, "a")).reply().status(), VEXA_INVALID_NAME);
    EXPECT_EQ(ex.send(140, sharedName("w", "missing")).reply().status(), VEXA_NOT_FOUND);
    EXPECT_EQ(ex.send(143, [](MapWriter& w) { w.int32("at", 5); }).reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(ex.send(153, [](MapWriter& w) { w.int32("at", 0); }).reply().status(), VEXA_INVALID_ARG);
    // None of the refused requests left an unsaved change.
    EXPECT_FALSE(ex.send(120).reply().changed());
}

TEST(AdminJndi, NamesShareObjectsAndAFactoryGoesWithItsLastName) {
    AdminExchange ex;
    ex.send(150, factory("f", 2, false));
    ASSERT_EQ(ex.send(140, sharedName("g", "f")).reply().status(), 0);
    // h shares g, which shares f, so all three names reach one factory object.
    ASSERT_EQ(ex.send(140, sharedName("h", "g")).reply().status(), 0);
    ex.send(140, destinationName("news", 2, "t.news"));
    ex.send(140, destinationName("news2", 2, "t.news"));
    ex.send(140, destinationName("orders", 1, "orders"));

    // The shown name's own aset leaves out g itself, while the object's aset lists every name
    // bound to it.
    auto shown = ex.send(142, alias("g"));
    EXPECT_EQ(shown.reply().body().integer("at"), 4);
    EXPECT_EQ(names(shown.reply().body()), "f,h");
    EXPECT_EQ(names(*shown.reply().body().map("obj")), "f,g,h");
    // Filter 1 lists the names bound with dt 2, filter 2 the one with dt 1, filter 3 both; filters
    // 6 and 7 list factory names of ft 2 and ft 1.
    EXPECT_EQ(jndiListing(ex, 1), "news:t.news news2:t.news");
    EXPECT_EQ(jndiListing(ex, 2), "orders:orders");
    EXPECT_EQ(jndiListing(ex, 3), "news:t.news news2:t.news orders:orders");
    EXPECT_EQ(jndiListing(ex, 6), "TopicConnectionFactory:f2 f:f2 g:f2 h:f2");
    EXPECT_EQ(jndiListing(ex, 7), "QueueConnectionFactory:f1");

    // The destination's own listing names its JNDI names.
    ex.send(18, [](MapWriter& w) { w.text("dn", "t.news").int32("dt", 2); });
    EXPECT_EQ(names(ex.send(10, [](MapWriter& w) { w.text("dn", "t.news").int32("dt", 2); }).reply().body()),
              "news,news2");

    // A destination name is not a factory; deleting a factory takes all its names.
    EXPECT_EQ(ex.send(151, named("news")).reply().status(), VEXA_ILLEGAL_STATE);
    EXPECT_EQ(ex.send(157, named("news")).reply().status(), VEXA_ILLEGAL_STATE);
    EXPECT_EQ(ex.send(152, named("news")).reply().props().boolean("found"), false);
    // Deleting through h removes the shared factory together with f, g and h; a second delete
    // through h finds nothing.
    EXPECT_EQ(ex.send(151, named("h")).reply().status(), 0);
    EXPECT_EQ(jndiListing(ex, 6), "TopicConnectionFactory:f2");
    EXPECT_EQ(ex.send(151, named("h")).reply().status(), VEXA_NOT_FOUND);

    // Unbinding names one by one: the factory lives while one name reaches it.
    ex.send(150, factory("k", 0, false));
    ex.send(140, sharedName("k2", "k"));
    // Unbinding k leaves k2, which still reaches the factory.
    EXPECT_EQ(ex.send(141, alias("k")).reply().status(), 0);
    EXPECT_EQ(ex.send(152, named("k2")).reply().props().boolean("found"), true);
    ex.send(141, alias("k2"));
    auto all = ex.send(153, [](MapWriter& w) { w.int32("at", 8); });
    EXPECT_EQ(all.reply().body().integer("n"), 1);
    // k2 was already unbound, so unbinding it again finds nothing.
    EXPECT_EQ(ex.send(141, alias("k2")).reply().status(), VEXA_NOT_FOUND);
}


// Only the path is made; the file itself does not exist yet.
std::string freshConfig(const char* name) { return freshFolder(name) + "/server.conf"; }

TEST(AdminJndi, CommitWritesThemAndANewServerReadsThemBack) {
    std::string path = freshConfig("jndi");
    AdminExchange ex;
    std::string why;
    // Loading a file that does not exist yet succeeds.
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    ex.send(151, named("ConnectionFactory"));
    ex.send(150, factory("lb", 1, true, [](MapWriter& w) {
        w.text("url", "tcp://a:1|tcp://b:2").text("cid", "two words").int32("metric", 2).int32("recondly", 500);
        w.int32("nssliss", 1).text("ssliss0", "i.pem").boolean("sslau", true).int64("sslrenint", 30);
    }));
    ex.send(140, sharedName("balanced", "lb"));
    ex.send(140, destinationName("news", 2, "t.news"));
    ASSERT_EQ(ex.send(199).reply().status(), 0);
    std::string saved = readFile(path);
    // The expected section opens with "jndi replace", keeps the two remaining defaults, and writes
    // lb under its shared name balanced with ft 1 as "queue"; cid is quoted because its value has
    // a space, the list entry comes after the single values, and lb is then written as a jndiname
    // of factory balanced.
    EXPECT_EQ(saved.substr(saved.find("jndi ")),
              "jndi replace\n"
              "factory QueueConnectionFactory queue url=tcp://7222\n"
              "factory TopicConnectionFactory topic url=tcp://7222\n"
              "factory balanced queue xa \"cid=two words\" metric=2 recondly=500 sslau=true sslrenint=30 "
              "url=tcp://a:1|tcp://b:2 ssliss=i.pem\n"
              "jndiname lb factory balanced\n"
              "jndiname news topic t.news\n");

    AdminExchange again;
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, nullptr, &why)) << why;
    // The new server lists the same entries for filters 0 and 4.
    for (int at : {0, 4}) EXPECT_EQ(jndiListing(again, at), jndiListing(ex, at));
    AdminOutcome first = ex.send(152, named("lb")), second = again.send(152, named("lb"));
    Fields a = *first.reply().body().map("factory");
    Fields b = *second.reply().body().map("factory");
    EXPECT_EQ(a.names(), b.names());
    // Fields whose typeOf is 9 are compared as text, all others as integers.
    auto value = [](const Fields& f, const std::string& name) {
        if (f.typeOf(name.c_str()) == 9) return *f.text(name.c_str());
        return std::to_string(*f.integer(name.c_str()));
    };
    for (const auto& field : a.names()) {
        if (field != "aset") {
            EXPECT_EQ(value(a, field), value(b, field)) << field;
        }
    }
    // The reload leaves no unsaved change.
    EXPECT_FALSE(again.send(120).reply().changed());

    // With every factory gone the file says so, and the defaults stay away.
    for (const char* name : {"QueueConnectionFactory", "TopicConnectionFactory", "lb"}) again.send(151, named(name));
    again.send(141, alias("news"));
    ASSERT_EQ(again.send(199).reply().status(), 0);
    AdminExchange third;
    ASSERT_TRUE(adminLoadConfig(*third.broker, path, nullptr, &why)) << why;
    // After every factory and name was removed and committed, a server loading the file lists
    // none, and 143 here carries no at field.
    EXPECT_EQ(third.send(143).reply().body().integer("n"), 0);
}

TEST(AdminJndi, TheDefaultsWriteNothingAndBadLinesAreRefused) {
    std::string path = freshConfig("jndi-lines");
    {
        AdminExchange ex;
        std::string why;
        ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
        // A queue create followed by a commit writes no factory line while the factories are still
        // the defaults.
        ex.send(18, [](MapWriter& w) { w.text("dn", "q").int32("dt", 1); });
        ASSERT_EQ(ex.send(199).reply().status(), 0);
        EXPECT_EQ(readFile(path).find("factory"), std::string::npos);
    }
    // Factory lines of a hand-written file come on top of the defaults.
    std::ofstream(path) << "factory mine topic sslver=false ssltrst=a.pem ssltrst=b.pem\n";
    AdminExchange ex;
    std::string why;
    // A file with only this line still loads the defaults, and repeating ssltrst= builds a
    // two-entry list.
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    AdminOutcome shown = ex.send(152, named("mine"));
    Fields mine = *shown.reply().body().map("factory");
    EXPECT_EQ(mine.integer("nssltrst"), 2);
    EXPECT_EQ(mine.boolean("sslver"), false);
    // The hand-written topic factory is listed next to the default topic factory under filter 6.
    EXPECT_EQ(jndiListing(ex, 6), "TopicConnectionFactory:f2 mine:f2");

    // Each line alone must make the load fail: an unknown type, a metric of 7, an unknown
    // property, a non-boolean sslau, a clash with the default ConnectionFactory, a jndiname for a
    // missing factory, the name "a.>", an incomplete jndiname, and "jndi keep".
    for (const char* line : {"factory f widget", "factory f queue metric=7", "factory f queue colour=red",
                             "factory f queue sslau=maybe", "factory ConnectionFactory queue",
                             "jndiname j factory nothere", "jndiname j topic a.>", "jndiname j",
                             "jndi keep"}) {
        std::ofstream(path) << line << "\n";
        AdminExchange bad;
        EXPECT_FALSE(adminLoadConfig(*bad.broker, path, nullptr, &why)) << line;
    }
}

}  // namespace
}  // namespace vexts::test
