#pragma once
// The documents side of one run of tavlo-cli, built on first use. Documents
// are written into the documents folder and their path returned; they are
// opened (or shown in the file manager) only when the run was given --open.

#include <memory>

#include "platform/desktop_services.h"
#include "platform/html_to_pdf.h"
#include "print/print_service.h"

namespace tavlo::cli {

struct DocumentServices {
    DocumentServices(AppDatabase& db, Clock& clock, bool openOnDesktop);

    std::unique_ptr<platform::DesktopServices> desktop;
    platform::HeadlessBrowserPdf pdf;
    PrintService print;
};

}  // namespace tavlo::cli
