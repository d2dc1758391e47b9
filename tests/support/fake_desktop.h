#pragma once
// Fakes of the desktop services for document tests: a desktop that records
// what it was asked to open or show, and a PDF printer that writes a small
// stand-in PDF (or fails) without starting a browser.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/html_to_pdf.h"

namespace tavlo::test {

struct RecordingDesktop : platform::DesktopServices {
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> shown;
    std::vector<std::string> addresses;
    void openWithDefaultHandler(const std::filesystem::path& file) override { opened.push_back(file); }
    void openWebAddress(const std::string& url) override { addresses.push_back(url); }
    void showInFileManager(const std::filesystem::path& file) override { shown.push_back(file); }
};

struct FakePdf : platform::HtmlToPdf {
    bool succeed = true;
    std::vector<std::filesystem::path> printed;  // the HTML files handed over
    bool printToPdf(const std::filesystem::path& html, const std::filesystem::path& pdf) override {
        printed.push_back(html);
        if (!succeed) return false;
        std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 stand-in";
        return true;
    }
};

}  // namespace tavlo::test
