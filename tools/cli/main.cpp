// quarnix: the command-line host of the quarnix engine.
#include "cli/commands.h"

int main(int argc, char** argv) { return cli::runMain(argc, argv); }
