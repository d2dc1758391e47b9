#include "platform/html_to_pdf.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/output_file.h"
#include "platform/process_launch.h"

namespace tavlo::platform {

namespace fs = std::filesystem;

namespace {

// Measures the content with the body as wide as the printable area and sets
// the page to that height plus the margins and 2 mm to spare. The root
// element's box is measured: it holds the body with its children's margins
// and, unlike scrollHeight, never reports the window's height for a short page.
constexpr const char* kSizingScript =
    "<script>(function(){"
    "var b=document.body;if(!b)return;"
    "var w=b.style.width;b.style.width='70mm';"
    "var h=document.documentElement.getBoundingClientRect().height;"
    "b.style.width=w;"
    "var mm=Math.min(5000,Math.ceil(h*25.4/96)+12);"
    "var s=document.createElement('style');"
    "s.textContent='@page{size:80mm '+mm+'mm;margin:5mm}';"
    "document.head.appendChild(s);"
    "})();</script>";

// A private temporary folder, removed with its content at the end of the scope.
class TempFolder {
public:
    TempFolder() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "tavlo-pdf-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

}  // namespace

std::string receiptPageForPdf(const std::string& html) {
    const auto at = html.rfind("</body>");
    if (at == std::string::npos) return html + kSizingScript;
    std::string out = html;
    out.insert(at, kSizingScript);
    return out;
}

HeadlessBrowserPdf::HeadlessBrowserPdf(EnvLookup env, std::chrono::milliseconds limit)
    : env_(std::move(env)), limit_(limit) {}

std::optional<fs::path> HeadlessBrowserPdf::browser() const {
    for (const char* name : kPdfBrowsers)
        if (auto found = findOnPath(name, env_)) return found;
    return std::nullopt;
}

bool HeadlessBrowserPdf::printToPdf(const fs::path& html, const fs::path& pdf) {
    const auto program = browser();
    if (!program) return false;
    try {
        const auto page = readWhole(html);
        if (!page) return false;
        TempFolder temp;
        const fs::path copy = temp.path() / "page.html";
        const fs::path output = temp.path() / "page.pdf";
        {
            std::ofstream out(copy, std::ios::binary);
            out << receiptPageForPdf(*page);
            if (!out.flush()) return false;
        }
        std::vector<std::string> argv = {program->string(),
                                         "--headless",
                                         "--disable-gpu",
                                         "--no-pdf-header-footer",
                                         "--print-to-pdf-no-header",
                                         "--user-data-dir=" + (temp.path() / "profile").string(),
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-extensions",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--host-resolver-rules=MAP * ~NOTFOUND"};
        // The browser's sandbox refuses to start for the root user.
        if (::geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back("--print-to-pdf=" + output.string());
        argv.push_back(fileUri(copy));
        const ProcessOutcome run = runAndWait(argv, limit_);
        if (!run.exited || run.exitCode != 0) return false;
        const auto bytes = readWhole(output);
        if (!bytes || bytes->compare(0, 5, "%PDF-") != 0) return false;
        // Written whole and renamed into place: a reader never sees half a PDF.
        saveOutputFile(pdf.parent_path(), pdf.filename().string(), *bytes);
        return true;
    } catch (const std::exception&) {
        // A PDF that cannot be made is not an error: the caller shows the HTML.
        return false;
    }
}

}  // namespace tavlo::platform
