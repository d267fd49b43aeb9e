// <sys/wait.h> for the Windows build: std::system returns the command's exit
// code itself, so a status always says "exited" and carries that code.
#pragma once

#define WIFEXITED(status) ((status) != -1)
#define WEXITSTATUS(status) (status)
