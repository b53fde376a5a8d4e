// The main program flow: start-up, file-name prompt, bill loop, shutdown.
#pragma once

// The whole program: start-up, file-name prompt, bill loop, shutdown; returns the exit code.
int RunRebill();
