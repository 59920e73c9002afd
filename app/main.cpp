/*
 * The program's entry point; RunSmulo does all startup and returns the exit code.
 */
#include "app/SmuloProgram.h"

int main(int argc, char **argv)
{
    return smulo::app::RunSmulo(argc, argv);
}
