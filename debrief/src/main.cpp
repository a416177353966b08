// debrief: prints the fate of the enemy convoy and the mission verdict from the result file.
#include "platform/system.hpp"
#include "run.hpp"

int main(int argc, char** argv) { return debrief::run(platform::readSystem(argc, argv)); }
