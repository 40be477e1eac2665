// host.exe <scenario> <port>...   or   host.exe --list
// Loads TavrelCOM.dll, binds the fifteen calls by name and by ordinal, runs one
// scenario and ends with its RESULT line.
#include "host_check.h"
#include "scenarios.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The match is exact and case-sensitive. The result points into the SCENARIOS table, and null
// means that no entry has the name, which main turns into a failed check.
const Scenario *FindScenario(const char *name) {
    for (unsigned i = 0; i < SCENARIO_COUNT; ++i)
        if (strcmp(SCENARIOS[i].name, name) == 0)
            return &SCENARIOS[i];
    return nullptr;
}

int ListScenarios() {
    for (unsigned i = 0; i < SCENARIO_COUNT; ++i)
        printf("%s %u\n", SCENARIOS[i].name, SCENARIOS[i].ports);
    return 0;
}

// Two arguments, the program and the scenario name, are not ports: "host.exe name 3 4" has argc 4
// and so a portCount of 2. The count is compared before the loop stores anything, so only as many
// ports are written as the scenario declares.
int ParsePorts(int argc, char **argv, const Scenario &scenario, HostContext *ctx) {
    ctx->portCount = unsigned(argc - 2);
    if (ctx->portCount != scenario.ports)
        return Check(false, "%s takes %u port(s), got %u", scenario.name, scenario.ports,
                     ctx->portCount);
    for (unsigned i = 0; i < ctx->portCount; ++i)
        ctx->ports[i] = unsigned(strtoul(argv[i + 2], nullptr, 10));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    // Unbuffered, so each line leaves the process at once even when stdout is a pipe, and lines
    // already printed survive a crash.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && strcmp(argv[1], "--list") == 0)
        return ListScenarios();
    if (argc < 2) {
        fprintf(stderr, "usage: %s <scenario> <port>... | --list\n", argv[0]);
        return 2;
    }
    const Scenario *scenario = FindScenario(argv[1]);
    if (scenario == nullptr) {
        Check(false, "unknown scenario");
        return FinishScenario(argv[1]);
    }
    HostContext ctx{};
    ApiTable api{};
    ctx.api = &api;
    if (ParsePorts(argc, argv, *scenario, &ctx)) {
        // A scenario that loads the DLL itself starts with a null module and an empty call table.
        if (scenario->loadsItself)
            scenario->run(ctx);
        else if (LoadAndBind(DLL_NAME, &ctx.module, &api))
            scenario->run(ctx);
    }
    return FinishScenario(scenario->name);
}
