#include "run/program.h"

int main(int argc, char** argv) { return tapestrel::RunProgram(argc, argv); }
