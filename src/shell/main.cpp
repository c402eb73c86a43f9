/*
 * The program's entry point; all work is left to shell::run.
 */
#include "shell/app.h"

int main() { shell::run(); }
