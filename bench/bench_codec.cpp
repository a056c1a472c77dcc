// Encode and decode of the value codec side by side with msgpack-cxx on equivalent data, in one
// run, with the ratios printed after the run:
//   (a) the typical event: a two-element array of short strings;
//   (b) a 1 MiB byte array (also against a plain memcpy of its bytes);
//   (c) an array of 10 000 mixed small values (integers, doubles, short strings, booleans).
// Each side encodes from and decodes to its own dynamic value type (Value / msgpack::object),
// with a fresh output buffer per encode, as a sender does per datagram.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "serialisation/uSATransfer.h"

namespace {

using veltrane::Value;
namespace vt = veltrane::vt;

constexpr size_t kMiB = 1 << 20;
constexpr int kMixedCount = 10000;

// ---- the data, built once for each side -------------------------------------------------------

struct Case {
    Value value;              // ours
    msgpack::zone zone;       // theirs lives in this zone
    msgpack::object object;
    std::vector<uint8_t> ours;   // encoded forms, for the decode runs
    msgpack::sbuffer theirs;
};

std::string MixedText(int i) { return "item" + std::to_string(i % 100); }

void Encode(Case& c) {
    veltrane::TSerializeStream s;
    s.WriteArray(c.value);
    c.ours.assign(s.Memory(), s.Memory() + s.Size());
    msgpack::pack(c.theirs, c.object);
}

void BuildEvent(Case& k) {
    const char* texts[2] = {"SelectObject", "layer=12;id=40417"};
    k.value = Value::Array1(vt::Variant, 0, 1);
    auto* items = static_cast<msgpack::object*>(k.zone.allocate_align(sizeof(msgpack::object) * 2));
    for (int i = 0; i < 2; ++i) {
        k.value.ArrayRef().Put(i, Value::String(texts[i]));
        items[i] = msgpack::object(std::string(texts[i]), k.zone);
    }
    k.object.type = msgpack::type::ARRAY;
    k.object.via.array = {2, items};
}

void BuildBlob(Case& k) {
    k.value = Value::Array1(vt::UI1, 0, static_cast<int32_t>(kMiB) - 1);
    uint8_t* bytes = k.value.ArrayRef().Bytes();
    for (size_t i = 0; i < kMiB; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    k.object.type = msgpack::type::BIN;
    k.object.via.bin = {static_cast<uint32_t>(kMiB), reinterpret_cast<const char*>(bytes)};
}

void BuildMixed(Case& k) {
    k.value = Value::Array1(vt::Variant, 0, kMixedCount - 1);
    auto& a = k.value.ArrayRef();
    auto* items = static_cast<msgpack::object*>(k.zone.allocate_align(sizeof(msgpack::object) * kMixedCount));
    for (int i = 0; i < kMixedCount; ++i) {
        switch (i % 4) {
            case 0: {
                const int64_t n = (i * 37) % 1000 - 500;
                a.At(i) = Value::Integer(vt::I4, n);
                items[i] = msgpack::object(n);
                break;
            }
            case 1:
                a.At(i) = Value::Double(i * 0.25);
                items[i] = msgpack::object(i * 0.25);
                break;
            case 2: {
                const std::string t = MixedText(i);
                a.At(i) = Value::String(t);
                items[i] = msgpack::object(t, k.zone);
                break;
            }
            default:
                a.At(i) = Value::Bool(i % 8 == 3);
                items[i] = msgpack::object(i % 8 == 3);
        }
    }
    k.object.type = msgpack::type::ARRAY;
    k.object.via.array = {static_cast<uint32_t>(kMixedCount), items};
}

const char* const kCases[] = {"a_event", "b_bytes_1MiB", "c_mixed_10000"};

// Built in place once (the zone that holds msgpack's side does not move).
Case& ByName(const std::string& name) {
    static Case cases[3];
    static const bool built = [] {
        BuildEvent(cases[0]);
        BuildBlob(cases[1]);
        BuildMixed(cases[2]);
        for (auto& c : cases) Encode(c);
        return true;
    }();
    (void)built;
    for (int i = 0; i < 3; ++i)
        if (name == kCases[i]) return cases[i];
    std::abort();
}

// ---- the benchmarks ---------------------------------------------------------------------------

void EncodeOurs(benchmark::State& st, const char* name) {
    Case& c = ByName(name);
    for (auto _ : st) {
        veltrane::TSerializeStream s;
        s.WriteArray(c.value);
        benchmark::DoNotOptimize(s.Memory());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.ours.size()));
}

void EncodeMsgpack(benchmark::State& st, const char* name) {
    Case& c = ByName(name);
    for (auto _ : st) {
        msgpack::sbuffer buf;
        msgpack::pack(buf, c.object);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.theirs.size()));
}

