// debrief: prints the fate of the enemy convoy and the mission verdict from the game's result file.
#include "host/host.hpp"
#include "run.hpp"

int main() { return debrief::run(debrief::host::systemHost()); }
