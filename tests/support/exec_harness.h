#pragma once
// `tavlo-cli exec` answered in-process over a fresh store in a temporary
// folder, for tests of the operations as the CLI exposes them.

#include <gtest/gtest.h>

#include <string>

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "support/temp_env.h"

namespace tavlo::test {

struct ExecHarness {
    TempDir dir;
    cli::CliContext ctx{StoreLocation::exactly(dir.path())};
    cli::ExecDispatcher dispatcher{ctx};
    ExecHarness() { cli::registerAllOperations(dispatcher); }
    Database& db() { return ctx.db.database(); }

    // The whole answer line.
    Json run(const std::string& op, const Json& args = Json::object()) {
        return dispatcher.answer(Json{{"op", op}, {"args", args}});
    }
    // The result of an operation expected to succeed.
    Json ok(const std::string& op, const Json& args = Json::object()) {
        const Json out = run(op, args);
        EXPECT_EQ(out["ok"], true) << op << " " << out.dump();
        return out["result"];
    }
};

}  // namespace tavlo::test
