#pragma once
// Runs a real executable as a child process for end-to-end tests: started with
// fork/execve and an argument vector (never through a shell), with its own
// environment and working directory, standard input fed from a string and
// standard output and error captured. Every wait has a deadline; a child still
// running when its ChildProcess is destroyed is killed and reaped.
//
// Header-only so that any test program can use it without build changes.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavlo::test {

// An environment as "NAME=value" entries.
using Environment = std::vector<std::string>;

// The lines of a program's output, without their line ends; a last line
// without one counts too.
inline std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// A copy of this process's environment.
inline Environment currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

// env with NAME set to value, or removed when value is none.
inline Environment withVariable(Environment env, const std::string& name, const std::optional<std::string>& value) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (value) env.push_back(prefix + *value);
    return env;
}

struct ProcessOptions {
    std::optional<Environment> environment;  // none: this process's environment
    std::string workingDir;                  // empty: this process's
    std::string input;                       // written to standard input, which is then closed
};

// How a child ended, with everything it wrote.
struct ProcessResult {
    bool timedOut = false;  // killed after its deadline
    bool exited = false;    // ended by exit(); exitCode is valid
    int exitCode = -1;
    int termSignal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;

    std::string describe() const {
        std::string s = timedOut ? "timed out; " : "";
        if (exited) s += "exit code " + std::to_string(exitCode);
        else if (termSignal) s += "killed by signal " + std::to_string(termSignal);
        else s += "still running";
        return s + "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
    }
};

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, ProcessOptions options = {})
        : pendingInput_(std::move(options.input)) {
        // A child that stops reading its input must not kill the test program.
        ::signal(SIGPIPE, SIG_IGN);

        // Everything the child needs is built before fork: after it, only
        // async-signal-safe calls.
        std::vector<std::string> argStrings;
        argStrings.push_back(program);
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        Environment envStrings = options.environment ? *options.environment : currentEnvironment();
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* cwd = options.workingDir.empty() ? nullptr : options.workingDir.c_str();

        int in[2], out[2], err[2], status[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
            pipe2(status, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + strerror(errno));

        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
        if (pid_ == 0) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(SIGPIPE, &dfl, nullptr);
            int failure = 0;
            if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) failure = errno;
            if (!failure && cwd && chdir(cwd) != 0) failure = errno;
            if (!failure) {
                execve(argv[0], argv.data(), envp.data());
                failure = errno;
            }
            // Tell the parent why the program could not be started.
            [[maybe_unused]] ssize_t n = write(status[1], &failure, sizeof failure);
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        ::close(status[1]);
        inFd_ = in[1];
        outFd_ = out[0];
        errFd_ = err[0];
        for (int fd : {inFd_, outFd_, errFd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

        // The status pipe closes on a successful execve and carries errno otherwise.
        int failure = 0;
        ssize_t n;
        do n = read(status[0], &failure, sizeof failure);
        while (n < 0 && errno == EINTR);
        ::close(status[0]);
        if (n == static_cast<ssize_t>(sizeof failure)) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            closeAll();
            throw std::runtime_error("cannot start " + program + ": " + strerror(failure));
        }
        if (pendingInput_.empty()) closeFd(inFd_);
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeAll();
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool finished() const { return finishedFlag_; }

    // Feeds input and collects output until the child has ended or the timeout
    // has passed; true when it has ended (its output is then complete).
    bool waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!finishedFlag_) {
            pump(std::chrono::milliseconds(20));
            reapIfEnded();
            if (finishedFlag_) break;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        // The child is gone: read what is left in the pipes (bounded, in case a
        // descendant still holds them open).
        const auto drainDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < drainDeadline)
            pump(std::chrono::milliseconds(20));
        return true;
    }

    // Sends a signal to a running child.
    void sendSignal(int sig) {
        if (pid_ > 0 && !finishedFlag_) ::kill(pid_, sig);
    }

    // Ends the child: SIGTERM, then SIGKILL if it has not ended after grace.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (finishedFlag_ || pid_ <= 0) return;
        sendSignal(SIGTERM);
        if (!waitForExit(grace)) {
            result_.timedOut = true;
            sendSignal(SIGKILL);
            waitForExit(std::chrono::seconds(10));
        }
    }

    // The outcome so far (complete once finished()).
    const ProcessResult& result() const { return result_; }

private:
    void pump(std::chrono::milliseconds slice) {
        pollfd fds[3];
        int n = 0;
        if (inFd_ >= 0) fds[n++] = {inFd_, POLLOUT, 0};
        if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        if (n == 0) {
            std::this_thread::sleep_for(slice);
            return;
        }
        const int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(slice.count()));
        if (ready <= 0) return;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd_) {
                writeSome();
            } else {
                readSome(fds[i].fd == outFd_ ? outFd_ : errFd_, fds[i].fd == outFd_ ? result_.out : result_.err);
            }
        }
    }

    void writeSome() {
        const ssize_t w = write(inFd_, pendingInput_.data(), pendingInput_.size());
        if (w > 0) pendingInput_.erase(0, static_cast<std::size_t>(w));
        // Input fully written, or the child closed its end: no more input.
        if (pendingInput_.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) closeFd(inFd_);
    }

    void readSome(int& fd, std::string& sink) {
        char buf[65536];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) sink.append(buf, static_cast<std::size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR)) closeFd(fd);
    }

    void reapIfEnded() {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r != pid_) return;
        finishedFlag_ = true;
        pid_ = -1;
        if (WIFEXITED(status)) {
            result_.exited = true;
            result_.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result_.termSignal = WTERMSIG(status);
        }
        closeFd(inFd_);
    }

    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void closeAll() {
        closeFd(inFd_);
        closeFd(outFd_);
        closeFd(errFd_);
    }

    pid_t pid_ = -1;
    int inFd_ = -1, outFd_ = -1, errFd_ = -1;
    std::string pendingInput_;
    bool finishedFlag_ = false;
    ProcessResult result_;
};

// Runs program to completion. A child still running after timeout is killed;
// the result then has timedOut set.
inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                ProcessOptions options = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ChildProcess child(program, args, std::move(options));
    if (!child.waitForExit(timeout)) {
        child.sendSignal(SIGKILL);
        child.waitForExit(std::chrono::seconds(10));
        ProcessResult r = child.result();
        r.timedOut = true;
        return r;
    }
    return child.result();
}

}  // namespace tavlo::test
