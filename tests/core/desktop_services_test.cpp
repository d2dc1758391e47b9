// The desktop services: starting helper programs, the default handler and
// the file manager (through stand-in programs on PATH), and printing HTML to
// PDF (through a stand-in browser, and once through the real one).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop_services.h"
#include "platform/html_to_pdf.h"
#include "platform/process_launch.h"
#include "print/print_service.h"
#include "support/business_fixture.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An executable shell script in dir.
void script(const fs::path& dir, const std::string& name, const std::string& body) {
    // Tests process launching, the desktop helpers that open files, web addresses and folders, and
    // HTML-to-PDF printing. The script helper writes executable shell scripts into temporary
    // folders that are then put on PATH, through ScopedEnv or an environment lambda, so the code
    // under test runs them; they write their arguments one per line into an output folder.
    // waitForFile polls for that output because detached programs write it at their own pace.
    // FakeBrowser installs a browser-named script that also keeps the page and profile it was
    // given, and the last test uses a real browser and pdfinfo when present, skipping otherwise.
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

// Waits until the file exists and is not empty (a detached program writes it).
std::string waitForFile(const fs::path& p, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The error_code overload turns a missing file into an error rather than an exception, and
        // on error it returns the largest size value, so the !ec test is what stops a missing file
        // passing as non-empty.
        if (fs::file_size(p, ec) > 0 && !ec) {
            // A short pause after the first bytes appear lets the writer finish the rest of its
            // output.
            std::this_thread::sleep_for(50ms);
            return readFile(p);
        }
        std::this_thread::sleep_for(20ms);
    }
    // On timeout the empty string makes the caller's comparison fail.
    return {};
}

// ---- processes ----

TEST(ProcessLaunch, FindOnPath) {
    TempDir dir;
    script(dir.path(), "tool", "exit 0\n");
    std::ofstream(dir.path() / "plain") << "not executable";
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
        // PATH holds a relative entry, the temporary folder and a folder that does not exist.
        if (name == "PATH") return "relative:" + dir.path().string() + ":/nonexistent";
        return std::nullopt;
    };
    EXPECT_EQ(platform::findOnPath("tool", env), dir.path() / "tool");
    // plain exists but has no execute permission, so it is not found.
    EXPECT_EQ(platform::findOnPath("plain", env), std::nullopt);
    EXPECT_EQ(platform::findOnPath("missing", env), std::nullopt);
    // A name with a directory part is not looked up, even though it would lead to the script.
    EXPECT_EQ(platform::findOnPath("../tool", env), std::nullopt);
}

TEST(ProcessLaunch, RunAndWaitReportsExitCodesAndKillsOverlongRuns) {
    const auto ok = platform::runAndWait({"/bin/sh", "-c", "exit 0"}, 5s);
    EXPECT_TRUE(ok.exited && ok.exitCode == 0 && !ok.timedOut);
    const auto failed = platform::runAndWait({"/bin/sh", "-c", "exit 3"}, 5s);
    EXPECT_TRUE(failed.exited && failed.exitCode == 3);

    // A program and the helper it started are both ended at the time limit.
    TempDir dir;
    const fs::path marker = dir.path() / "survived";
    const auto start = std::chrono::steady_clock::now();
    // The shell starts a background subshell that would create the marker after one second, then
    // sleeps far past the 300 ms limit.
    const auto slow = platform::runAndWait(
        {"/bin/sh", "-c", "(sleep 1; touch '" + marker.string() + "') & sleep 30"}, 300ms);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.exited);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Waiting past the one-second mark and finding no marker shows the background child was ended
    // too, not only the shell.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(marker));

    // A program that cannot be started raises ProcessStartError instead of giving a result.
    EXPECT_THROW(platform::runAndWait({"/nonexistent/program"}, 1s), platform::ProcessStartError);
    EXPECT_THROW(platform::startDetached({"no-such-program-for-tavlo"}), platform::ProcessStartError);
}

// ---- default handler and file manager ----

TEST(DesktopServices, FileUriEncodesEverythingButPlainCharacters) {
    // Space, comma, apostrophe, double quote and each UTF-8 byte of the non-ASCII letter are
    // percent-encoded, while slashes, letters, digits and the dot stay as they are.
    EXPECT_EQ(platform::fileUri("/tmp/a b/ف,'x\".pdf"), "file:///tmp/a%20b/%D9%81%2C%27x%22.pdf");
    // The .. segment is removed together with the folder before it.
    EXPECT_EQ(platform::fileUri("/srv/docs/../Invoices/sale-1.html"), "file:///srv/Invoices/sale-1.html");
}

