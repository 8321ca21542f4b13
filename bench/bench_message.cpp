// Message encode, decode and round trip for five shapes of message, next to
// two baselines measured in the same run: memcpy of the encoded size, and the
// same content through Qpid Proton's message codec (application properties for
// properties, the same body). Proton does not compress: for the compressed
// case a third baseline compresses the body with the same zlib call before
// Proton encodes it (and uncompresses it after decoding), which is what a
// Proton user must do to send the same compressed bytes.
#include "message/message.h"
#include "vexa/msg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef VEXA_HAVE_PROTON
#include <proton/codec.h>
#include <proton/message.h>
#include <zlib.h>
#endif

namespace {

// The values serve both as benchmark arguments and as indexes into kCaseNames, so the two lists
// must keep the same order. cases() registers every value from kText100 through
// kBytes1MCompressed, so a value added after kBytes1MCompressed would not be registered.
enum Case { kText100, kText1K, kMap20, kBytes1M, kBytes1MCompressed };

// One label per Case, looked up with st.range(0).
const char* const kCaseNames[] = {"text100_5props", "text1k_10props", "map20", "bytes1m", "bytes1m_compressed"};

// A session with fixed answers: id 1, protocol level 2, no clock offset, and an acknowledge that
// always returns VEXA_OK. buildVexa attaches it only to the compressed case.
class Session : public vex::MsgSession {
public:
    int64_t sessionId() const override { return 1; }
    int serverProtocolLevel() const override { return 2; }
    int64_t serverClockOffset() const override { return 0; }
    vexa_status acknowledge(vexaMsg) override { return VEXA_OK; }
};

// Fills n characters by cycling through kWords and adds an uppercase letter after each 97th step.
// For example, i = 0 appends 't' then 'A', and i = 97 appends one word character then 'B'. The
// letters run A to Z and then start again, so the text repeats without being uniform.
std::string textOf(size_t n) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog while orders ship from queue ";
    std::string s;
    s.reserve(n);
    for (size_t i = 0; s.size() < n; ++i) {
        // sizeof kWords - 1 leaves out the terminating NUL, so it never enters the text.
        s += kWords[i % (sizeof kWords - 1)];
        if (i % 97 == 0) s += static_cast<char>('A' + (i / 97) % 26);
    }
    // A step that adds a letter can go one character past n; resize cuts the string back to
    // exactly n.
    s.resize(n);
    return s;
}

// A property or map entry, kept so that both codecs get the same content.
struct Entry {
    std::string name;
    // Set to i % 6 by entries(), so any six consecutive entries cover every kind once.
    int kind;  // 0 string, 1 int, 2 long, 3 double, 4 boolean, 5 bytes
    std::string text;
    int64_t number;
};

// Entry i is named "field" plus i, has kind i % 6, text "value-" plus i*7919, and number
// i*1000003. Both codecs read the same entries, so the Vexa frame and the Proton frame carry equal
// content.
std::vector<Entry> entries(int n) {
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i) {
        // For i = 3: "field3", kind 3, number 3000009, which is stored as the double 1500004.5. Up
        // to i = 19 the number (19000057) fits in int32, so the int kind's cast does not truncate.
        Entry e{"field" + std::to_string(i), i % 6, "value-" + std::to_string(i * 7919), i * 1000003LL};
        out.push_back(e);
    }
    return out;
}

struct Content {
    Case c;
    std::vector<Entry> props;
    std::vector<Entry> mapFields;
    std::string text;
    std::string bytes;
};

// Text cases get properties and a text body. map20 gets 20 map fields and no properties. Both
// bytes cases get the same 1 << 20 = 1048576-character body and differ only in what buildVexa
// adds.
Content contentFor(Case c) {
    Content k{c, {}, {}, {}, {}};
    switch (c) {
        case kText100: k.props = entries(5); k.text = textOf(100); break;
        case kText1K: k.props = entries(10); k.text = textOf(1024); break;
        case kMap20: k.mapFields = entries(20); break;
        case kBytes1M:
        case kBytes1MCompressed: k.bytes = textOf(1 << 20); break;
    }
    return k;
}

