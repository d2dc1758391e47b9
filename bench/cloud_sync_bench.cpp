// Load on the cloud service: 20 devices push, pull and acknowledge at the same
// time over loopback HTTP for a bounded time, each request on a fresh
// connection as the shop program makes them. Reported: operations per second
// (pushed plus pulled) and the 99th-percentile request time, beside a
// baseline of 20 clients asking the same server's trivial health endpoint.
// The benchmark's time is the 99th percentile, so the ratio line compares
// tail latencies.
//
//   cloud_sync_bench [--benchmark_filter=...]   (TAVLO_BENCH_SECONDS, default 3)

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_service.h"
#include "http_api.h"
#include "sqlite_cloud_store.h"
#include "support/ratio_reporter.h"
#include "util/uuid.h"

namespace {

namespace fs = std::filesystem;
using namespace tavlo;
using namespace tavlo::cloud;
using Clock = std::chrono::steady_clock;

// Used as the number of client threads, the device allowance given to the store, and the number of
// sign-ins.
constexpr int kDevices = 20;

// An unset, zero, negative or unparsable value falls back to 3 seconds; "0.5" gives half a second.
double runSeconds() {
    const char* s = std::getenv("TAVLO_BENCH_SECONDS");
    const double v = s ? std::atof(s) : 0;
    return v > 0 ? v : 3.0;
}

// A service on a free loopback port, over a fresh database.
class Service {
public:
    // Order matters. The store record and owner must exist before requests arrive, routes are
    // installed before binding, and the constructor blocks until the listening thread reports
    // running.
    Service() : dir_(fs::temp_directory_path() / ("tavlo-cloud-bench-" + randomUuid())) {
        fs::create_directories(dir_);
        store_ = std::make_unique<SqliteCloudStore>((dir_ / "cloud.db").string());
        service_ = std::make_unique<CloudService>(*store_, clock_);
        storeId_ = store_->createStore("bench", kDevices, clock_.utcNow()).id;
        store_->addUser(storeId_, "owner", CloudService::hashPassword("pw"), "owner", clock_.utcNow());
        // A pool of 32 handler threads exceeds the 20 clients, each of which has one request in
        // flight, so no request waits for a free worker.
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        installRoutes(server_, *service_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stops and joins the server thread before releasing the service and then the store it refers
    // to. The folder is deleted last with an error_code, so a failed removal does not throw from
    // the destructor.
    ~Service() {
        server_.stop();
        thread_.join();
        service_.reset();
        store_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int port() const { return port_; }
    const std::string& storeId() const { return storeId_; }

private:
    fs::path dir_;
    SystemClock clock_;
    std::unique_ptr<SqliteCloudStore> store_;
    std::unique_ptr<CloudService> service_;
    std::string storeId_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Each thread keeps its own latencies and counts and merges them here once, under the mutex, when
// its deadline passes.
struct Tally {
    std::mutex mutex;
    std::vector<double> latencies;  // seconds
    std::int64_t operations = 0;
    std::int64_t failures = 0;
    void add(const std::vector<double>& l, std::int64_t ops, std::int64_t failed) {
        std::lock_guard lock(mutex);
        latencies.insert(latencies.end(), l.begin(), l.end());
        operations += ops;
        failures += failed;
    }
};

// Times one request on a fresh connection; hands a successful answer to
// onAnswer; false when the request failed.
template <typename Fn>
bool timed(std::vector<double>& latencies, Fn&& request,
           const std::function<void(const httplib::Response&)>& onAnswer = {}) {
    // The latency is recorded even for failed requests, so failures and time-outs weigh in the
    // percentile. onAnswer runs only for a 200 answer.
    const auto start = Clock::now();
    const httplib::Result r = request();
    latencies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r || r->status != 200) return false;
    if (onAnswer) onAnswer(*r);
    return true;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// A sale event about as large as the shop program sends.
Json saleEvent(const std::string& id) {
    // Three items, each with fresh uuids, so no two events share identifiers.
    Json items = Json::array();
    for (int i = 0; i < 3; ++i)
        items.push_back(Json{{"product_name", "منتج"}, {"quantity", 2.0}, {"price", 4.5}, {"total", 9.0},
                             {"cost_price", 2.2}, {"conversion_factor", 1.0}, {"base_quantity", 2.0},
                             {"sync_uuid", randomUuid()}, {"sync_version", 1}, {"origin_device_uuid", nullptr},
                             {"deleted_at", nullptr}, {"product_uuid", randomUuid()}});
    return Json{{"event_uuid", id},
                {"aggregate_uuid", randomUuid()},
                {"action", "created"},
                {"customer_uuid", nullptr},
                {"invoice", {{"invoice_no", "INV-1"}, {"customer_name", "عميل نقدي"}, {"total", 27.0}, {"paid", 27.0}}},
                {"items", std::move(items)}};
}

void report(benchmark::State& state, Tally& tally, double seconds) {
    // Sorts the shared tally in place; this is called only after every thread has joined.
    std::sort(tally.latencies.begin(), tally.latencies.end());
    const auto& l = tally.latencies;
    // The index is floor(0.99 × n) capped at n − 1: 1,000 latencies give index 990, while 50 give
    // index 49, which is the maximum.
    const double p99 = l.empty() ? 0 : l[std::min(l.size() - 1, static_cast<std::size_t>(0.99 * l.size()))];
    double sum = 0;
    for (double x : l) sum += x;
    // With manual time, this p99 becomes the benchmark's reported time. The per-second counters
    // divide by the configured run length, not the measured elapsed time.
    state.SetIterationTime(p99);
    state.counters["requests_per_s"] = static_cast<double>(l.size()) / seconds;
    state.counters["operations_per_s"] = static_cast<double>(tally.operations) / seconds;
    state.counters["p99_ms"] = p99 * 1000;
    state.counters["mean_ms"] = l.empty() ? 0 : sum / static_cast<double>(l.size()) * 1000;
    state.counters["failed"] = static_cast<double>(tally.failures);
}

// 20 devices, each in turn: push 10 operations (8 events, 2 product
// changes on their current versions), pull after its cursor, acknowledge.
void CloudSync_20Devices(benchmark::State& state) {
    // Signs in all devices before timing, each with its own installation uuid so the server treats
    // them as separate devices.
    Service service;
    std::vector<std::string> tokens;
    for (int d = 0; d < kDevices; ++d) {
        httplib::Client c("127.0.0.1", service.port());
        const Json login{{"storeId", service.storeId()}, {"username", "owner"}, {"password", "pw"},
                         {"deviceCode", "bench"},        {"installationUuid", "device-" + std::to_string(d)}};
        const auto r = c.Post("/api/store/auth/login", login.dump(), "application/json");
        // One failed sign-in skips the whole benchmark.
        if (!r || r->status != 200) {
            state.SkipWithError("sign-in failed");
            return;
        }
        tokens.push_back(Json::parse(r->body)["accessToken"].get<std::string>());
    }
    const double seconds = runSeconds();
    for (auto _ : state) {
        Tally tally;
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        std::vector<std::thread> devices;
        for (int d = 0; d < kDevices; ++d) {
            // d is captured by value because the loop variable changes while the thread runs.
            devices.emplace_back([&, d] {
                std::vector<double> latencies;
                std::int64_t ops = 0, failed = 0, cursor = 0;
                // Base versions of this device's two products. They start at 0 and advance by one
                // only after an accepted push, so each upsert names the version the previous
                // accepted push should have produced.
                std::int64_t versions[2] = {0, 0};
                // Each device gets its own two random product uuids, so devices never upsert the
                // same product.
                const std::string products[2] = {randomUuid(), randomUuid()};
                const auto headers = bearer(tokens[static_cast<std::size_t>(d)]);
                while (Clock::now() < deadline) {
                    Json operations = Json::array();
                    for (int i = 0; i < 8; ++i) {
                        const std::string id = randomUuid();
                        operations.push_back(Json{{"operationId", randomUuid()}, {"entityType", "sale"},
                                                  {"entityUuid", id}, {"operationType", "event"},
                                                  {"baseVersion", 0}, {"payload", saleEvent(id)}});
                    }
                    for (int p = 0; p < 2; ++p)
                        operations.push_back(Json{{"operationId", randomUuid()}, {"entityType", "product"},
                                                  {"entityUuid", products[p]}, {"operationType", "upsert"},
                                                  {"baseVersion", versions[p]},
                                                  {"payload", {{"name", "منتج"}, {"sale_price", 4.5}}}});
                    // pendingOperations equals the operation count, 10.
                    const Json body{{"pendingOperations", operations.size()}, {"operations", operations}};
                    if (timed(latencies, [&] {
                            httplib::Client c("127.0.0.1", service.port());
                            return c.Post("/api/sync/push", headers, body.dump(), "application/json");
                        })) {
                        // An accepted push counts all 10 operations.
                        ops += 10;
                        versions[0]++;
                        versions[1]++;
                    } else {
                        ++failed;
                    }
                    // A failed pull leaves the cursor unchanged; a successful one counts the
                    // pulled items as operations and moves the cursor to nextCursor.
                    const bool pulled = timed(
                        latencies,
                        [&] {
                            httplib::Client p("127.0.0.1", service.port());
                            return p.Get("/api/sync/pull?after=" + std::to_string(cursor) + "&limit=200", headers);
                        },
                        [&](const httplib::Response& page) {
                            const Json j = Json::parse(page.body);
                            ops += static_cast<std::int64_t>(j["items"].size());
                            cursor = j["nextCursor"].get<std::int64_t>();
                        });
                    if (!pulled) ++failed;
                    // The current cursor is acknowledged even after a failed pull.
                    const Json ack{{"cursor", cursor}, {"pendingOperations", 0}};
                    if (!timed(latencies, [&] {
                            httplib::Client a("127.0.0.1", service.port());
                            return a.Post("/api/sync/ack", headers, ack.dump(), "application/json");
                        }))
                        ++failed;
                }
                tally.add(latencies, ops, failed);
            });
        }
        // Joins every device before report reads the tally.
        for (auto& t : devices) t.join();
        report(state, tally, seconds);
    }
}

// 20 clients asking the health endpoint of the same kind of server.
void Baseline_CloudSync_20Devices(benchmark::State& state) {
    // The same server, database and store setup, but clients call health without signing in.
    Service service;
    const double seconds = runSeconds();
    for (auto _ : state) {
        Tally tally;
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        std::vector<std::thread> clients;
        for (int d = 0; d < kDevices; ++d) {
            clients.emplace_back([&] {
                std::vector<double> latencies;
                std::int64_t failed = 0;
                while (Clock::now() < deadline) {
                    if (!timed(latencies, [&] {
                            httplib::Client c("127.0.0.1", service.port());
                            return c.Get("/api/health");
                        }))
                        ++failed;
                }
                // Zero operations, so the baseline's operations_per_s is 0 and only request counts
                // and latencies compare.
                tally.add(latencies, 0, failed);
            });
        }
        for (auto& t : clients) t.join();
        report(state, tally, seconds);
    }
}

// A single iteration of a time-bounded run, with its time set by report.
BENCHMARK(Baseline_CloudSync_20Devices)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CloudSync_20Devices)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tavlo::bench::runWithRatios(argc, argv); }