struct FakeDesktopPrograms {
    TempDir bin;
    TempDir out;
    std::optional<ScopedEnv> path;
    // xdg-open writes its arguments, one a line; gdbus answers with `gdbusStatus`.
    explicit FakeDesktopPrograms(std::optional<int> gdbusStatus) {
        script(bin.path(), "xdg-open", "for a in \"$@\"; do echo \"$a\"; done > '" + (out.path() / "xdg").string() + "'\n");
        if (gdbusStatus)
            script(bin.path(), "gdbus",
                   "for a in \"$@\"; do echo \"$a\"; done > '" + (out.path() / "gdbus").string() + "'\nexit " +
                       std::to_string(*gdbusStatus) + "\n");
        // PATH now holds only the script folder, so these scripts are the only programs found.
        path.emplace("PATH", bin.path().string());
    }
};

TEST(DesktopServices, OpensWithXdgOpenAsOneArgument) {
    FakeDesktopPrograms fake(std::nullopt);
    platform::XdgDesktopServices desktop;
    // The name contains spaces, a semicolon and $(...); getting it back as one line shows it
    // reached the program as a single argument, never read by a shell.
    const fs::path doc = fake.out.path() / "receipt 1; rm -rf x $(id).html";
    desktop.openWithDefaultHandler(doc);
    EXPECT_EQ(waitForFile(fake.out.path() / "xdg"), doc.string() + "\n");
}

TEST(DesktopServices, WebAddressesOnlyHttpAndHttps) {
    // Both the http and https schemes are accepted, whatever their letter case, when a host
    // follows.
    for (const std::string ok : {"https://example.com/download?v=1.2", "HTTP://127.0.0.1:8080/x"})
        EXPECT_TRUE(platform::isWebAddress(ok)) << ok;
    // Refused: other schemes, an option-like string, no host, an empty host, spaces or newlines, a
    // bare path and empty text.
    for (const std::string bad : {"file:///etc/passwd", "--help", "https://", "https:///x", "javascript:alert(1)",
                                  "https://a b", "https://a\nb", "ftp://example.com", "/tmp/x.html", ""})
        EXPECT_FALSE(platform::isWebAddress(bad)) << bad;

    FakeDesktopPrograms fake(std::nullopt);
    platform::XdgDesktopServices desktop;
    // An option-like value is refused with invalid_argument before any program is started.
    EXPECT_THROW(desktop.openWebAddress("--version"), std::invalid_argument);
    desktop.openWebAddress("https://example.com/a?b=c&d=e");
    EXPECT_EQ(waitForFile(fake.out.path() / "xdg"), "https://example.com/a?b=c&d=e\n");
}

TEST(DesktopServices, ShowsTheFileThroughTheFileManagerElseItsFolder) {
    {
        FakeDesktopPrograms fake(0);
        platform::XdgDesktopServices desktop;
        desktop.showInFileManager("/srv/docs/sale 1.pdf");
        // When gdbus exits 0, the file manager's ShowItems method is called with the file URI in a
        // list and an empty second argument.
        EXPECT_EQ(readFile(fake.out.path() / "gdbus"),
                  "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
                  "--method\norg.freedesktop.FileManager1.ShowItems\n['file:///srv/docs/sale%201.pdf']\n''\n");
        // The pause gives a detached fallback time to write, so the missing file shows xdg-open
        // was not run after the call succeeded.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(fs::exists(fake.out.path() / "xdg"));
    }
    {
        FakeDesktopPrograms fake(1);  // no file manager answers
        platform::XdgDesktopServices desktop;
        desktop.showInFileManager("/srv/docs/sale 1.pdf");
        // gdbus exits 1, so the containing folder is opened through xdg-open instead.
        EXPECT_EQ(waitForFile(fake.out.path() / "xdg"), "/srv/docs\n");
    }
    {
        FakeDesktopPrograms fake(std::nullopt);  // neither gdbus nor dbus-send
        platform::XdgDesktopServices desktop;
        desktop.showInFileManager("/srv/docs/sale 1.pdf");
        EXPECT_EQ(waitForFile(fake.out.path() / "xdg"), "/srv/docs\n");
    }
    {
        ScopedEnv empty("PATH", std::string("/nonexistent"));
        platform::XdgDesktopServices desktop;
        // With no xdg-open on PATH, opening raises ProcessStartError.
        EXPECT_THROW(desktop.openWithDefaultHandler("/srv/a.html"), platform::ProcessStartError);
    }
}

// ---- HTML to PDF ----

