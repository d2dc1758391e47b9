// End-to-end: tavlo-cli writes documents into the documents folder of its
// environment and hands them to the desktop's default handler only when run
// with --open. A stand-in xdg-open on PATH records what it was asked to open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own temporary folder holding a bin folder with a shell script named xdg-open,
// a record file that script appends to, the CLI's store and its profile folders.
class DocumentsCliTest : public ::testing::Test {
protected:
    // Runs before every test, so each test starts with an empty record.
    void SetUp() override {
        fs::create_directories(bin());
        const fs::path opener = bin() / "xdg-open";
        // The script appends its first argument as one line, so the number of lines equals the
        // number of files handed to it.
        std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << record().string() << "'\n";
        // owner_all makes the script executable, so it can be found and run through PATH.
        fs::permissions(opener, fs::perms::owner_all);
    }
    fs::path bin() const { return tmp_.path() / "bin"; }
    fs::path record() const { return tmp_.path() / "opened"; }
    // Lies under the USERPROFILE value that exec sets, so receipts are expected there.
    fs::path invoices() const { return tmp_.path() / "profile" / "Documents" / "Korvel" / "Invoices"; }

    // exec with the given flags; one parsed answer per request.
    std::vector<Json> exec(const std::vector<std::string>& flags, const std::vector<Json>& requests) {
        // Starts from this process's environment, which the test program has already pointed at
        // temporary folders, then overrides the folder variables for this test.
        Environment e = withVariable(currentEnvironment(), "USERPROFILE", (tmp_.path() / "profile").string());
        e = withVariable(e, "HOME", (tmp_.path() / "home").string());
        e = withVariable(e, "PATH", bin().string());  // the stand-in opener and no browser
        // Global flags such as --open go before the exec command; the store lives in this test's
        // temporary folder.
        std::vector<std::string> args = {"--data-dir", (tmp_.path() / "store").string()};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back("exec");
        std::string input;
        // Requests go to standard input as one JSON document per line, and each answer comes back
        // as one line.
        for (const auto& q : requests) input += q.dump() + "\n";
        ProcessOptions options;
        options.environment = e;
        options.input = input;
        const ProcessResult r = runProcess(TAVLO_CLI_PATH, args, std::move(options), 60s);
        // The helper returns answers, so failures are reported with EXPECT and the child's full
        // output; callers check the size before indexing.
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        std::vector<Json> answers;
        for (const auto& line : outputLines(r.out)) answers.push_back(Json::parse(line));
        EXPECT_EQ(answers.size(), requests.size()) << r.out;
        return answers;
    }
    // Polls every 20 ms for up to 5 s until the record has at least the given number of lines,
    // because the opener may write after exec has returned; after the deadline it returns whatever
    // is there, which is empty if the file does not exist.
    std::string waitForRecord(std::size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string s = readFile(record());
            if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
            std::this_thread::sleep_for(20ms);
        }
        return readFile(record());
    }

    TempDir tmp_;
};

// On a fresh store this sale is the first one, so the printSale requests below ask for sale 1.
const Json kSale = {{"op", "saveSale"},
                    {"args",
                     {{"customerId", nullptr},
                      {"customerName", "عميل نقدي"},
                      {"items", Json::array({{{"product_id", 1}, {"cart_quantity", 1}}})},
                      {"paymentMethod", "نقدي"},
                      {"priceMode", "retail"},
                      {"paid", 4.5},
                      {"userId", 1}}}};

TEST_F(DocumentsCliTest, WritesDocumentsAndOpensNothingWithoutOpen) {
    const auto answers = exec({}, {kSale, Json{{"op", "printSale"}, {"args", {{"saleId", 1}}}},
                                   Json{{"op", "testPrint"}}});
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& a : answers) EXPECT_EQ(a["ok"], true) << a.dump();
    // printSale answers with the path of the document it wrote.
    const fs::path receipt = answers[1]["result"].get<std::string>();
    EXPECT_EQ(receipt.parent_path(), invoices());
    EXPECT_NE(readFile(receipt).find("رقم الفاتورة: 1\n"), std::string::npos);
    // Gives any opener that might have been started time to write before the absence of the record
    // is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(DocumentsCliTest, OpenHandsEachDocumentToTheDefaultHandler) {
    const auto answers = exec({"--open"}, {kSale, Json{{"op", "printSale"}, {"args", {{"saleId", 1}}}},
                                           Json{{"op", "printCustomers"}}});
    ASSERT_EQ(answers.size(), 3u);
    // Two documents, from printSale and printCustomers, are expected in the record.
    const std::string opened = waitForRecord(2);
    // Started one after the other, but each on its own: either order.
    for (int i : {1, 2}) {
        const std::string path = answers[i]["result"].get<std::string>();
        // The trailing line end matches the end of a line as echo writes it.
        EXPECT_NE(opened.find(path + "\n"), std::string::npos) << opened;
    }
}

}  // namespace
}  // namespace tavlo::test
