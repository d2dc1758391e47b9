#pragma once
// Shared set-up of the screen tests: every folder variable inside a temporary
// directory (set before anything reads it), a fresh store per context, users
// made directly through AuthService, and the application root.

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "store/app_database.h"
#include "ui/app/app_context.h"
#include "ui/app/auth_gate.h"
#include "ui/app/desktop_shell.h"
#include "ui/app/destinations.h"
#include "ui/app/navigator.h"
#include "ui/app/tavlo_app.h"
#include "ui/app/ui_text.h"

namespace tavlo::uitest {

// Points HOME, APPDATA, USERPROFILE and the XDG folders into `home`.
inline void isolateFolders(const QTemporaryDir& home) {
    const QByteArray h = home.path().toUtf8();
    qputenv("HOME", h);
    qputenv("APPDATA", h + "/appdata");
    qputenv("USERPROFILE", h + "/profile");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
}

// A context over a fresh store in its own folder, with preferences loaded.
inline std::unique_ptr<ui::AppContext> newContext(const QTemporaryDir& home, const std::string& language = "ar") {
    static int n = 0;
    const auto dir = std::filesystem::path(home.path().toStdString()) / ("store" + std::to_string(n++));
    auto ctx = std::make_unique<ui::AppContext>(StoreLocation::exactly(dir));
    ctx->db.database();
    if (language == "en") ctx->db.setSetting("language", "en");
    ctx->preferences.load(ctx->db);
    ui::setUiLanguage(ctx->preferences);
    return ctx;
}

inline std::int64_t addUser(ui::AppContext& ctx, const std::string& username, const std::string& role,
                            const std::vector<std::string>& permissions, const std::string& pin = "1234") {
    return ctx.auth.createUser(username, username + " name", pin, role, permissions);
}

// Shows the root and waits until the gate has finished its check.
inline std::unique_ptr<ui::TavloApp> showRoot(ui::AppContext& ctx) {
    auto app = std::make_unique<ui::TavloApp>(ctx);
    app->show();
    app->activateWindow();
    if (!QTest::qWaitForWindowActive(app.get(), 5000)) qWarning("the root window did not become active");
    if (!QTest::qWaitFor([&] { return app->gate()->view() != ui::AuthGate::View::loading; }, 5000))
        qWarning("the sign-in gate did not finish its check");
    return app;
}

// Types text character by character as a keyboard would, Arabic letters
// and Arabic-Indic digits included (QTest::keyClicks only sends Latin-1).
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 0x80 && c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

// Waits until the gate shows `view`.
inline bool waitForView(ui::TavloApp& app, ui::AuthGate::View view) {
    return QTest::qWaitFor([&] { return app.gate()->view() == view && app.gate()->currentView()->isVisible(); },
                           10000);
}

}  // namespace tavlo::uitest