// With map set, the entry becomes a map field; otherwise it becomes a message property. Kind 5
// becomes a bytes field in a map and a string property otherwise, while putProton writes binary
// for kind 5 in both places.
void putEntry(vexaMsg m, const Entry& e, bool map) {
    switch (e.kind) {
        case 0: map ? vexaMapMsg_SetString(m, e.name.c_str(), e.text.c_str())
                    : vexaMsg_SetStringProperty(m, e.name.c_str(), e.text.c_str());
            break;
        case 1: map ? vexaMapMsg_SetInt(m, e.name.c_str(), static_cast<int32_t>(e.number))
                    : vexaMsg_SetIntProperty(m, e.name.c_str(), static_cast<int32_t>(e.number));
            break;
        case 2: map ? vexaMapMsg_SetLong(m, e.name.c_str(), e.number) : vexaMsg_SetLongProperty(m, e.name.c_str(), e.number);
            break;
        // Half the stored number, the same value that putProton writes.
        case 3: map ? vexaMapMsg_SetDouble(m, e.name.c_str(), e.number * 0.5)
                    : vexaMsg_SetDoubleProperty(m, e.name.c_str(), e.number * 0.5);
            break;
        case 4: map ? vexaMapMsg_SetBoolean(m, e.name.c_str(), VEXA_TRUE)
                    : vexaMsg_SetBooleanProperty(m, e.name.c_str(), VEXA_TRUE);
            break;
        default:
            if (map)
                vexaMapMsg_SetBytes(m, e.name.c_str(), e.text.data(), static_cast<uint32_t>(e.text.size()));
            else
                vexaMsg_SetStringProperty(m, e.name.c_str(), e.text.c_str());
            break;
    }
}

// Chooses the body type by case and fills the body, then adds properties (none for map20 and the
// bytes cases). Only the compressed case gets a session and the compression property.
vexaMsg buildVexa(const Content& k) {
    vexaMsg m = nullptr;
    switch (k.c) {
        case kText100:
        case kText1K:
            vexaTextMsg_Create(&m);
            vexaTextMsg_SetText(m, k.text.c_str());
            break;
        case kMap20:
            vexaMapMsg_Create(&m);
            for (const Entry& e : k.mapFields) putEntry(m, e, true);
            break;
        case kBytes1M:
        case kBytes1MCompressed:
            vexaBytesMsg_Create(&m);
            vexaBytesMsg_WriteBytes(m, k.bytes.data(), static_cast<uint32_t>(k.bytes.size()));
            break;
    }
    for (const Entry& e : k.props) putEntry(m, e, false);
    if (k.c == kBytes1MCompressed) {
        vex::_vexaMsg_setSession(m, std::make_shared<Session>());
        vexaMsg_SetBooleanProperty(m, "JMS_KAVRO_COMPRESS", VEXA_TRUE);
    }
    // The same ten-character ID that the Proton fixtures set, so both frames carry equal IDs.
    vexaMsg_SetMessageID(m, "ID:bench.1");
    return m;
}

// Reads every value back, as a receiver would.
size_t touchVexa(vexaMsg m) {
    // The sum depends on every value read, and the caller hands it to DoNotOptimize so the reads
    // stay in the timed loop. It is 0 when nothing could be read.
    size_t sum = 0;
    vexaMsgEnum e;
    if (vexaMsg_GetPropertyNames(m, &e) == VEXA_OK) {
        const char* name;
        while (vexaMsgEnum_GetNextName(e, &name) == VEXA_OK) {
            vexaMsgField f;
            if (vexaMsg_GetProperty(m, name, &f) == VEXA_OK) sum += f.size + f.type;
        }
        vexaMsgEnum_Destroy(e);
    }
    vexaMsgType type;
    vexaMsg_GetBodyType(m, &type);
    if (type == VEXA_MESSAGE_TYPE_TEXT) {
        const char* text;
        if (vexaTextMsg_GetText(m, &text) == VEXA_OK && text) sum += static_cast<unsigned char>(text[0]);
    } else if (type == VEXA_MESSAGE_TYPE_BYTES) {
        const void* p;
        uint32_t n;
        if (vexaBytesMsg_GetBytes(m, &p, &n) == VEXA_OK) sum += n;
    } else if (type == VEXA_MESSAGE_TYPE_MAP) {
        vexaMsgEnum names;
        if (vexaMapMsg_GetMapNames(m, &names) == VEXA_OK) {
            const char* name;
            while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK) {
                vexaMsgField f;
                if (vexaMapMsg_GetField(m, name, &f) == VEXA_OK) sum += f.size + f.type;
            }
            vexaMsgEnum_Destroy(names);
        }
    }
    return sum;
}

