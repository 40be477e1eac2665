// tavrel-ports: list, export, or probe with one child process per port.
#include "ports.h"
#include "ports_platform.h"

#include <cstdio>

int RunProbeChild(const PortsOptions &options); // probe_child.cpp

namespace {

// Together with 0 for success, these let a script tell a bad command line (2) from a probe by name
// that matched no port (3). In child mode the exit code is whatever RunProbeChild returns.
const int EXIT_USAGE = 2;
const int EXIT_NOT_FOUND = 3;

// Each argument is its own element, so a probe name with spaces stays in one piece here. For port
// 7 and replyMs 500 the result is self followed by --probe-child 7 --reply-ms 500; --probe and the
// name follow only when a name was given.
std::vector<std::string> ChildCommand(const std::vector<std::string> &self,
                                      const PortsOptions &options, unsigned port) {
    std::vector<std::string> argv = self;
    argv.push_back("--probe-child");
    argv.push_back(std::to_string(port));
    argv.push_back("--reply-ms");
    argv.push_back(std::to_string(options.replyMs));
    if (options.hasName) {
        argv.push_back("--probe");
        argv.push_back(options.name);
    }
    return argv;
}

// A child killed before it could put the line back: do it for it, from
// the settings it reported before opening the port.
void RestoreAfterKill(ProbeReport *report, const std::string &savedHex) {
    std::string saved, detail;
    // Nothing is written if the child reported the restore itself, or if its settings are missing
    // or do not decode. In the second case restored stays false.
    if (report->restored || !HexDecode(savedHex, &saved) || saved.empty())
        return;
    report->restored = RestoreLineSettings(report->port, saved, &detail);
    if (!report->restored)
        report->detail += "; restoring the line settings failed: " + detail;
}

void ReadOutcome(const ChildRun &run, ProbeReport *report) {
    std::string savedHex;
    ParseProbeOutput(run.output, report, &savedHex);
    report->ms = run.ms;
    // Parsing comes first because it supplies savedHex for the restore, but a kill then overrides
    // whatever result the output held.
    if (run.killed) {
        report->result = PROBED_TIMED_OUT;
        report->detail = "gave up after " + std::to_string(run.ms) + " ms, probe killed";
        RestoreAfterKill(report, savedHex);
    } else if (!run.started) {
        report->result = PROBED_FAILED;
        report->detail = "the probe process did not start";
    } else if (report->result == NOT_PROBED) {
        report->result = PROBED_FAILED;
        report->detail =
            "the probe ended without a result (exit " + std::to_string(run.exitCode) + ")";
        RestoreAfterKill(report, savedHex);
    }
}

void Probe(std::vector<PortEntry> *entries, const PortsOptions &options,
           const std::vector<std::string> &self) {
    // runs[i] and probed[i] belong together, so both are pushed in the same step. The pointers
    // into entries stay valid because that vector does not change size here.
    std::vector<ChildRun> runs;
    std::vector<PortEntry *> probed;
    for (PortEntry &entry : *entries) {
        const ComRoute *route = OpenableRoute(entry);
        if (route == nullptr)
            continue;
        entry.probe.port = route->number;
        if (entry.state == PORT_BUSY) {
            entry.probe.result = PROBED_BUSY;
            entry.probe.detail = "in use by another program: not touched";
            continue;
        }
        if (entry.state != PORT_FREE)
            continue;
        ChildRun run;
        run.argv = ChildCommand(self, options, route->number);
        runs.push_back(run);
        probed.push_back(&entry);
    }
    // The children share the waiting time: eight silent ports with a limit of 3000 ms take about 3
    // seconds, not 24.
    RunChildren(&runs, options.timeoutMs);
    for (size_t i = 0; i < runs.size(); ++i)
        ReadOutcome(runs[i], &probed[i]->probe);
}

// The answer to "which port is my instrument on", last so it is easy to find.
bool Found(const std::vector<PortEntry> &entries, const PortsOptions &options) {
    bool found = false;
    for (const PortEntry &entry : entries) {
        if (entry.probe.result != PROBED_IDENTIFIED)
            continue;
        // The loop goes on after a match, so a name that answers on two ports is printed for both.
        found = true;
        if (!options.json)
            printf("found \"%s\" on COM%u (%s)\n", options.name.c_str(), entry.probe.port,
                   entry.facts.device.c_str());
    }
    if (!found && !options.json)
        printf("\"%s\" answered on no port\n", options.name.c_str());
    return found;
}

} // namespace

int PortsMain(int argc, char **argv, const std::vector<std::string> &self) {
    PortsOptions options;
    std::string error;
    switch (ParsePortsArgs(argc, argv, &options, &error)) {
    case PORTS_ARGS_HELP:
        fputs(PortsUsage(), stdout);
        return 0;
    case PORTS_ARGS_BAD:
        fprintf(stderr, "tavrel-ports: %s (--help for usage)\n", error.c_str());
        return EXIT_USAGE;
    case PORTS_ARGS_OK:
        break;
    }
    // The child leaves before ListPorts, which opens ports to learn their state and could collide
    // with the other children's probes.
    if (options.child)
        return RunProbeChild(options);
    std::vector<PortEntry> entries = OnlyPorts(ListPorts(options), options.only);
    // Export returns ahead of the probe, so when both are asked for, only the export happens.
    if (options.exportLines) {
        fputs(FormatExport(entries).c_str(), stdout);
        return 0;
    }
    if (options.probe)
        Probe(&entries, options, self);
    fputs((options.json ? FormatJson(entries, options.probe) : FormatTable(entries, options.probe))
              .c_str(),
          stdout);
    if (options.probe && options.hasName && !Found(entries, options))
        return EXIT_NOT_FOUND;
    return 0;
}
