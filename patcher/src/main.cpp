// patcher: finds a byte template in a file and writes replacement bytes where it first occurs,
// keeping the journal of applied patches.
#include "platform/system.hpp"
#include "run.hpp"

int main(int argc, char** argv) { return patcher::run(platform::system(argc, argv)); }
