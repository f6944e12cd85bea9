/*
 * Hands the process arguments to tarnel::run, whose result is the exit status.
 */
#include "gtk/shell.h"

int main(int argc, char** argv) { return tarnel::run(argc, argv); }