// Builds the message and encodes it once. The result is copied into frame, so decode benchmarks
// read a fixed frame while encode benchmarks keep rewriting out.
struct VexaFixture {
    vexaMsg msg;
    vex::Stream out{1 << 12};
    std::vector<uint8_t> frame;
    explicit VexaFixture(Case c) : msg(buildVexa(contentFor(c))) {
        vex::_vexaMsg_write(msg, out);
        frame.assign(out.data(), out.data() + out.size());
    }
    ~VexaFixture() { vexaMsg_Destroy(msg); }
    // Returns 0 when the bytes do not parse. Otherwise it reads every value back and destroys the
    // decoded message, so each call allocates and frees one message.
    size_t decode(const uint8_t* p, size_t n) {
        vexaMsg m;
        if (vexaMsg_CreateFromBytesEx(&m, reinterpret_cast<const char*>(p), static_cast<uint32_t>(n)) != VEXA_OK)
            return 0;
        size_t sum = touchVexa(m);
        vexaMsg_Destroy(m);
        return sum;
    }
};

// Writes the same message into the same stream on every iteration. frame_bytes reports the size of
// the encoding made in the constructor.
void BM_Vexa_Encode(benchmark::State& st) {
    VexaFixture f(static_cast<Case>(st.range(0)));
    for (auto _ : st) {
        vex::_vexaMsg_write(f.msg, f.out);
        benchmark::DoNotOptimize(f.out.data());
    }
    st.SetLabel(kCaseNames[st.range(0)]);
    st.counters["frame_bytes"] = static_cast<double>(f.frame.size());
}

