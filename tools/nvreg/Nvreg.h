#pragma once
// nvreg: command-line access to the configuration store for administrators and tests.

#include "platform/service/EventLog.h"

#include <cstdio>
#include <string>
#include <vector>

// Exit codes.
inline constexpr int kNvregOk = 0;
inline constexpr int kNvregFailed = 1;  // a missing key or value, bad input, a store error
inline constexpr int kNvregUsage = 2;   // the command line itself is wrong

// Runs one command line (without the program name), writing results to `out` and messages
// to `err`; returns the exit code.
int RunNvreg(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// nvreg's events: its source name and its one message, an insertion string that is a sentence
// without its closing period. main registers the table.
inline constexpr const char* kNvregEventSource = "nvreg";
inline constexpr DWORD kNvregEvent = 8;
inline constexpr EventMessage kNvregEventMessages[] = {{kNvregEvent, "%1.\r\n"}};

// Reports an event of nvreg (`text` is its insertion string).
void ReportNvregEvent(WORD type, const std::string& text);
