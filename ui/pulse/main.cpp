/*
 * Process entry point; the result of programEntry() becomes the exit status.
 */
#include "app/Program.h"

int main(int argc, char** argv) { return programEntry(argc, argv); }