TEST(HtmlToPdf, SizingScriptGoesBeforeTheEndOfTheBody) {
    const std::string page = PrintService::_receiptHtml("[[POS80]]\nC\tx");
    const std::string prepared = platform::receiptPageForPdf(page);
    const auto script = prepared.find("<script>");
    ASSERT_NE(script, std::string::npos);
    // Everything before the script equals the page minus its closing tags, so the script goes in
    // just before "</body></html>", and those tags still end the output.
    EXPECT_EQ(prepared.substr(0, script), page.substr(0, page.size() - std::string("</body></html>").size()));
    EXPECT_EQ(prepared.substr(prepared.size() - 14), "</body></html>");
    // The script sets the page size to 80 mm wide by a computed height in mm, with 5 mm margins.
    EXPECT_NE(prepared.find("'@page{size:80mm '+mm+'mm;margin:5mm}'"), std::string::npos);
    // A page without the closing tags gets the script added at its end.
    EXPECT_EQ(platform::receiptPageForPdf("<p>").rfind("<p><script>", 0), 0u);
}

// The receipt page is written into docs, and printer() builds a HeadlessBrowserPdf whose PATH is
// only the script folder, with a time limit that can be changed.
struct FakeBrowser {
    TempDir bin;
    TempDir out;
    TempDir docs;
    fs::path html;
    FakeBrowser() {
        html = docs.path() / "sale-1.html";
        std::ofstream(html) << PrintService::_receiptHtml("[[POS80]]\nC\tفاتورة");
    }
    platform::HeadlessBrowserPdf printer(std::chrono::milliseconds limit = 10s) {
        const std::string path = bin.path().string();
        return platform::HeadlessBrowserPdf(
            [path](const std::string& name) -> std::optional<std::string> {
                if (name == "PATH") return path;
                return std::nullopt;
            },
            limit);
    }
    // A "chromium" that records its arguments and the page it was given, then runs `action`.
    void install(const std::string& name, const std::string& action) {
        // The script picks the output PDF path, the profile folder and the page path out of its
        // arguments, records them and copies the page, then runs action, which may write the PDF.
        script(bin.path(), name,
               "rec='" + out.path().string() +
                   "'\nfor a in \"$@\"; do echo \"$a\"; done > \"$rec/args\"\n"
                   "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) pdf=\"${a#--print-to-pdf=}\";; "
                   "--user-data-dir=*) echo \"${a#--user-data-dir=}\" > \"$rec/profile\";; file://*) "
                   "page=\"${a#file://}\";; esac; done\ncp \"$page\" \"$rec/page\"\n" +
                   action);
    }
};

