// tavlo-cloud: the sync service of Tavlo stores, and its administration.
//
//   tavlo-cloud --db PATH create-store --name NAME --max-devices N
//   tavlo-cloud --db PATH add-user --store ID --username U (--password P | --password-stdin) --role owner|cashier
//   tavlo-cloud --db PATH list
//   tavlo-cloud --db PATH serve --listen HOST:PORT [--tls-cert FILE --tls-key FILE]
//                               [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--threads N]
//
// Every command prints one JSON object on standard output; a failure prints
// {"error": TEXT} on standard error and ends with a non-zero status.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud_service.h"
#include "http_api.h"
#include "sqlite_cloud_store.h"
#include "text/utf8.h"
#include "util/clock.h"
#include "util/json.h"

namespace {

using namespace tavlo;
using namespace tavlo::cloud;

// Printed on standard error after the JSON error line of a usage error, which ends with status 2.
const char* const kUsage =
    "usage: tavlo-cloud --db PATH COMMAND [OPTIONS]\n"
    "  create-store --name NAME --max-devices N\n"
    "  add-user --store ID --username NAME (--password PASSWORD | --password-stdin) --role owner|cashier\n"
    "  list\n"
    "  serve --listen HOST:PORT [--tls-cert FILE --tls-key FILE] [--access-ttl SECONDS]\n"
    "        [--refresh-ttl SECONDS] [--threads N]\n"
    "Port 0 picks a free port; the bound address is printed as {\"listening\": \"HOST:PORT\"}.\n"
    "Plain HTTP is served on loopback addresses only.\n";

// Kept apart from other exceptions so that main can answer with the usage text and status 2
// instead of status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --name value pairs and bare flags after the command.
class Options {
public:
    // Walks the arguments left to right. A name listed in flags takes no value and is stored as an
    // empty string. Any other "--" name takes the next argument as its value, even when that
    // argument also starts with "--". For example, with flags {"--password-stdin"}, ["--name",
    // "Shop", "--password-stdin"] yields --name=Shop and --password-stdin="".
    Options(const std::vector<std::string>& args, const std::vector<std::string>& flags) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (!a.starts_with("--")) throw UsageError("unexpected argument " + a);
            if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
                values_[a] = "";
                continue;
            }
            // A value option given as the last argument has nothing to take.
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            if (values_.count(a)) throw UsageError(a + " is given twice");
            values_[a] = args[++i];
        }
    }
    // A flag that is present gives an empty string here rather than none, so has() and get() both
    // report it as given.
    std::optional<std::string> get(const std::string& name) const {
        const auto it = values_.find(name);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    std::string required(const std::string& name) const {
        auto v = get(name);
        if (!v) throw UsageError(name + " is required");
        return *v;
    }
    bool has(const std::string& name) const { return values_.count(name) > 0; }
    // Each command calls this after parsing, with its own option names. An option that parses but
    // belongs to another command is rejected here.
    void allowOnly(const std::vector<std::string>& names) const {
        for (const auto& [k, v] : values_)
            if (std::find(names.begin(), names.end(), k) == names.end()) throw UsageError("unknown option " + k);
    }

private:
    std::map<std::string, std::string> values_;
};

// std::stoll reports in used how many characters it consumed, so any trailing text fails. For
// example, "12x" consumes 2 of 3 characters. A parse or range exception resets used to 0, which
// fails the same test. "0" parses but is below 1.
std::int64_t positiveNumber(const std::string& text, const std::string& what, std::int64_t max) {
    std::size_t used = 0;
    std::int64_t v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used != text.size() || text.empty() || v < 1 || v > max)
        throw UsageError(what + " must be a whole number from 1 to " + std::to_string(max));
    return v;
}

