/*
 * Starts helper programs with posix_spawn from an argument vector. findOnPath resolves a bare name
 * against PATH. spawn is the shared core: it sends the three standard streams to /dev/null and
 * restores default handling of four signals. startDetached puts the child in a new session and
 * reaps it on a detached thread. runAndWait puts the child in its own process group and polls it
 * until it ends or the deadline passes. It then kills the whole group, reaps the child and reports
 * the result in a ProcessOutcome.
 */
#include "platform/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

// The process environment, passed unchanged to every child.
extern char** environ;

namespace tavlo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> findOnPath(const std::string& name, const EnvLookup& env) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string path = env("PATH").value_or("");
    // PATH is split on ':'. With "/usr/bin::bin", only "/usr/bin" is tried: the empty entry and
    // the relative "bin" are skipped rather than taken as the current folder.
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/') continue;  // only absolute folders
        const fs::path candidate = fs::path(folder) / name;
        struct stat st {};
        // stat follows links, so a link to an executable regular file is accepted. access checks
        // execute permission for the real user.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

namespace {

// posix_spawn with /dev/null on the three standard streams.
pid_t spawn(const std::vector<std::string>& argv, short flags) {
    if (argv.empty() || argv.front().empty()) throw ProcessStartError("no program to start");
    // Copied because posix_spawn takes non-const char*. The pointers in cargv stay valid because
    // args is not changed after they are taken.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling whatever this process ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // POSIX_SPAWN_SETSIGDEF is added to the caller's flags so the default set above takes effect.
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
    // Group 0 makes the child's own pid its process group id. That is why runAndWait can signal
    // the group as -pid.
    if (flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = -1;
    const bool searchPath = argv.front().find('/') == std::string::npos;
    // A name without "/" goes through posix_spawnp's PATH lookup; a name with "/" is used as the
    // exact path.
    const int rc = searchPath ? posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ)
                              : posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, so rc is what gets passed to
    // strerror.
    if (rc != 0) throw ProcessStartError("cannot start " + argv.front() + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

void startDetached(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, POSIX_SPAWN_SETSID);
    // The detached thread blocks in waitpid until the child ends, retrying after interruptions. It
    // owns the only wait for this pid.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

ProcessOutcome runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    const pid_t pid = spawn(argv, POSIX_SPAWN_SETPGROUP);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ProcessOutcome outcome;
    // The poll interval doubles from 5 ms and is capped at 50 ms: 5, 10, 20, 40, 50, 50 ...
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        // Looked at without reaping: while the ended program is not reaped its
        // id cannot be reused, so its group can still be signalled safely.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // Any error other than EINTR returns the default outcome: not timed out, not exited, exit
        // code -1.
        if (r < 0 && errno != EINTR) return outcome;  // not ours to reap any more
        // With WNOHANG, a child still running gives 0 with si_pid left at 0. Only a matching
        // si_pid means it has ended.
        if (r == 0 && info.si_pid == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // Helpers the program left behind in its group end with it.
    ::kill(-pid, SIGKILL);
    // Reaps the leader, which by now has either ended on its own or been killed. The wait is
    // retried after interruptions.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitCode is filled only for a normal exit within the limit. A timed-out or signal-ended run
    // keeps exited false and -1.
    if (!outcome.timedOut && WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace tavlo::platform
