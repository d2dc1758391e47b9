// Checking a PIN and signing in, against a bare OpenSSL PBKDF2-HMAC-SHA256
// call of 120000 iterations in the same run. The goal: login takes the
// derivation time and little more (at most 1.2 times the bare call), for a
// wrong PIN and a name nobody has as much as for the right PIN.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "auth/auth_service.h"
#include "auth/pin_hash.h"
#include "store/app_database.h"
#include "support/ratio_reporter.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tavlo;

void bareDerivation(benchmark::State& state) {
    const std::string pin = "4821";
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt, sizeof salt, 120000, EVP_sha256(),
                          sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(bareDerivation)->Name("Baseline_VerifyPin")->Unit(benchmark::kMillisecond);
BENCHMARK(bareDerivation)->Name("Baseline_Login")->Unit(benchmark::kMillisecond);
BENCHMARK(bareDerivation)->Name("Baseline_LoginWrongPin")->Unit(benchmark::kMillisecond);
BENCHMARK(bareDerivation)->Name("Baseline_LoginUnknownName")->Unit(benchmark::kMillisecond);

void BM_VerifyPin(benchmark::State& state) {
    const std::string stored = pin::hashPin("4821");
    for (auto _ : state) benchmark::DoNotOptimize(pin::verifyPin("4821", stored));
}
BENCHMARK(BM_VerifyPin)->Name("VerifyPin")->Unit(benchmark::kMillisecond);

// A store in a temporary folder with one cashier; each signed-in login also
// writes the remembered session and its audit row, as the sign-in screen's does.
struct Store {
    fs::path dir = fs::temp_directory_path() / ("tavlo-bench-pin-" + std::to_string(::getpid()));
    SystemClock clock;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<AuthService> auth;
    Store() {
        fs::remove_all(dir);
        db = std::make_unique<AppDatabase>(StoreLocation::exactly(dir), clock);
        auth = std::make_unique<AuthService>(*db, clock);
        auth->createUser("sara", "سارة", "4821", "cashier", {"returns"});
    }
    ~Store() {
        auth.reset();
        db.reset();
        fs::remove_all(dir);
    }
};

void BM_Login(benchmark::State& state, const char* username, const char* pin, bool succeeds) {
    Store s;
    for (auto _ : state) {
        const auto user = s.auth->login(username, pin);
        if (user.has_value() != succeeds) state.SkipWithError("unexpected sign-in answer");
    }
}
BENCHMARK_CAPTURE(BM_Login, right, "sara", "4821", true)->Name("Login")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Login, wrong, "sara", "4822", false)->Name("LoginWrongPin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Login, unknown, "nobody", "4821", false)->Name("LoginUnknownName")->Unit(benchmark::kMillisecond);

// What a successful sign-in writes, alone: the remembered session and the
// audit row in one durable transaction (informative; it is the whole
// difference between Login and LoginWrongPin).
void BM_LoginWritesAlone(benchmark::State& state) {
    Store s;
    Database& db = s.db->database();
    for (auto _ : state) {
        inTransaction(db, [&](Transaction&) {
            db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES ('logged_in_user_id', '1')");
            db.execute(
                "INSERT INTO audit_log(user_id, action, entity_type, entity_id, reference, created_at) "
                "VALUES (1, 'login', 'user', 1, 'sara', ?)",
                {s.clock.localNow()});
        });
    }
}
BENCHMARK(BM_LoginWritesAlone)->Name("LoginWritesAlone")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tavlo::bench::runWithRatios(argc, argv); }