// Strips spaces, tabs, CR and LF from both ends. Text made only of these becomes "", which the
// callers reject as empty.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Steps through the text one decoded character at a time and fails on the first invalid sequence.
// An empty string counts as valid.
bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decodeUtf8(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

// std::endl flushes, so each JSON line, including the listening line that serve prints before it
// blocks, reaches standard output at once.
void print(const Json& j) { std::cout << compactJson(j) << std::endl; }

// Trims the name before checking it. size() counts bytes, so the limit of 200 is in bytes, not
// characters. The store id is a new value returned in the output.
int createStore(SqliteCloudStore& store, Clock& clock, const Options& o) {
    o.allowOnly({"--name", "--max-devices"});
    const std::string name = trimmed(o.required("--name"));
    if (name.empty() || name.size() > 200 || !validUtf8(name))
        throw UsageError("--name must be 1 to 200 characters of UTF-8 text");
    const std::int64_t max = positiveNumber(o.required("--max-devices"), "--max-devices", 10000);
    const StoreRecord s = store.createStore(name, max, clock.utcNow());
    print(Json{{"storeId", s.id}, {"name", s.name}, {"maxDevices", s.maxDevices}});
    return 0;
}

int addUser(SqliteCloudStore& store, Clock& clock, const Options& o) {
    o.allowOnly({"--store", "--username", "--password", "--password-stdin", "--role"});
    const std::string storeId = o.required("--store");
    const std::string username = trimmed(o.required("--username"));
    if (username.empty() || username.size() > 200 || !validUtf8(username))
        throw UsageError("--username must be 1 to 200 characters of UTF-8 text");
    const std::string role = o.required("--role");
    if (role != "owner" && role != "cashier") throw UsageError("--role must be owner or cashier");
    // The two has() results are equal when both options are given or neither is, and each case is
    // rejected.
    if (o.has("--password") == o.has("--password-stdin"))
        throw UsageError("give the password with --password or --password-stdin (one of them)");
    std::string password;
    if (o.has("--password")) {
        password = *o.get("--password");
    } else {
        // Reads only the first line of standard input. A trailing CR from a CRLF line ending is
        // dropped, but other spaces are kept as part of the password.
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }
    if (password.empty() || password.size() > 1024) throw UsageError("the password must be 1 to 1024 characters");
    // The store receives only the hash; the plain password is not passed on.
    const UserRecord u =
        store.addUser(storeId, username, CloudService::hashPassword(password), role, clock.utcNow());
    print(Json{{"userId", u.id}, {"storeId", u.storeId}, {"username", u.username}, {"role", u.role}});
    return 0;
}

// Prints each store with its users and its devices, unlinked devices included. A missing unlink or
// sync time becomes JSON null.
int list(SqliteCloudStore& store, const Options& o) {
    o.allowOnly({});
    Json stores = Json::array();
    for (const StoreRecord& s : store.stores()) {
        Json users = Json::array();
        for (const UserRecord& u : store.users(s.id))
            users.push_back(
                Json{{"id", u.id}, {"username", u.username}, {"role", u.role}, {"createdAt", u.createdAt}});
        Json devices = Json::array();
        for (const DeviceRecord& d : store.devices(s.id)) {
            Json dj = Json::object();
            dj["id"] = d.id;
            dj["linked"] = d.linked;
            dj["platform"] = d.platform;
            dj["label"] = d.label;
            dj["installationUuid"] = d.installationUuid;
            dj["linkedAt"] = d.linkedAt;
            dj["unlinkedAt"] = d.unlinkedAt ? Json(*d.unlinkedAt) : Json(nullptr);
            dj["lastSyncAt"] = d.lastSyncAt ? Json(*d.lastSyncAt) : Json(nullptr);
            dj["cursor"] = d.cursor;
            dj["pendingOperations"] = d.pendingOperations;
            devices.push_back(std::move(dj));
        }
        stores.push_back(Json{{"id", s.id},
                              {"name", s.name},
                              {"maxDevices", s.maxDevices},
                              {"createdAt", s.createdAt},
                              {"users", std::move(users)},
                              {"devices", std::move(devices)}});
    }
    print(Json{{"stores", std::move(stores)}});
    return 0;
}

int serveCommand(SqliteCloudStore& store, Clock& clock, const Options& o) {
    o.allowOnly({"--listen", "--tls-cert", "--tls-key", "--access-ttl", "--refresh-ttl", "--threads"});
    ServeOptions options;
    const auto listen = parseListenAddress(o.required("--listen"));
    if (!listen) throw UsageError("--listen must be HOST:PORT");
    options.listen = *listen;
    options.tlsCert = o.get("--tls-cert");
    options.tlsKey = o.get("--tls-key");
    // Accepts 1 to 256 threads; when the option is absent, the ServeOptions default stays.
    if (auto t = o.get("--threads")) options.threads = static_cast<int>(positiveNumber(*t, "--threads", 256));
    TokenLifetimes lifetimes;
    // Access lifetimes range up to 366 days in seconds (31,622,400) and refresh lifetimes up to
    // 3660 days. Unset values keep the TokenLifetimes defaults.
    if (auto t = o.get("--access-ttl"))
        lifetimes.access = std::chrono::seconds(positiveNumber(*t, "--access-ttl", 366LL * 24 * 3600));
    if (auto t = o.get("--refresh-ttl"))
        lifetimes.refresh = std::chrono::seconds(positiveNumber(*t, "--refresh-ttl", 3660LL * 24 * 3600));
    // Compared after defaults are filled in. Raising only --access-ttl above the default refresh
    // lifetime is therefore rejected too.
    if (lifetimes.refresh < lifetimes.access) throw UsageError("--refresh-ttl must not be shorter than --access-ttl");

    CloudService service(store, clock, lifetimes);
    // Runs once the port is bound, so with port 0 the printed address holds the real port. "tls"
    // only reports whether a certificate file was given.
    const auto failure = serve(service, options, [&](const std::string& address) {
        print(Json{{"listening", address}, {"tls", options.tlsCert.has_value()}});
    });
    // A start failure ends with status 1 and no usage text, since the arguments themselves were
    // valid.
    if (failure) {
        std::cerr << compactJson(Json{{"error", *failure}}) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The first two arguments must be --db and its path, followed by a command.
        if (args.size() < 3 || args[0] != "--db") throw UsageError("--db PATH comes first");
        const std::string dbPath = args[1];
        const std::string command = args[2];
        const std::vector<std::string> rest(args.begin() + 3, args.end());
        const std::filesystem::path parent = std::filesystem::path(dbPath).parent_path();
        // A path with no directory part, such as "cloud.db", has an empty parent, so nothing is
        // created.
        if (!parent.empty()) std::filesystem::create_directories(parent);
        SystemClock clock;
        if (command == "create-store") {
            SqliteCloudStore store(dbPath);
            return createStore(store, clock, Options(rest, {}));
        }
        if (command == "add-user") {
            // Here and for serve the arguments are parsed before the store is opened, so an
            // argument error ends before the database file is opened or migrated.
            const Options o(rest, {"--password-stdin"});
            SqliteCloudStore store(dbPath);
            return addUser(store, clock, o);
        }
        if (command == "list") {
            SqliteCloudStore store(dbPath);
            return list(store, Options(rest, {}));
        }
        if (command == "serve") {
            const Options o(rest, {});
            SqliteCloudStore store(dbPath);
            return serveCommand(store, clock, o);
        }
        throw UsageError("unknown command " + command);
    } catch (const UsageError& e) {
        std::cerr << compactJson(Json{{"error", e.what()}}) << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << compactJson(Json{{"error", e.what()}}) << std::endl;
        return 1;
    }
}