void DecodeOurs(benchmark::State& st, const char* name) {
    Case& c = ByName(name);
    for (auto _ : st) {
        Value v = veltrane::BufferToSAData(c.ours.data(), static_cast<int32_t>(c.ours.size()));
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.ours.size()));
}

void DecodeMsgpack(benchmark::State& st, const char* name) {
    Case& c = ByName(name);
    for (auto _ : st) {
        msgpack::object_handle h = msgpack::unpack(c.theirs.data(), c.theirs.size());
        benchmark::DoNotOptimize(h.get());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.theirs.size()));
}

// The same 1 MiB copied into a buffer of its own, as a floor for (b).
void Memcpy1MiB(benchmark::State& st) {
    const uint8_t* src = ByName("b_bytes_1MiB").value.ArrayRef().Bytes();
    std::vector<uint8_t> dst(kMiB);
    for (auto _ : st) {
        std::memcpy(dst.data(), src, kMiB);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kMiB));
}

// ---- the summary ------------------------------------------------------------------------------

// Keeps the CPU time per iteration of every run (steadier than wall time on a shared machine)
// while the console shows them as usual.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;

    // With --benchmark_repetitions the median of the repetitions is taken (the mean is pulled
    // by the outliers of a shared machine); a single run is taken as it is.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            const bool single = r.run_type == Run::RT_Iteration && r.iterations > 0 && r.repetitions <= 1;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (single || median) ns[r.run_name.function_name] = r.GetAdjustedCPUTime() * Factor(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static double Factor(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
};

void PrintSummary(const Collector& c) {
    auto get = [&](const std::string& n) {
        auto it = c.ns.find(n);
        return it == c.ns.end() ? 0.0 : it->second;
    };
    std::printf("\nCodec summary (CPU time per operation; ratio = veltrane / msgpack-cxx, target <= 1.00)\n");
    std::printf("%-16s %-7s %14s %14s %8s  %s\n", "case", "op", "veltrane ns", "msgpack ns", "ratio", "");
    for (const char* k : kCases) {
        for (const char* op : {"encode", "decode"}) {
            const double ours = get(std::string(op) + "/" + k + "/veltrane");
            const double theirs = get(std::string(op) + "/" + k + "/msgpack");
            if (ours == 0 || theirs == 0) continue;
            const double ratio = ours / theirs;
            const bool targeted = std::strcmp(k, "b_bytes_1MiB") != 0;
            std::printf("%-16s %-7s %14.1f %14.1f %8.2f  %s\n", k, op, ours, theirs, ratio,
                        targeted ? (ratio <= 1.0 ? "ok" : "ABOVE TARGET") : "");
        }
    }
    const double mem = get("memcpy/b_bytes_1MiB");
    if (mem > 0) {
        std::printf("\n(b) against memcpy of 1 MiB (%.1f ns); speed = memcpy time / codec time, target >= 0.50\n", mem);
        for (const char* op : {"encode", "decode"}) {
            const double ours = get(std::string(op) + "/b_bytes_1MiB/veltrane");
            if (ours == 0) continue;
            const double speed = mem / ours;
            std::printf("%-16s %-7s %14.1f %8.2f  %s\n", "b_bytes_1MiB", op, ours, speed,
                        speed >= 0.5 ? "ok" : "BELOW TARGET");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* k : kCases) {
        benchmark::RegisterBenchmark((std::string("encode/") + k + "/veltrane").c_str(), EncodeOurs, k);
        benchmark::RegisterBenchmark((std::string("encode/") + k + "/msgpack").c_str(), EncodeMsgpack, k);
        benchmark::RegisterBenchmark((std::string("decode/") + k + "/veltrane").c_str(), DecodeOurs, k);
        benchmark::RegisterBenchmark((std::string("decode/") + k + "/msgpack").c_str(), DecodeMsgpack, k);
    }
    benchmark::RegisterBenchmark("memcpy/b_bytes_1MiB", Memcpy1MiB);
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
