// Process entry of zelk-desktop.
#include "lib/startup.h"

int main() { zelk::run(); }
