// exec operations over the documents: each writes its document into the
// documents folder and answers its path (pairedPrinters answers the list).

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "store/queries.h"
#include "util/errors.h"

namespace tavlo::cli {

// desktop is declared before print and so is built first, which lets print be given a reference to
// it. Without --open, NoDesktopServices is used.
DocumentServices::DocumentServices(AppDatabase& db, Clock& clock, bool openOnDesktop)
    : desktop(openOnDesktop ? std::unique_ptr<platform::DesktopServices>(new platform::XdgDesktopServices())
                            : std::unique_ptr<platform::DesktopServices>(new platform::NoDesktopServices())),
      print(db, clock, *desktop, pdf, platform::documentsFolderForThisProcess()) {}

PrintService& CliContext::printing() {
    // Built once per run from the value openDocuments has at the first document operation;
    // changing openDocuments afterwards has no effect.
    if (!documentServices) documentServices = std::make_unique<DocumentServices>(db, clock, openDocuments);
    return documentServices->print;
}

namespace {

Json pathResult(const std::filesystem::path& p) { return Json(p.string()); }

// Turns a missing row into InvalidStateError carrying the given message, which the dispatcher
// answers with kind InvalidStateError.
Row existing(std::optional<Row> row, const char* missing) {
    if (!row) throw InvalidStateError(missing);
    return std::move(*row);
}

// Fetches the sale named by the saleId argument through Queries; printSale and shareSalePdf both
// use it.
Row sale(CliContext& c, const OpArgs& a) {
    return existing(Queries(c.db).saleById(a.integer("saleId")), "فاتورة البيع غير موجودة");
}

// Reads the customer row straight from the customers table; the two statement operations both use
// it.
Row customer(CliContext& c, const OpArgs& a) {
    return existing(c.db.database().queryRow("SELECT * FROM customers WHERE id = ?", {a.integer("customerId")}),
                    "الحساب غير موجود");
}

}  // namespace

void registerDocumentOperations(ExecDispatcher& d) {
    d.add("printSale", {"saleId"},
          [](CliContext& c, const OpArgs& a) { return pathResult(c.printing().printSale(sale(c, a))); });
    d.add("shareSalePdf", {"saleId"},
          [](CliContext& c, const OpArgs& a) { return pathResult(c.printing().shareSalePdf(sale(c, a))); });
    d.add("printPurchase", {"purchaseId"}, [](CliContext& c, const OpArgs& a) {
        return pathResult(c.printing().printPurchase(
            existing(Queries(c.db).purchaseById(a.integer("purchaseId")), "فاتورة الشراء غير موجودة")));
    });
    d.add("printCustomerStatement", {"customerId"}, [](CliContext& c, const OpArgs& a) {
        return pathResult(c.printing().printCustomerStatement(customer(c, a)));
    });
    d.add("shareCustomerStatementPdf", {"customerId"}, [](CliContext& c, const OpArgs& a) {
        return pathResult(c.printing().shareCustomerStatementPdf(customer(c, a)));
    });
    d.add("printCustomers", {}, [](CliContext& c, const OpArgs&) { return pathResult(c.printing().printCustomers()); });
    d.add("printInventory", {}, [](CliContext& c, const OpArgs&) { return pathResult(c.printing().printInventory()); });
    d.add("printProductBarcode", {"productId", "copies"}, [](CliContext& c, const OpArgs& a) {
        // The product row is fetched first, so an unknown id fails with InvalidStateError before
        // the printer is used. copies is passed on as given.
        const Row product = existing(
            c.db.database().queryRow("SELECT * FROM products WHERE id = ?", {a.integer("productId")}), "المنتج غير موجود");
        return pathResult(c.printing().printProductBarcode(product, a.integer("copies")));
    });
    d.add("testPrint", {}, [](CliContext& c, const OpArgs&) { return pathResult(c.printing().testPrint()); });
    d.add("pairedPrinters", {}, [](CliContext& c, const OpArgs&) {
        Json list = Json::array();
        // Each paired printer becomes an object with its name and address, in the order
        // pairedPrinters returns them.
        for (const auto& p : c.printing().pairedPrinters()) list.push_back(Json{{"name", p.name}, {"address", p.address}});
        return list;
    });
}

}  // namespace tavlo::cli
