#pragma once
// Runs a slow step (PIN hashing, for example) on the thread pool and hands
// its outcome back on the UI thread, so the window keeps drawing its busy
// state meanwhile. The step must only use services that are safe to call
// from another thread (the store's connection and AuthService are).

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>

namespace tavlo::ui {

template <class T>
struct Outcome {
    std::optional<T> value;  // none when the step threw
    QString error;           // the exception's text
    bool ok() const { return value.has_value(); }
};

// `work` runs on the pool; `done(outcome)` runs on `owner`'s thread, and not
// at all when `owner` is gone by then.
template <class T, class Work, class Done>
void runInBackground(QObject* owner, Work work, Done done) {
    auto* watcher = new QFutureWatcher<Outcome<T>>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done] {
        const Outcome<T> outcome = watcher->result();
        watcher->deleteLater();
        done(outcome);
    });
    watcher->setFuture(QtConcurrent::run([work]() -> Outcome<T> {
        Outcome<T> out;
        try {
            out.value = work();
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
        } catch (...) {
            out.error = QStringLiteral("unknown error");
        }
        return out;
    }));
}

}  // namespace tavlo::ui
