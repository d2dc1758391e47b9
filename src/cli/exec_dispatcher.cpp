/*
 * Turns one input line into one answer line: it parses the JSON, checks the shape of the request,
 * finds the handler registered under the op name, and wraps either the result or the thrown error
 * in the ok/error envelope. Operations sit in a map ordered by name, filled by the register
 * functions before any line is answered. help is built in and is not stored in that map. Invalid
 * JSON and failures derived from std::exception come back as answers instead of escaping, so one
 * bad line does not end the exec loop.
 */
#include "cli/exec_dispatcher.h"

#include "util/errors.h"

namespace tavlo::cli {

namespace {
Json failure(const std::string& kind, const std::string& message) {
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = Json::object();
    out["error"]["kind"] = kind;
    out["error"]["message"] = message;
    return out;
}
}  // namespace

ExecDispatcher::ExecDispatcher(CliContext& ctx) : ctx_(ctx) {}

void ExecDispatcher::add(std::string name, std::vector<std::string> argNames, Handler handler) {
    // Registering a name that already exists replaces the earlier operation.
    ops_[std::move(name)] = Op{std::move(argNames), std::move(handler)};
}

Json ExecDispatcher::help() const {
    Json list = Json::array();
    // help is always listed first, with no arguments, ahead of the registered names.
    list.push_back(Json{{"op", "help"}, {"args", Json::array()}});
    for (const auto& [name, op] : ops_) list.push_back(Json{{"op", name}, {"args", op.argNames}});
    return list;
}

std::string ExecDispatcher::answer(const std::string& line) {
    Json request;
    try {
        request = Json::parse(line);
    } catch (const std::exception& e) {
        return compactJson(failure("Error", std::string("the line is not valid JSON: ") + e.what()));
    }
    return compactJson(answer(request));
}

Json ExecDispatcher::answer(const Json& request) {
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string())
        return failure("Error", "a request is an object {\"op\": NAME, \"args\": {...}}");
    const std::string name = request["op"].get<std::string>();
    static const Json noArgs = Json::object();
    // A missing args key and a null args both count as no arguments. The static empty object lets
    // args stay a reference in either case.
    const Json& args = request.contains("args") ? request["args"] : noArgs;
    if (!args.is_object() && !args.is_null()) return failure("Error", "args must be an object");

    Json result;
    try {
        if (name == "help") {
            result = help();
        } else {
            const auto it = ops_.find(name);
            if (it == ops_.end()) return failure("Error", "unknown operation: " + name);
            result = it->second.handler(ctx_, OpArgs(args.is_null() ? noArgs : args));
        }
    } catch (const InvalidInputError& e) {
        return failure("InvalidInputError", e.what());
    } catch (const InvalidStateError& e) {
        return failure("InvalidStateError", e.what());
    } catch (const DatabaseError& e) {
        return failure("DatabaseError", e.what());
    } catch (const CloudApiException& e) {
        return failure("CloudApiException", e.code());
    } catch (const std::exception& e) {
        return failure("Error", e.what());
    }
    Json out = Json::object();
    out["ok"] = true;
    out["result"] = std::move(result);
    return out;
}

void registerAllOperations(ExecDispatcher& d) {
    registerSettingsOperations(d);
    registerCatalogueOperations(d);
    registerPostingOperations(d);
    registerAccountOperations(d);
    registerAuthOperations(d);
    registerQueryOperations(d);
    registerReportOperations(d);
    registerCloudOperations(d);
    registerDocumentOperations(d);
    registerDataOperations(d);
}

}  // namespace tavlo::cli
