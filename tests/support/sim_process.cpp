#include "sim_process.h"

#include "clock.h"

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void ReadReports(SimProcess *sim) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(sim->reports, buffer, sizeof buffer);
        if (n <= 0)
            return;
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> guard(sim->lock);
            sim->lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

} // namespace

bool StartSim(SimProcess *sim, const std::string &program,
              const std::vector<std::string> &options) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    sim->pid = fork();
    if (sim->pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &option : options)
            argv.push_back(const_cast<char *>(option.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    sim->control = in[1];
    sim->reports = out[0];
    sim->reader = std::thread(ReadReports, sim);
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sim->lock);
            for (const std::string &line : sim->lines)
                if (line.rfind("READY ", 0) == 0) {
                    sim->path = line.substr(6);
                    return true;
                }
            return false;
        },
        10000);
}

void StopSim(SimProcess *sim) {
    if (sim->pid > 0) {
        SendSimCommand(sim, "quit");
        close(sim->control);
        int status = 0;
        if (!WaitUntil([&] { return waitpid(sim->pid, &status, WNOHANG) == sim->pid; }, 5000)) {
            kill(sim->pid, SIGKILL);
            waitpid(sim->pid, &status, 0);
        }
    }
    if (sim->reader.joinable())
        sim->reader.join();
    if (sim->reports >= 0)
        close(sim->reports);
    sim->pid = -1;
}

void SendSimCommand(SimProcess *sim, const std::string &command) {
    std::string line = command + "\n";
    ssize_t written = write(sim->control, line.data(), line.size());
    (void)written;
}

bool SimReported(SimProcess *sim, const std::string &line, unsigned timeoutMs) {
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sim->lock);
            return std::find(sim->lines.begin(), sim->lines.end(), line) != sim->lines.end();
        },
        timeoutMs);
}

int CountSimReports(SimProcess *sim, const std::string &line) {
    std::lock_guard<std::mutex> guard(sim->lock);
    return int(std::count(sim->lines.begin(), sim->lines.end(), line));
}
