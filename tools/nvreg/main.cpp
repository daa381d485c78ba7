/*
 * Registers nvreg's event message table, then runs the arguments after the program name.
 */
#include "tools/nvreg/Nvreg.h"

#include <iterator>

int main(int argc, char** argv) {
    RegisterEventMessageTable(kNvregEventMessages, std::size(kNvregEventMessages));
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunNvreg(args, stdout, stderr);
}
