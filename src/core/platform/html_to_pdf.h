#pragma once
// Printing an HTML page to a PDF file through a headless web browser. The
// documents are receipt pages: the PDF is one page 80 mm wide and as tall as
// the content, without the browser's header and footer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace tavlo::platform {

class HtmlToPdf {
public:
    virtual ~HtmlToPdf() = default;
    // Prints the HTML file to `pdf` (replacing an existing file). True when
    // the PDF was written whole; false when it could not be made (no browser,
    // a failed or overlong run, no output). Never leaves a partial PDF.
    virtual bool printToPdf(const std::filesystem::path& html, const std::filesystem::path& pdf) = 0;
};

// The headless browsers tried, in this order, on PATH.
inline constexpr const char* kPdfBrowsers[] = {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"};

// A receipt page prepared for printing to PDF: the page as it is, with a
// script before its last "</body>" (at the end when it has none) that
// measures the content at the printable width (80 mm less 5 mm margins) and
// adds the page rule @page{size:80mm <height>mm;margin:5mm}. Browsers ignore
// the page's own "size:80mm auto"; this valid size gives one page of the
// content's height (at most 5000 mm; longer content continues on more pages).
std::string receiptPageForPdf(const std::string& html);

// Prints through the first browser of kPdfBrowsers found on PATH: headless,
// with a fresh temporary profile, the network and background services off,
// no header or footer, --no-sandbox when running as root; waited for at most
// `limit` (then killed with its helpers). The browser prints a temporary copy
// made by receiptPageForPdf; the result is moved into place only when it is
// a PDF.
class HeadlessBrowserPdf : public HtmlToPdf {
public:
    explicit HeadlessBrowserPdf(EnvLookup env = processEnvironment(),
                                std::chrono::milliseconds limit = std::chrono::seconds(60));

    // The browser that would be used; none when no browser is installed.
    std::optional<std::filesystem::path> browser() const;

    bool printToPdf(const std::filesystem::path& html, const std::filesystem::path& pdf) override;

private:
    EnvLookup env_;
    std::chrono::milliseconds limit_;
};

}  // namespace tavlo::platform