void BM_Vexa_Decode(benchmark::State& st) {
    VexaFixture f(static_cast<Case>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(f.decode(f.frame.data(), f.frame.size()));
    st.SetLabel(kCaseNames[st.range(0)]);
}

// Decodes what this iteration just wrote into out, so the timing includes both the write and the
// read of each frame.
void BM_Vexa_RoundTrip(benchmark::State& st) {
    VexaFixture f(static_cast<Case>(st.range(0)));
    for (auto _ : st) {
        vex::_vexaMsg_write(f.msg, f.out);
        benchmark::DoNotOptimize(f.decode(f.out.data(), f.out.size()));
    }
    st.SetLabel(kCaseNames[st.range(0)]);
}

// Baseline: copying the encoded frame once.
void BM_Memcpy(benchmark::State& st) {
    VexaFixture f(static_cast<Case>(st.range(0)));
    // The uncompressed frame size, so that (e) compares with the bytes it stands for.
    VexaFixture uncompressed(st.range(0) == kBytes1MCompressed ? kBytes1M : static_cast<Case>(st.range(0)));
    // For bytes1m_compressed, src is the bytes1m frame, so the copy covers roughly the 1 MiB body
    // plus header; the bytes counter reports that size.
    std::vector<uint8_t> src = uncompressed.frame, dst(src.size());
    for (auto _ : st) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // Makes the copied memory count as observed, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    st.SetLabel(kCaseNames[st.range(0)]);
    st.counters["bytes"] = static_cast<double>(src.size());
}

#ifdef VEXA_HAVE_PROTON

// Writes the name as a string key followed by a value typed by kind. Inside a map the keys and
// values alternate, which walk() relies on.
void putProton(pn_data_t* d, const Entry& e) {
    pn_data_put_string(d, pn_bytes(e.name.size(), e.name.data()));
    switch (e.kind) {
        case 0: pn_data_put_string(d, pn_bytes(e.text.size(), e.text.data())); break;
        case 1: pn_data_put_int(d, static_cast<int32_t>(e.number)); break;
        case 2: pn_data_put_long(d, e.number); break;
        case 3: pn_data_put_double(d, e.number * 0.5); break;
        case 4: pn_data_put_bool(d, true); break;
        default: pn_data_put_binary(d, pn_bytes(e.text.size(), e.text.data())); break;
    }
}

// Entering the map node makes each key and value its children; exiting returns to the parent
// level.
void putMap(pn_data_t* d, const std::vector<Entry>& es) {
    pn_data_put_map(d);
    pn_data_enter(d);
    for (const Entry& e : es) putProton(d, e);
    pn_data_exit(d);
}

// Moves across the values at the current level and recurses into maps and lists. Keys are strings,
// so their lengths count as well. Doubles are truncated to size_t before they are added.
size_t walk(pn_data_t* d) {
    size_t sum = 0;
    while (pn_data_next(d)) {
        switch (pn_data_type(d)) {
            case PN_MAP:
            case PN_LIST:
                pn_data_enter(d);
                sum += walk(d);
                pn_data_exit(d);
                break;
            case PN_STRING: sum += pn_data_get_string(d).size; break;
            case PN_BINARY: sum += pn_data_get_binary(d).size; break;
            case PN_INT: sum += static_cast<size_t>(pn_data_get_int(d)); break;
            case PN_LONG: sum += static_cast<size_t>(pn_data_get_long(d)); break;
            case PN_DOUBLE: sum += static_cast<size_t>(pn_data_get_double(d)); break;
            case PN_BOOL: sum += pn_data_get_bool(d); break;
            default: break;
        }
    }
    return sum;
}

// msg is encoded and in is reused for decoding. buf holds 4 << 20 = 4194304 bytes, room for the 1
// MiB body. For each case only one of text, map fields and bytes is non-empty, so the body holds
// exactly one value.
struct ProtonFixture {
    pn_message_t* msg = pn_message();
    pn_message_t* in = pn_message();
    std::vector<char> buf = std::vector<char>(4 << 20);
    size_t size = 0;
    explicit ProtonFixture(Case c) {
        Content k = contentFor(c);
        pn_atom_t id;
        id.type = PN_STRING;
        // 10 is the character count of "ID:bench.1", without a terminating NUL.
        id.u.as_bytes = pn_bytes(10, "ID:bench.1");
        pn_message_set_id(msg, id);
        if (!k.props.empty()) putMap(pn_message_properties(msg), k.props);
        pn_data_t* body = pn_message_body(msg);
        if (!k.text.empty()) pn_data_put_string(body, pn_bytes(k.text.size(), k.text.data()));
        if (!k.mapFields.empty()) putMap(body, k.mapFields);
        if (!k.bytes.empty()) pn_data_put_binary(body, pn_bytes(k.bytes.size(), k.bytes.data()));
        encode();
    }
    ~ProtonFixture() {
        pn_message_free(msg);
        pn_message_free(in);
    }
    // size is reset to the buffer capacity before every call because pn_message_encode reads it as
    // the available space and writes back the encoded length.
    void encode() {
        size = buf.size();
        pn_message_encode(msg, buf.data(), &size);
    }
    // Clearing in first keeps values from the previous decode from piling up. Rewinding puts each
    // cursor before the first value so that walk starts at the top. Returns 0 on a decode error.
    size_t decode() {
        pn_message_clear(in);
        if (pn_message_decode(in, buf.data(), size) != 0) return 0;
        pn_data_t* props = pn_message_properties(in);
        pn_data_rewind(props);
        size_t sum = walk(props);
        pn_data_t* body = pn_message_body(in);
        pn_data_rewind(body);
        return sum + walk(body);
    }
};

void BM_Proton_Encode(benchmark::State& st) {
    ProtonFixture f(static_cast<Case>(st.range(0)));
    for (auto _ : st) {
        f.encode();
        benchmark::DoNotOptimize(f.buf.data());
    }
    st.SetLabel(kCaseNames[st.range(0)]);
    st.counters["frame_bytes"] = static_cast<double>(f.size);
}

void BM_Proton_Decode(benchmark::State& st) {
    ProtonFixture f(static_cast<Case>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(f.decode());
    st.SetLabel(kCaseNames[st.range(0)]);
}

void BM_Proton_RoundTrip(benchmark::State& st) {
    ProtonFixture f(static_cast<Case>(st.range(0)));
    for (auto _ : st) {
        f.encode();
        benchmark::DoNotOptimize(f.decode());
    }
    st.SetLabel(kCaseNames[st.range(0)]);
}

// Proton with the body compressed by zlib's compress at its default level.
struct ProtonZlibFixture {
    pn_message_t* msg = pn_message();
    pn_message_t* in = pn_message();
    // The same 1 MiB text that the Vexa compressed case carries.
    std::string body = contentFor(kBytes1MCompressed).bytes;
    // compressBound gives the largest output compress can produce for this input size, so
    // compression cannot run out of room.
    std::vector<Bytef> packed = std::vector<Bytef>(compressBound(static_cast<uLong>(body.size())));
    std::vector<Bytef> unpacked = std::vector<Bytef>(body.size());
    std::vector<char> buf = std::vector<char>(4 << 20);
    size_t size = 0;
    ProtonZlibFixture() { encode(); }
    ~ProtonZlibFixture() {
        pn_message_free(msg);
        pn_message_free(in);
    }
    // Compresses the whole body on every call, so each encode includes the zlib cost. packedSize
    // goes in as the capacity and comes back as the compressed length. Clearing msg makes the
    // message carry only this call's binary body.
    void encode() {
        uLongf packedSize = static_cast<uLongf>(packed.size());
        ::compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(body.data()),
                   static_cast<uLong>(body.size()));
        pn_message_clear(msg);
        pn_atom_t id;
        id.type = PN_STRING;
        id.u.as_bytes = pn_bytes(10, "ID:bench.1");
        pn_message_set_id(msg, id);
        pn_data_put_binary(pn_message_body(msg), pn_bytes(packedSize, reinterpret_cast<const char*>(packed.data())));
        size = buf.size();
        pn_message_encode(msg, buf.data(), &size);
    }
    // Decodes the body only, since no properties are set, then uncompresses into unpacked. Returns
    // the uncompressed length, or 0 if decoding, finding a value or zlib fails.
    size_t decode() {
        pn_message_clear(in);
        if (pn_message_decode(in, buf.data(), size) != 0) return 0;
        pn_data_t* data = pn_message_body(in);
        pn_data_rewind(data);
        if (!pn_data_next(data)) return 0;
        pn_bytes_t b = pn_data_get_binary(data);
        uLongf n = static_cast<uLongf>(unpacked.size());
        if (::uncompress(unpacked.data(), &n, reinterpret_cast<const Bytef*>(b.start), static_cast<uLong>(b.size)) != Z_OK)
            return 0;
        return n;
    }
};

void BM_ProtonZlib_Encode(benchmark::State& st) {
    ProtonZlibFixture f;
    for (auto _ : st) {
        f.encode();
        benchmark::DoNotOptimize(f.buf.data());
    }
    st.SetLabel(kCaseNames[kBytes1MCompressed]);
    st.counters["frame_bytes"] = static_cast<double>(f.size);
}

void BM_ProtonZlib_Decode(benchmark::State& st) {
    ProtonZlibFixture f;
    for (auto _ : st) benchmark::DoNotOptimize(f.decode());
    st.SetLabel(kCaseNames[kBytes1MCompressed]);
}

void BM_ProtonZlib_RoundTrip(benchmark::State& st) {
    ProtonZlibFixture f;
    for (auto _ : st) {
        f.encode();
        benchmark::DoNotOptimize(f.decode());
    }
    st.SetLabel(kCaseNames[kBytes1MCompressed]);
}

#endif

// Registers one argument per Case. The ProtonZlib benchmarks register only kBytes1MCompressed
// because their fixture always uses that content.
void cases(benchmark::internal::Benchmark* b) {
    for (int c = kText100; c <= kBytes1MCompressed; ++c) b->Arg(c);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(cases);
BENCHMARK(BM_Vexa_Encode)->Apply(cases);
BENCHMARK(BM_Vexa_Decode)->Apply(cases);
BENCHMARK(BM_Vexa_RoundTrip)->Apply(cases);
#ifdef VEXA_HAVE_PROTON
BENCHMARK(BM_Proton_Encode)->Apply(cases);
BENCHMARK(BM_Proton_Decode)->Apply(cases);
BENCHMARK(BM_Proton_RoundTrip)->Apply(cases);
BENCHMARK(BM_ProtonZlib_Encode)->Arg(kBytes1MCompressed);
BENCHMARK(BM_ProtonZlib_Decode)->Arg(kBytes1MCompressed);
BENCHMARK(BM_ProtonZlib_RoundTrip)->Arg(kBytes1MCompressed);
#endif

BENCHMARK_MAIN();
