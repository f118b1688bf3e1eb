#pragma once
// Start-up: the application object, the windows in their order, the loop.
int runApplication(int argc, char **argv);
