// Helpers that play the host: start the instrument as a child and talk to its slave.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Every wait is for a condition; this bound only stops a broken instrument hanging the test.
constexpr int WAIT_MS = 5000;

struct SimChild {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    std::string partial;
    std::vector<std::string> lines; // every report line so far
    size_t consumed = 0;            // lines before this were matched already
    std::string slave_path;
    bool exited = false;
    int status = 0;
    long cpu_ms = 0; // user + system time, known once exited
};

const char *sim_binary();
bool sim_start(SimChild &c, const std::vector<std::string> &args);
bool sim_start_ready(SimChild &c, const std::vector<std::string> &args);
bool sim_wait_line(SimChild &c, const std::string &prefix, std::string *line = nullptr,
                   int timeout_ms = WAIT_MS);
bool sim_read_all_stdout(SimChild &c, int timeout_ms = WAIT_MS);
bool sim_command(SimChild &c, const std::string &command);
bool sim_wait_exit(SimChild &c, int timeout_ms = WAIT_MS);
std::string sim_read_stderr(SimChild &c, int timeout_ms = WAIT_MS);
std::string sim_dump(const SimChild &c);
void sim_stop(SimChild &c);

int host_open(const std::string &path, long baud);
bool host_set_speed(int fd, long baud);
bool host_set_ixon(int fd, bool on);
// These keep reading the instrument's reports while they wait, so it never blocks on them.
bool host_write_all(SimChild &sim, int fd, const std::string &bytes, int timeout_ms = WAIT_MS);
bool host_read_n(SimChild &sim, int fd, std::string &got, size_t n, int timeout_ms = WAIT_MS);
bool host_read_until(SimChild &sim, int fd, std::string &got, const std::string &needle,
                     int timeout_ms = WAIT_MS);

std::string printable(const std::string &bytes);
std::string block_pattern(size_t n);
std::string temp_path(const std::string &stem);
bool is_symlink(const std::string &path);
