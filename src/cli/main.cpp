// tavlo-cli: the scriptable companion of Tavlo over the same store.
//
//   tavlo-cli [--data-dir DIR] init
//   tavlo-cli [--data-dir DIR] [--open] exec      (JSON lines on standard input)
//   tavlo-cli [--data-dir DIR] backup | restore FILE | export-csv KEY | export-xlsx | import-xlsx FILE
//   tavlo-cli [--data-dir DIR] cloud-login STORE USERNAME | cloud-logout | sync-now | sync-status | cloud-devices

#include <iostream>
#include <string>

#include <functional>
#include <vector>

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "platform/folders.h"
#include "store/backup.h"
#include "store/spreadsheet_exchange.h"

namespace {

// Prints the usage text, with the cloud command lines appended, on the given stream. It returns
// the status it was given, so a caller can return it directly: 0 for help on standard output, 2
// for a bad command line on standard error.
int usage(std::ostream& out, int status) {
    out << "usage: tavlo-cli [--data-dir DIR] [--open] COMMAND\n"
           "  --open  open the documents that exec writes with the desktop's default\n"
           "          program (shared PDFs: show them in the file manager); without it\n"
           "          documents are only written and their paths printed\n"
           "commands:\n"
           "  init   open the store (creating or upgrading it) and print its path and version\n"
           "  exec   answer JSON lines {\"op\": NAME, \"args\": {...}} from standard input;\n"
           "         {\"op\": \"help\"} lists the operations\n"
           "  backup             write a backup file into the documents folder; print its path\n"
           "  restore FILE       replace the store's data with the backup FILE\n"
           "  export-csv KEY     write one CSV section (products, customers, suppliers, sales,\n"
           "                     purchases, inventory) into the documents folder; print its path\n"
           "  export-xlsx        write the workbook export into the documents folder; print its path\n"
           "  import-xlsx FILE   add the products, customers and suppliers of the workbook FILE;\n"
           "                     print how many rows were added\n";
    out << tavlo::cli::cloudCommandsUsage();
    return status;
}

// Runs one data command and prints its result as one JSON object; a failure
// goes to standard error with exit status 1.
int runDataCommand(const std::function<tavlo::Json()>& body) {
    // body runs inside the try, so a failure while building a service or writing a file is
    // reported with status 1 instead of escaping main.
    try {
        std::cout << tavlo::compactJson(body()) << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tavlo-cli: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavlo;
    std::string dataDir;
    bool openDocuments = false;
    std::string command;
    std::vector<std::string> operands;
    // Options may appear anywhere. The first other word is the command and every later word is an
    // operand. A --data-dir with no value after it is a usage error with status 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data-dir") {
            if (i + 1 >= argc) return usage(std::cerr, 2);
            dataDir = argv[++i];
        } else if (arg == "--open") {
            openDocuments = true;
        } else if (arg == "-h" || arg == "--help") {
            return usage(std::cout, 0);
        } else if (command.empty()) {
            command = arg;
        } else {
            operands.push_back(arg);
        }
    }
    if (command.empty()) return usage(std::cerr, 2);
    // Cloud commands are sent off before the operand checks below, because runCloudCommand checks
    // its own operand counts.
    if (cli::isCloudCommand(command)) {
        cli::CliContext ctx(dataDir.empty() ? StoreLocation::forThisMachine() : StoreLocation::exactly(dataDir));
        return cli::runCloudCommand(ctx, command, operands, std::cin, std::cout, std::cerr);
    }
    // How many operands each command takes; an unknown command is reported below.
    const bool oneOperand = command == "restore" || command == "export-csv" || command == "import-xlsx";
    // Example: "restore a.db" is a known command with one operand and passes, while "backup x"
    // fails with status 2. An unknown command with no operands passes here and is only reported at
    // the end, after the context has been built.
    const bool knownCommand = oneOperand || command == "init" || command == "exec" || command == "backup" ||
                              command == "export-xlsx";
    if (knownCommand && operands.size() != (oneOperand ? 1u : 0u)) return usage(std::cerr, 2);
    if (!knownCommand && !operands.empty()) return usage(std::cerr, 2);

    // With no --data-dir, or an empty one, the store location of this machine is used; otherwise
    // exactly the given directory.
    cli::CliContext ctx(dataDir.empty() ? StoreLocation::forThisMachine() : StoreLocation::exactly(dataDir));

    if (command == "init") {
        try {
            // database() is called inside the try, so a store that cannot be opened is reported as
            // such with status 1.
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
        // Copied into the context before any operation runs, because DocumentServices reads it
        // only once, when it is first built.
        ctx.openDocuments = openDocuments;
        cli::ExecDispatcher dispatcher(ctx);
        cli::registerAllOperations(dispatcher);
        std::string line;
        while (std::getline(std::cin, line)) {
            // Each line is answered on its own. A trailing CR is removed and lines of only spaces
            // and tabs are skipped. Every answer is flushed at once, so a program driving the pipe
            // can read it before it sends the next line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::cout << dispatcher.answer(line) << '\n' << std::flush;
        }
        // Ends with status 0 at the end of input even when some requests failed, because those
        // failures are carried in the answers.
        return 0;
    }
    // A fresh service is built for each command, and the documents folder is looked up when it is
    // built.
    const auto backup = [&] { return BackupService(ctx.db, platform::documentsFolderForThisProcess()); };
    const auto exchange = [&] { return SpreadsheetExchange(ctx.db, platform::documentsFolderForThisProcess()); };
    if (command == "backup")
        return runDataCommand([&] { return Json{{"path", backup().createBackup().string()}}; });
    if (command == "restore")
        return runDataCommand([&] {
            // The answer echoes the file it was given, together with the counts of rows and
            // pictures that were restored.
            const RestoreSummary r = backup().restoreBackup(operands[0]);
            return Json{{"restored", operands[0]}, {"rows", r.rows}, {"pictures", r.pictures}};
        });
    if (command == "export-csv")
        return runDataCommand([&] { return Json{{"path", exchange().exportCsv(operands[0]).string()}}; });
    if (command == "export-xlsx")
        return runDataCommand([&] { return Json{{"path", exchange().exportExcel().string()}}; });
    if (command == "import-xlsx")
        return runDataCommand([&] { return Json{{"count", exchange().importExcel(operands[0])}}; });
    // Only a command that matches none of the names above reaches this point.
    std::cerr << "tavlo-cli: unknown command: " << command << std::endl;
    return usage(std::cerr, 2);
}