TEST(HtmlToPdf, RunsTheFirstBrowserWithAFreshProfileAndMovesThePdfIntoPlace) {
    FakeBrowser b;
    b.install("google-chrome", "printf '%%PDF-1.4 chrome' > \"$pdf\"\n");
    b.install("chromium-browser", "printf '%%PDF-1.4 chromium-browser' > \"$pdf\"\n");
    auto printer = b.printer();
    // Both browsers are installed, yet chromium-browser is chosen, so the pick follows a fixed
    // preference order and not the order they were installed in.
    EXPECT_EQ(printer.browser(), b.bin.path() / "chromium-browser");
    const fs::path pdf = b.docs.path() / "sale-1.pdf";
    ASSERT_TRUE(printer.printToPdf(b.html, pdf));
    EXPECT_EQ(readFile(pdf), "%PDF-1.4 chromium-browser");

    std::vector<std::string> args;
    std::istringstream lines(readFile(b.out.path() / "args"));
    for (std::string l; std::getline(lines, l);) args.push_back(l);
    for (const char* flag : {"--headless", "--disable-gpu", "--no-pdf-header-footer", "--print-to-pdf-no-header",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--no-first-run", "--host-resolver-rules=MAP * ~NOTFOUND"})
        EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
    // --no-sandbox is passed exactly when the tests run as root.
    EXPECT_EQ(std::find(args.begin(), args.end(), "--no-sandbox") != args.end(), ::geteuid() == 0);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back().rfind("file:///", 0), 0u);

    // The browser printed a sized copy; the saved page is untouched and the
    // temporary profile is gone.
    const std::string original = readFile(b.html);
    // The browser was given the sized copy of the page, not the saved file itself.
    EXPECT_EQ(readFile(b.out.path() / "page"), platform::receiptPageForPdf(original));
    std::string profile = readFile(b.out.path() / "profile");
    // pop_back removes the newline that echo added.
    profile.pop_back();
    EXPECT_FALSE(profile.empty());
    // The profile's parent folder is gone after the run, so the profile lived in a temporary
    // folder of its own.
    EXPECT_FALSE(fs::exists(fs::path(profile).parent_path()));
    EXPECT_EQ(original, PrintService::_receiptHtml("[[POS80]]\nC\tفاتورة"));
}

TEST(HtmlToPdf, FailuresLeaveNoPdf) {
    struct Case {
        const char* name;
        std::string action;
    };
    // No browser at all, a failing exit code even though a PDF was written, success without
    // output, output that is not a PDF, and a run past the 500 ms limit.
    const std::vector<Case> cases = {
        {"no browser", ""},
        {"non-zero exit", "printf '%%PDF-1.4' > \"$pdf\"\nexit 1\n"},
        {"no output", "exit 0\n"},
        {"not a PDF", "echo '<html>' > \"$pdf\"\n"},
        {"overlong run", "sleep 30\n"},
    };
    for (const auto& c : cases) {
        FakeBrowser b;
        if (!c.action.empty()) b.install("chromium", c.action);
        auto printer = b.printer(500ms);
        const fs::path pdf = b.docs.path() / "sale-1.pdf";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(printer.printToPdf(b.html, pdf)) << c.name;
        // The overlong case must be cut off near the limit, far short of the script's 30-second
        // sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
        EXPECT_FALSE(fs::exists(pdf)) << c.name;
        // docs holds only the source HTML, so neither a PDF nor a temporary file was left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(b.docs.path()), fs::directory_iterator()), 1) << c.name;
    }
}

// The real browser, when one is installed: a shared sale receipt becomes a
// one-page PDF 80 mm wide. Set TAVLO_KEEP_RECEIPT_PNG to a file path to keep
// a rendering of the page for a look.
TEST(HtmlToPdf, RealBrowserPrintsAReceipt80mmWide) {
    platform::HeadlessBrowserPdf printer;
    const auto env = platform::processEnvironment();
    if (!printer.browser()) GTEST_SKIP() << "no headless browser on PATH";
    const auto pdfinfo = platform::findOnPath("pdfinfo", env);
    if (!pdfinfo) GTEST_SKIP() << "pdfinfo is not installed";

    BusinessFixture f;
    f.store.setSetting("business_name", "متجر النور للمواد الغذائية");
    const auto customer = f.service.saveParty(Json{{"name", "ريم الحسن"}}, "customer", 1);
    Json items = Json::array();
    for (std::int64_t id : {1, 2, 3}) items.push_back(Json{{"product_id", id}, {"cart_quantity", 2}});
    const Json r = f.service.saveSale(customer, "ريم الحسن", items, "آجل", "retail", 5, 1);
    // The full sale row is read back, because shareSalePdf takes a row and not an id.
    const Row sale = *f.db().queryRow("SELECT * FROM sales WHERE id = ?", {Value(r["id"].get<std::int64_t>())});

    TempDir docs;
    platform::NoDesktopServices desktop;
    // NoDesktopServices keeps sharing from opening anything.
    PrintService print(f.store, f.clock, desktop, printer, docs.path());
    const fs::path pdf = print.shareSalePdf(sale);
    ASSERT_EQ(pdf.extension(), ".pdf");

    const auto info = runProcess(pdfinfo->string(), {pdf.string()});
    ASSERT_TRUE(info.exited && info.exitCode == 0) << info.describe();
    double width = 0, height = 0;
    int pages = 0;
    std::istringstream lines(info.out);
    for (std::string l; std::getline(lines, l);) {
        // substr(6) skips "Pages:", and stoi ignores the spaces after it.
        if (l.rfind("Pages:", 0) == 0) pages = std::stoi(l.substr(6));
        if (l.rfind("Page size:", 0) == 0) std::sscanf(l.c_str(), "Page size: %lf x %lf", &width, &height);
    }
    EXPECT_EQ(pages, 1) << info.out;
    // 80 mm at 72 points per inch is 80 / 25.4 * 72, about 226.77 points.
    EXPECT_NEAR(width, 226.77, 1.0) << info.out;   // 80 mm
    EXPECT_GT(height, 226.77) << info.out;         // a receipt is taller than wide
    EXPECT_LT(height, 1500.0) << info.out;         // and not a sheet of letter paper glued on

    if (const auto keep = env("TAVLO_KEEP_RECEIPT_PNG"); keep && !keep->empty())
        if (const auto pdftoppm = platform::findOnPath("pdftoppm", env)) {
            const fs::path target(*keep);
            // pdftoppm adds the .png extension to the name it is given, so the target's extension
            // is dropped and its stem passed instead.
            runProcess(pdftoppm->string(), {"-png", "-r", "150", "-singlefile", pdf.string(),
                                            (target.parent_path() / target.stem()).string()});
        }
}

}  // namespace
}  // namespace tavlo::test
