// tavlo-cli: the scriptable companion of Tavlo over the same store.
//
//   tavlo-cli [--data-dir DIR] init
//   tavlo-cli [--data-dir DIR] exec      (JSON lines on standard input)
//   tavlo-cli [--data-dir DIR] cloud-login STORE USERNAME | cloud-logout | sync-now | sync-status | cloud-devices

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace {

int usage(std::ostream& out, int status) {
    out << "usage: tavlo-cli [--data-dir DIR] COMMAND\n"
           "commands:\n"
           "  init   open the store (creating or upgrading it) and print its path and version\n"
           "  exec   answer JSON lines {\"op\": NAME, \"args\": {...}} from standard input;\n"
           "         {\"op\": \"help\"} lists the operations\n";
    out << tavlo::cli::cloudCommandsUsage();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavlo;
    std::string dataDir;
    std::string command;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data-dir") {
            if (i + 1 >= argc) return usage(std::cerr, 2);
            dataDir = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            return usage(std::cout, 0);
        } else if (command.empty()) {
            command = arg;
        } else {
            operands.push_back(arg);
        }
    }
    if (command.empty()) return usage(std::cerr, 2);
    if (cli::isCloudCommand(command)) {
        cli::CliContext ctx(dataDir.empty() ? StoreLocation::forThisMachine() : StoreLocation::exactly(dataDir));
        return cli::runCloudCommand(ctx, command, operands, std::cin, std::cout, std::cerr);
    }
    if (!operands.empty()) return usage(std::cerr, 2);

    cli::CliContext ctx(dataDir.empty() ? StoreLocation::forThisMachine() : StoreLocation::exactly(dataDir));

    if (command == "init") {
        try {
            Database& db = ctx.db.database();
            Json out = Json::object();
            out["path"] = ctx.db.filePath().string();
            out["user_version"] = db.userVersion();
            std::cout << compactJson(out) << std::endl;
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "tavlo-cli: cannot open the store: " << e.what() << std::endl;
            return 1;
        }
    }
    if (command == "exec") {
        cli::ExecDispatcher dispatcher(ctx);
        cli::registerAllOperations(dispatcher);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::cout << dispatcher.answer(line) << '\n' << std::flush;
        }
        return 0;
    }
    std::cerr << "tavlo-cli: unknown command: " << command << std::endl;
    return usage(std::cerr, 2);
}
