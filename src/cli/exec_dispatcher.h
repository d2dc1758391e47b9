#pragma once
// The operations of `tavlo-cli exec`: each JSON line {"op": NAME, "args": {...}}
// is answered with one JSON line {"ok": true, "result": ...} or
// {"ok": false, "error": {"kind": ..., "message": ...}}.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/op_args.h"
#include "util/json.h"

namespace tavlo::cli {

struct CliContext;

class ExecDispatcher {
public:
    using Handler = std::function<Json(CliContext&, const OpArgs&)>;

    explicit ExecDispatcher(CliContext& ctx);

    // Registers an operation. Argument names follow the notation of help:
    // "key" is required, "key?" optional.
    void add(std::string name, std::vector<std::string> argNames, Handler handler);

    // Answers one input line (without its line break).
    std::string answer(const std::string& line);
    // Answers one parsed request.
    Json answer(const Json& request);

    // Every operation with its argument names, in name order.
    Json help() const;

private:
    struct Op {
        std::vector<std::string> argNames;
        Handler handler;
    };
    CliContext& ctx_;
    std::map<std::string, Op> ops_;
};

// Registers every operation that has landed.
void registerAllOperations(ExecDispatcher& d);
// One group per area.
void registerSettingsOperations(ExecDispatcher& d);
void registerAuthOperations(ExecDispatcher& d);
void registerQueryOperations(ExecDispatcher& d);
void registerReportOperations(ExecDispatcher& d);
void registerCatalogueOperations(ExecDispatcher& d);
void registerPostingOperations(ExecDispatcher& d);
void registerDataOperations(ExecDispatcher& d);
void registerAccountOperations(ExecDispatcher& d);
void registerCloudOperations(ExecDispatcher& d);
void registerDocumentOperations(ExecDispatcher& d);

}  // namespace tavlo::cli
