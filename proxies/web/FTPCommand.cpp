/*
 * Turns an FTP command code into one control-connection line (verb, optional argument, CR LF) and
 * gives the form of that line that may be written to a log.
 */
#include "proxies/web/FTPCommand.h"

#include "proxies/web/UrlText.h"

namespace {

struct SCommand {
    const char* verb;
    bool takesArgument;
};

// By code, 0 to 13; code 0 and unknown codes send NOOP.
constexpr SCommand kCommands[] = {
    {"NOOP", false},
    {"NOOP", false},
    {"USER", true},
    {"PASS", true},
    {"PASV", false},
    {"CWD", true},
    {"PWD ", false},
    {"LIST", false},
    {"TYPE I", false},
    {"RETR", true},
    {"STOR", true},
    {"SIZE", true},
    {"SYST", false},
    {"QUIT", false},
};

constexpr const char* kHiddenPassword = "PASS ****\r\n";

}  // namespace

std::optional<std::string> BuildFTPCommand(DWORD code, std::string_view argument) {
    // Codes past the end of the table fall back to the NOOP entry.
    const SCommand& command =
        code < std::size(kCommands) ? kCommands[code] : kCommands[FTP_NOOP];
    std::string line = command.verb;
    if (command.takesArgument) {
        // An argument that is too long or holds a line break or NUL yields no command, so it
        // cannot end the line early and start another.
        if (argument.size() > kMaxFTPArgument || HasLineBreakOrNul(argument))
            return std::nullopt;
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    return line;
}

std::string FTPCommandForLog(DWORD code, const std::string& line) {
    // Only the PASS line is masked for the log; the real line still goes to the server.
    return code == FTP_PASS ? kHiddenPassword : line;
}
